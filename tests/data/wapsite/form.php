<?php
// A form that shows what it received: the method, each field's bytes and the cookie.
header('Content-Type: text/vnd.wap.wml; charset=utf-8');
$fields = $_SERVER['REQUEST_METHOD'] === 'POST' ? $_POST : $_GET;
echo '<?xml version="1.0"?>', "\n";
echo '<!DOCTYPE wml PUBLIC "-//WAPFORUM//DTD WML 1.1//EN" "http://www.wapforum.org/DTD/wml_1.1.xml">', "\n";
echo '<wml><card id="got" title="', $_SERVER['REQUEST_METHOD'], '"><p>';
foreach ($fields as $name => $value) echo htmlspecialchars($name), '=', bin2hex($value), '<br/>';
echo 'cookie=', htmlspecialchars($_COOKIE['visit'] ?? 'none');
echo '</p></card></wml>';
