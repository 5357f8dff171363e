<?php
// Sets the session's cookie, and links and posts on to the form, which shows it back.
setcookie('visit', 'seen');
header('Content-Type: text/vnd.wap.wml');
?>
<?xml version="1.0"?>
<!DOCTYPE wml PUBLIC "-//WAPFORUM//DTD WML 1.1//EN" "http://www.wapforum.org/DTD/wml_1.1.xml">
<wml><card id="c" title="Cookie"><p><a href="form.php">On</a>
<anchor>Post<go href="form.php" method="post"><postfield name="a" value="b"/></go></anchor></p></card></wml>
