#!/usr/bin/env bash
# wmlview in a real X display, driven by real keys: started on a page, it shows its
# first card; Enter follows the link to the second; a changed page saved over the
# file by wmlconv (a new file renamed over the old) shows on the same card, its
# title in the window's title and its pixels on the screen; a broken save shows the
# error, and the mended page comes back.
# Usage: real_window_test.sh WMLVIEW WMLCONV   (under xvfb-run -a)
set -euo pipefail

wmlview=$1
wmlconv=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$here/../real_window.sh"

for tool in xdotool import compare; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done

# Saves the UTF-8 deck around the cards $1 over the page, as a stored page.
save() {
  printf '<?xml version="1.0"?>\n<!DOCTYPE wml PUBLIC "-//WAPFORUM//DTD WML 1.1//EN" "http://www.wapforum.org/DTD/wml_1.1.xml">\n<wml>%s</wml>\n' "$1" \
    >"$work/a.txt"
  "$wmlconv" --to-wap --utf8 -o "$work/a.wml" "$work/a.txt"
}

first='<card id="one" title="Start"><p><a href="#two">Onward</a></p></card>'
save "$first<card id=\"two\" title=\"Before\"><p>Old text</p></card>"
grep -q '&#x' "$work/a.wml" && fail "the page holds references before any Russian text"

"$wmlview" "$work/a.wml" &
pid=$!
main=$(window '^wmlview: a.wml#one Start$')
xdotool windowfocus --sync "$main"
sleep 0.2
xdotool key Return
main=$(window '^wmlview: a.wml#two Before$')
sleep 0.3
import -window "$main" "$work/before.png"

save "$first<card id=\"two\" title=\"Новое\"><p>Новый текст</p></card>"
grep -q '&#x041D;' "$work/a.wml" || fail "wmlconv did not store the letters as references"
window '^wmlview: a.wml#two Новое$' >/dev/null
sleep 0.3
import -window "$main" "$work/after.png"
changed=$(compare -metric AE "$work/before.png" "$work/after.png" null: 2>&1 || true)
[ "${changed%% *}" != 0 ] || fail "the screen did not change after the save"
echo "PASS: a saved page shows on the same card"

save '<card id="two"><p>broken</card>'
window '^wmlview: a.wml#two Error$' >/dev/null
save "$first<card id=\"two\" title=\"Mended\"><p>Text</p></card>"
window '^wmlview: a.wml#two Mended$' >/dev/null
echo "PASS: a broken save shows its error, and the mended page comes back"
