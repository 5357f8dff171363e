#!/usr/bin/env bash
# The program in a real X display, driven by real key events: started on a missing
# page it shows "File not found.", takes Russian text from the keyboard, asks the
# close question and, answered Yes, stores the letters as references.
# Usage: real_window_test.sh WMLEDIT   (under xvfb-run -a)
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

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The id of the visible window whose title matches $1, waiting for it to appear.
window() {
  local id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  fail "no window titled '$1'"
}

gone() {
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "window '$1' is still open"
}

# Focuses window $1 and sends the keys that follow, as a keyboard does.
keys() {
  local id=$1
  shift
  xdotool windowfocus --sync "$id"
  sleep 0.2
  xdotool key --delay 60 "$@"
}

page="$work/new.wml"
"$wmledit" "$page" &
pid=$!

# There is no window manager: the test gives the window the focus, as one would,
# and the first activation loads the page. The error box has the program's title.
main=$(window '^WML Editor by Molvar')
xdotool windowfocus --sync "$main"
box=$(window '^wmledit$')
keys "$box" Return
gone '^wmledit$'

keys "$main" shift+Cyrillic_pe Cyrillic_er Cyrillic_i Cyrillic_ve Cyrillic_ie Cyrillic_te comma space o k Return Cyrillic_io
"$here/x11_close.py" "$main"

question=$(window '^Warning$')
keys "$question" Return

for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end after the close question"
wait "$pid" || fail "the program ended with status $?"
pid=

expected='&#x041F;&#x0440;&#x0438;&#x0432;&#x0435;&#x0442;, ok\r\n&#x0451;'
[ -f "$page" ] || fail "nothing was saved to $page"
actual=$(od -An -c "$page" | tr -s ' \n' ' ')
want=$(printf "$expected" | od -An -c | tr -s ' \n' ' ')
[ "$actual" = "$want" ] || fail "saved bytes differ: got [$actual], want [$want]"
echo "PASS: typed Russian text saved as references"
