<?php
// The small WAP site the preview's HTTP tests browse: every request is written to
// the file $WAPSITE_LOG as it came (method, path, headers in order, body), then the
// page asked for is served with the type a WAP server gives it.
$log = getenv('WAPSITE_LOG');
if ($log) {
    $request = $_SERVER['REQUEST_METHOD'] . ' ' . $_SERVER['REQUEST_URI'] . "\n";
    foreach (getallheaders() as $name => $value) $request .= "$name: $value\n";
    $request .= "\n" . file_get_contents('php://input');
    file_put_contents($log, $request . "\n--\n", FILE_APPEND);
}
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
$file = __DIR__ . $path;
if (substr($path, -4) === '.php' && is_file($file)) {
    include $file;
    return true;
}
$types = ['wml' => 'text/vnd.wap.wml', 'wmlc' => 'application/vnd.wap.wmlc', 'wbmp' => 'image/vnd.wap.wbmp',
          'html' => 'text/html'];
$ext = pathinfo($path, PATHINFO_EXTENSION);
if (!is_file($file) || !isset($types[$ext])) {
    http_response_code(404);
    header('Content-Type: text/html');
    echo "<html><body>Not here</body></html>";
    return true;
}
header('Content-Type: ' . $types[$ext]);
readfile($file);
return true;
