<?php
// A deck whose timer and picture name this server by another host name, and a link there.
header('Content-Type: text/vnd.wap.wml');
$other = 'http://localhost:' . $_SERVER['SERVER_PORT'];
?>
<?xml version="1.0"?>
<!DOCTYPE wml PUBLIC "-//WAPFORUM//DTD WML 1.1//EN" "http://www.wapforum.org/DTD/wml_1.1.xml">
<wml><card id="e" title="Elsewhere" ontimer="<?= $other ?>/form.php?by=timer"><timer value="5"/>
<p><img src="logo.wbmp" alt="here"/><img src="<?= $other ?>/logo.wbmp" alt="there"/>
<a href="<?= $other ?>/form.php?by=key">Go</a></p></card></wml>
