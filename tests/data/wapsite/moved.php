<?php
// A redirect, as a site that has moved its pages answers.
header('Location: form.php?from=moved', true, 302);
