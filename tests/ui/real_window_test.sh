#!/usr/bin/env bash
# The program in a real X display, driven by real key and mouse events.
# Without a window manager, where nothing activates the window: started on a
# missing page it shows "File not found." all the same, takes Russian text from
# the keyboard, asks the close question and, answered Yes, stores the letters as
# references. The window is closed once as a window manager closes it, once
# through the menu item "Выход" after a click on the line-break button.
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

# Sets X, Y, WIDTH and HEIGHT to the geometry of window $1.
geometry() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
}

click() {
  xdotool mousemove --sync "$1" "$2"
  sleep 0.2
  xdotool click 1
  sleep 0.3
}

# Starts the program on a missing page, dismisses the error and types Russian
# text; sets main to the window's id and page to the page's path.
start_and_type() {
  page="$work/$1"
  "$wmledit" "$page" &
  pid=$!
  # There is no window manager and nothing activates the window; the page is
  # loaded all the same. The error box has the program's title.
  main=$(window '^WML Editor by Molvar')
  local box
  box=$(window '^wmledit$')
  keys "$box" Return
  gone '^wmledit$'
  keys "$main" shift+Cyrillic_pe Cyrillic_er Cyrillic_i Cyrillic_ve Cyrillic_ie Cyrillic_te comma space o k Return \
    Cyrillic_io
}

answer_yes_and_check() {
  local question
  question=$(window '^Warning$')
  keys "$question" Return
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end after the close question"
  wait "$pid" || fail "the program ended with status $?"
  pid=
  [ -f "$page" ] || fail "nothing was saved to $page"
  local actual want
  actual=$(od -An -c "$page" | tr -s ' \n' ' ')
  want=$(printf "$1" | od -An -c | tr -s ' \n' ' ')
  [ "$actual" = "$want" ] || fail "saved bytes differ: got [$actual], want [$want]"
}

typed='&#x041F;&#x0440;&#x0438;&#x0432;&#x0435;&#x0442;, ok\r\n&#x0451;'

# Closed as a window manager's close button does.
start_and_type closed.wml
"$here/x11_close.py" "$main"
answer_yes_and_check "$typed"
echo "PASS: typed Russian text saved as references on closing"

# The line-break button, then "Файл", "Выход" with the mouse. The window is the
# client area with the menu bar above it; the menu bar is the height beyond it.
start_and_type menu.wml
geometry "$main"
menu_height=$((HEIGHT - 344))
click $((X + 216 + 92 + 11)) $((Y + menu_height + 15))
menu_top=$((Y + menu_height))
click $((X + 15)) $((Y + menu_height / 2))
# The drop-down menu is the window that opens right below the menu bar.
popup=
for _ in $(seq 50); do
  for id in $(xdotool search --onlyvisible --pid "$pid" '' 2>/dev/null); do
    geometry "$id"
    [ "$id" != "$main" ] && [ "$Y" -eq "$menu_top" ] && { popup=$id; break; }
  done
  [ -n "$popup" ] && break
  sleep 0.1
done
[ -n "$popup" ] || fail "the File menu did not open"
geometry "$popup"
# "Выход" is the last item.
click $((X + 30)) $((Y + HEIGHT - 8))
answer_yes_and_check "$typed<br/>\\r\\n"
echo "PASS: line-break button and the Exit menu item, with the mouse"
