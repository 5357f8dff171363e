<?php
// A deck in Windows-1251, as the Content-Type says, with a form that posts what is typed.
header("Content-Type: text/vnd.wap.wml; charset=windows-1251");
readfile(__DIR__ . "/win.wml");
