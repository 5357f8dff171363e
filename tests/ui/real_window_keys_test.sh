#!/usr/bin/env bash
# The editor's own keys in a real X display, driven by real key events, without a
# window manager: Ctrl+S saves the page just opened and then, with nothing
# changed, does nothing; Ctrl+G goes to a line; Ctrl+F finds a word incrementally,
# Enter goes round to it again and Escape gives the focus back with the word
# selected, and Russian capitals find the word in small letters; F8 puts the caret on the checker's mark; Ctrl+Z then Ctrl+Y undo and
# redo. What was typed at each place is in the bytes Ctrl+S writes last.
# Usage: real_window_keys_test.sh WMLEDIT   (under xvfb-run -a)
set -euo pipefail

wmledit=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$here/../real_window.sh"

command -v xdotool >/dev/null || fail "xdotool is missing (scripts/install-deps installs it)"

# Sends the keys that follow to window $main, as a keyboard does.
keys() {
  xdotool windowfocus --sync "$main"
  sleep 0.2
  xdotool key --delay 80 "$@"
  sleep 0.3
}

# Waits until the page file holds exactly the bytes printf makes of $1.
saved() {
  local want
  want=$(printf "$1" | od -An -c | tr -s ' \n' ' ')
  for _ in $(seq 50); do
    [ -f "$page" ] && [ "$(od -An -c "$page" | tr -s ' \n' ' ')" = "$want" ] && return 0
    sleep 0.1
  done
  [ -f "$page" ] || fail "nothing was saved to $page$2"
  fail "saved bytes differ$2: got [$(od -An -c "$page" | tr -s ' \n' ' ')], want [$want]"
}

head='<?xml version="1.0"?>\r\n<!DOCTYPE wml PUBLIC "-//WAPFORUM//DTD WML 1.1//EN" "http://www.wapforum.org/DTD/wml_1.1.xml">\r\n<wml>\r\n<card id="a">\r\n'
page="$work/keys.wml"
printf "$head"'<p>one needle two<bogus/> &#x0451;&#x043B;&#x043A;&#x0430;</p>\r\n</card>\r\n</wml>\r\n' >"$page"
original=$(od -An -c "$page")
"$wmledit" "$page" &
pid=$!
main=$(window '^WML Editor by Molvar')
# The page loads shortly after the window is shown, as nothing activates it.
sleep 1

# A page just opened counts as changed: Ctrl+S saves it. Unchanged, it does not.
# A save writes the page anew, so its inode or its time of change tells it; the
# page stays in place (one deleted under the editor is a question of its own).
signature() { stat -c '%i %z' "$page"; }
before=$(signature)
keys ctrl+s
for _ in $(seq 50); do
  [ "$(signature)" != "$before" ] && break
  sleep 0.1
done
[ "$(signature)" != "$before" ] || fail "nothing was saved to $page by Ctrl+S"
[ "$(od -An -c "$page")" = "$original" ] || fail "Ctrl+S changed the page"
before=$(signature)
keys ctrl+s
sleep 0.5
[ "$(signature)" = "$before" ] || fail "Ctrl+S saved an unchanged page"
echo "PASS: Ctrl+S saves a changed page and does nothing to an unchanged one"

keys ctrl+g 6 Return X
keys ctrl+f n e e d l e
keys Return Escape p i n
# Russian letters are found in either case: "ЁЛКА" finds "ёлка".
keys ctrl+f shift+Cyrillic_io shift+Cyrillic_el shift+Cyrillic_ka shift+Cyrillic_a
keys Escape Z
# The check runs once typing has paused.
sleep 1.5
keys ctrl+Home F8 Y
keys ctrl+z ctrl+y ctrl+s
saved "$head"'<p>one pin twoY<bogus/> Z</p>\r\nX</card>\r\n</wml>\r\n' " after the keys"
echo "PASS: Ctrl+G, Ctrl+F with Enter and Escape, Russian found in either case, F8, Ctrl+Z and Ctrl+Y, then Ctrl+S"

# Saved, the page closes without a question.
"$here/x11_close.py" "$main"
ended "when its saved page was closed"
