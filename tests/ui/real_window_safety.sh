#!/usr/bin/env bash
# The program in a real X display, driven by real keys: text typed and then the
# editor killed with SIGKILL comes back at the next start, where Enter restores it;
# a page another program changes is offered for reloading, and Enter reloads it;
# F5 opens the preview beside the window, once, and a click on a link in it puts
# the editor's caret at the link's source; the preview of a killed editor closes.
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

# Closes the window with a Yes to the close question and checks the page's bytes.
close_saving() {
  "$here/x11_close.py" "$main"
  keys "$(window '^Warning$')" Return
  ended "after the close question"
  local actual
  actual=$(tr -d '\r' <"$page")
  [ "$actual" = "$1" ] || fail "the page holds [$actual], not [$1]"
}

# The first row, from the top, and the first column, from the left, of image $1
# where a pixel has the colour $2, along column $3 and then along that row.
first_of_colour() {
  local image=$1 colour=$2 x=$3 y
  y=$(convert "$image" -crop "1x10000+$x+0" +repage txt:- | grep -i "#$colour" | head -n 1 | sed 's/^0,\([0-9]*\):.*/\1/')
  [ -n "$y" ] || return 1
  x=$(convert "$image" -crop "10000x1+0+$((y + 2))" +repage txt:- | grep -i "#$colour" | head -n 1 | sed 's/^\([0-9]*\),0:.*/\1/')
  echo "$x $y"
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

# The preview: F5 opens it beside the window, and again only raises it.
deck='<?xml version="1.0"?>
<!DOCTYPE wml PUBLIC "-//WAPFORUM//DTD WML 1.1//EN" "http://www.wapforum.org/DTD/wml_1.1.xml">
<wml><card id="one" title="Start"><p>
  go <a href="#two">Two</a></p></card><card id="two"><p>2</p></card></wml>'
printf '%s' "$deck" >"$page"
"$wmledit" "$page" &
pid=$!
main=$(window '^WML Editor by Molvar')
keys "$main" F5
preview=$(window '^wmlview: page.wml')
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$main")"
right=$((X + WIDTH))
eval "$(xdotool getwindowgeometry --shell "$preview")"
[ "$X" -ge "$right" ] || fail "the preview stands at $X, not right of the window's edge at $right"
keys "$main" F5
sleep 0.5
[ "$(xdotool search --onlyvisible --name '^wmlview: ' | wc -l)" -eq 1 ] || fail "F5 again opened a second preview"

# The phone's title bar is in its ink, left of the title; the link is on the first
# row below it, from its fifth cell (6 pixels a cell, 11 a row, magnified twice).
import -window "$preview" "$work/preview.png"
read -r px py < <(first_of_colour "$work/preview.png" 1e2618 14 || echo "")
[ -n "${px:-}" ] || fail "no phone screen found in the preview"
xdotool mousemove --sync $((X + px + (4 * 6 + 2) * 2)) $((Y + py + (11 + 3) * 2))
sleep 0.2
xdotool click 1
window '^wmlview: page.wml#two' >/dev/null
keys "$main" Z
close_saving "$(printf '%s' "$deck" | sed 's/go <a/go Z<a/')"
gone=
for _ in $(seq 50); do
  xdotool search --onlyvisible --name '^wmlview: ' >/dev/null 2>&1 || { gone=1; break; }
  sleep 0.1
done
[ -n "$gone" ] || fail "the preview stayed open after the editor closed"
echo "PASS: F5 opens one preview beside the window; a click on its link takes the caret to the link's source"

# A killed editor's preview closes by itself.
"$wmledit" "$page" &
pid=$!
main=$(window '^WML Editor by Molvar')
keys "$main" F5
window '^wmlview: page.wml' >/dev/null
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=
gone=
for _ in $(seq 50); do
  xdotool search --onlyvisible --name '^wmlview: ' >/dev/null 2>&1 || { gone=1; break; }
  sleep 0.1
done
[ -n "$gone" ] || fail "the preview stayed open after the editor was killed"
echo "PASS: the preview of a killed editor closes"
