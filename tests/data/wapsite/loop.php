<?php
// A redirect to itself, for ever.
header('Location: loop.php', true, 302);
