<?php
// A deck whose timer fetches it again at once, as a page that refreshes itself does.
header('Content-Type: text/vnd.wap.wml');
?>
<?xml version="1.0"?>
<!DOCTYPE wml PUBLIC "-//WAPFORUM//DTD WML 1.1//EN" "http://www.wapforum.org/DTD/wml_1.1.xml">
<wml><card id="a" title="Again" ontimer="again.php"><timer value="1"/><p>Once more</p></card></wml>
