<?php
// A deck far larger than any phone takes.
header('Content-Type: text/vnd.wap.wml');
echo '<?xml version="1.0"?><wml><card><p>';
for ($i = 0; $i < 6 * 1024; ++$i) echo str_repeat('x', 1023), "\n";
echo '</p></card></wml>';
