#!/usr/bin/env bash
# The program in a real X display, driven by real keys: text typed and then the
# editor killed with SIGKILL comes back at the next start, where Enter restores it;
# a page another program changes is offered for reloading, and Enter reloads it.
# Usage: real_window_safety.sh WMLEDIT   (under xvfb-run -a)
set -euo pipefail

wmledit=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$here/../real_window.sh"

# The recovery copies of this run only.
export XDG_DATA_HOME="$work/state"

keys() {
  local id=$1
  shift
  xdotool windowfocus --sync "$id"
  sleep 0.2
  xdotool key --delay 60 "$@"
}

ended() {
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end $1"
  wait "$pid" || fail "the program ended with status $?"
  pid=
}

# Closes the window with a Yes to the close question and checks the page's bytes.
close_saving() {
  "$here/x11_close.py" "$main"
  keys "$(window '^Warning$')" Return
  ended "after the close question"
  local actual
  actual=$(cat "$page")
  [ "$actual" = "$1" ] || fail "the page holds [$actual], not [$1]"
}

copies() { find "$XDG_DATA_HOME" -name '*.copy' 2>/dev/null | wc -l; }

page="$work/page.wml"
printf 'abc' >"$page"

# Typed, copied, killed.
"$wmledit" "$page" &
pid=$!
main=$(window '^WML Editor by Molvar')
keys "$main" ctrl+End x y z
for _ in $(seq 50); do
  [ "$(copies)" -eq 1 ] && break
  sleep 0.1
done
[ "$(copies)" -eq 1 ] || fail "no recovery copy was written"
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=

# The next start, on no page, offers it; Enter restores it, and the page is saved from it.
"$wmledit" &
pid=$!
main=$(window '^WML Editor by Molvar')
keys "$(window '^Warning$')" Return
close_saving "abcxyz"
[ "$(copies)" -eq 0 ] || fail "a recovery copy is left after the save"
echo "PASS: typed text comes back after kill -9; Enter restores it"

# Another program changes the page; Enter reloads it.
"$wmledit" "$page" &
pid=$!
main=$(window '^WML Editor by Molvar')
xdotool windowfocus --sync "$main"
sleep 0.5
printf 'theirs' >"$page"
keys "$(window '^Warning$')" Return
keys "$main" ctrl+End plus
close_saving "theirs+"
echo "PASS: a page changed on disk is reloaded on Enter"
