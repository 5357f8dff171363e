#!/usr/bin/env bash
# The program in a real X display, driven by real key and mouse events.
# Without a window manager, where nothing activates the window: started on a
# missing page it shows "File not found." all the same, takes Russian text from
# the keyboard, asks the close question and, answered Yes, stores the letters as
# references. The window and the error box offer the window manager the
# program's icon at each size of the icon theme, and the window's class is the
# one the desktop entry names. The window is closed once as a window manager
# closes it, once through the menu item "Выход" after a click on the line-break button.
# Under two window managers, fluxbox (which keeps a window it may not resize
# maximisable) and openbox (which maximises only windows it may resize): the
# window offers maximise, its taskbar entry is the program's title, and maximised
# its editor grows while the toolbars keep their place and size.
# Everywhere the taskbar entry is named in the older property too, and the close
# question and the information box stand in the middle of the screen, frame and all.
# Usage: real_window_test.sh WMLEDIT   (under xvfb-run -a)
set -euo pipefail

wmledit=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid=
wm=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$here/../real_window.sh"

for tool in xdotool xprop xwininfo wmctrl convert import fluxbox openbox; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done

gone() {
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "window '$1' is still open"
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

# The sizes of the icon window $1 offers the window manager, as "16x16 22x22 ...":
# _NET_WM_ICON holds each image as its width, its height and its pixels.
icon_sizes() {
  xprop -id "$1" -notype 32c _NET_WM_ICON | cut -d= -f2 | tr -d ' ' | tr ',' '\n' |
    awk 'BEGIN { at = 1 } NR == at { w = $1 } NR == at + 1 { printf "%s%dx%d", sep, w, $1; sep = " "; at = NR + 1 + w * $1 }'
}
theme_sizes="16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256"
entry_class=$(sed -n 's/^StartupWMClass=//p' "$here/../../dist/org.example.wmledit.wmledit.desktop")

# The taskbar entry of window $1, in the property window managers read today and
# in the older one; $2 says where, for the message.
icon_names() {
  local name
  name=$(xprop -id "$1" _NET_WM_ICON_NAME)
  [ "$name" = '_NET_WM_ICON_NAME(UTF8_STRING) = "wmledit"' ] || fail "taskbar entry$2: $name"
  name=$(xprop -id "$1" WM_ICON_NAME)
  [ "$name" = 'WM_ICON_NAME(STRING) = "wmledit"' ] || fail "older taskbar entry$2: $name"
}

# Fails unless the frame of window $1 has its centre within 2 pixels of the middle
# of the screen's free area (the whole screen where no window manager says);
# a window manager may take a moment to frame the window. $2 names the window.
centred() {
  local id=$1 what=$2 area sx sy sw sh x y w h left right top bottom extents dx dy
  area=$(xprop -root -notype _NET_WORKAREA 2>/dev/null | sed -n 's/^_NET_WORKAREA = //p' | cut -d, -f1-4 | tr -d ' ')
  [ -n "$area" ] || area="0,0,$(xdotool getdisplaygeometry | tr ' ' ',')"
  IFS=, read -r sx sy sw sh <<<"$area"
  for _ in $(seq 30); do
    x=$(xwininfo -id "$id" | sed -n 's/^ *Absolute upper-left X: *//p')
    y=$(xwininfo -id "$id" | sed -n 's/^ *Absolute upper-left Y: *//p')
    w=$(xwininfo -id "$id" | sed -n 's/^ *Width: *//p')
    h=$(xwininfo -id "$id" | sed -n 's/^ *Height: *//p')
    extents=$(xprop -id "$id" -notype _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/^_NET_FRAME_EXTENTS = //p' | tr -d ' ')
    IFS=, read -r left right top bottom <<<"${extents:-0,0,0,0}"
    # Twice the distance, in whole pixels.
    dx=$((2 * (x - left) + w + left + right - 2 * sx - sw))
    dy=$((2 * (y - top) + h + top + bottom - 2 * sy - sh))
    [ "${dx#-}" -le 4 ] && [ "${dy#-}" -le 4 ] && return 0
    sleep 0.1
  done
  fail "$what stands $((dx / 2)), $((dy / 2)) pixels from the middle of the screen ($w x $h at $x,$y in a frame of $extents, screen $area)"
}

# Opens the information box through "Справка", the last item of the menu bar of
# window $1 in screenshot $2, which is $3 high; sets box to its id.
open_information() {
  local trimmed offset_x width
  # The band of the captions, without the line below the bar.
  trimmed=$(convert "$2" -crop "${WIDTH}x$(($3 - 4))+0+2" +repage -trim -format '%X %w' info:)
  read -r offset_x width <<<"$trimmed"
  # Where the window stands on the screen: under a window manager xdotool's
  # position is not the window's own.
  local x y
  x=$(xwininfo -id "$1" | sed -n 's/^ *Absolute upper-left X: *//p')
  y=$(xwininfo -id "$1" | sed -n 's/^ *Absolute upper-left Y: *//p')
  click $((x + ${offset_x#+} + width - 12)) $((y + $3 / 2))
  box=$(window '^wmledit$')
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
  local w
  for w in "$main" "$box"; do
    [ "$(icon_sizes "$w")" = "$theme_sizes" ] || fail "window $w offers the icon at: $(icon_sizes "$w")"
  done
  xprop -id "$main" WM_CLASS | grep -q "= \"$entry_class\"," || fail "the window's class is not $entry_class"
  icon_names "$main" ""
  keys "$box" Return
  gone '^wmledit$'
  keys "$main" shift+Cyrillic_pe Cyrillic_er Cyrillic_i Cyrillic_ve Cyrillic_ie Cyrillic_te comma space o k Return \
    Cyrillic_io
}

answer_yes_and_check() {
  local question
  question=$(window '^Warning$')
  centred "$question" "the close question"
  keys "$question" Return
  ended "after the close question"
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
echo "PASS: typed Russian text saved as references on closing, the close question centred"

# The line-break button, then "Файл", "Выход" with the mouse. The window is the
# client area with the menu bar above it; the menu bar is the height beyond it.
start_and_type menu.wml
geometry "$main"
menu_height=$((HEIGHT - 344))
import -window "$main" "$work/menu.png"
open_information "$main" "$work/menu.png" "$menu_height"
centred "$box" "the information box"
keys "$box" Return
gone '^wmledit$'
geometry "$main"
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
echo "PASS: the information box centred; line-break button and the Exit menu item, with the mouse"

# Starts window manager $1 and waits until it runs. Its home is a folder of the test.
start_wm() {
  mkdir -p "$work/home"
  case $1 in
    fluxbox) HOME="$work/home" fluxbox >"$work/$1.log" 2>&1 & ;;
    openbox) HOME="$work/home" openbox --sm-disable >"$work/$1.log" 2>&1 & ;;
  esac
  wm=$!
  for _ in $(seq 100); do
    wmctrl -m 2>/dev/null | grep -qi "^Name: $1" && return 0
    sleep 0.1
  done
  cat "$work/$1.log" >&2
  fail "$1 did not start"
}

stop_wm() {
  kill "$wm"
  wait "$wm" 2>/dev/null || true
  wm=
}

# The colour of pixel $2,$3 of image $1, as six hex digits.
pixel() {
  convert "$1" -format "%[hex:u.p{$2,$3}]" info:
}

# The band of image $1 that holds the two toolbars, below a menu bar $2 high, as raw bytes.
toolbars() {
  convert "$1" -crop "600x31+0+$2" +repage rgb:-
}

# Window manager $1 manages the window; $2 is "fixed" when it may keep the border
# fixed and maximise still, "resizable" when the program has to allow resizing
# for a working maximise.
maximise_under() {
  local name=$1 border=$2
  start_wm "$name"
  page="$work/$name.wml"
  printf 'abc' >"$page"
  "$wmledit" "$page" &
  pid=$!
  main=$(window '^WML Editor by Molvar')

  local actions=
  for _ in $(seq 50); do
    actions=$(xprop -id "$main" _NET_WM_ALLOWED_ACTIONS)
    [[ $actions == *_NET_WM_ACTION_MAXIMIZE_HORZ* && $actions == *_NET_WM_ACTION_MAXIMIZE_VERT* ]] && break
    sleep 0.1
  done
  [[ $actions == *_NET_WM_ACTION_MAXIMIZE_HORZ* && $actions == *_NET_WM_ACTION_MAXIMIZE_VERT* ]] ||
    fail "$name offers no maximise: $actions"
  local hints
  hints=$(xprop -id "$main" _MOTIF_WM_HINTS)
  if [ "$border" = fixed ]; then
    [[ $actions != *_NET_WM_ACTION_RESIZE* ]] || fail "$name lets the window be resized: $actions"
    [[ $hints == *"= 0x3, 0x3c, 0x7a,"* ]] || fail "frame hints under $name: $hints"
  else
    [[ $hints == *"= 0x3, 0x3e, 0x7a,"* ]] || fail "frame hints under $name: $hints"
  fi
  icon_names "$main" " under $name"

  geometry "$main"
  local menu_height=$((HEIGHT - 344)) width=$WIDTH
  # Grabbed once the editor is drawn: two points inside it, below the page's one
  # line, in its colour, and the window's 8-pixel margin left of it in another.
  local editor= margin=
  for _ in $(seq 50); do
    sleep 0.1
    import -window "$main" "$work/before.png"
    editor=$(pixel "$work/before.png" 300 $((menu_height + 200)))
    margin=$(pixel "$work/before.png" 3 $((menu_height + 200)))
    [ "$editor" = "$(pixel "$work/before.png" 500 $((menu_height + 250)))" ] && [ "$editor" != "$margin" ] && break
  done
  [ "$editor" != "$margin" ] || fail "the editor was not drawn under $name"
  open_information "$main" "$work/before.png" "$menu_height"
  centred "$box" "the information box under $name"
  keys "$box" Return
  gone '^wmledit$'
  geometry "$main"

  wmctrl -i -r "$main" -b add,maximized_vert,maximized_horz
  for _ in $(seq 50); do
    geometry "$main"
    [ "$WIDTH" -gt "$width" ] && break
    sleep 0.1
  done
  [ "$WIDTH" -gt "$width" ] || fail "the window did not grow when maximised under $name"
  # The editor keeps 37 pixels to the right edge and 22 to the bottom, above the
  # status bar: a point near the far corner is in it, one in the margin is not.
  local grown=
  for _ in $(seq 50); do
    sleep 0.1
    geometry "$main"
    import -window "$main" "$work/after.png"
    grown=$(pixel "$work/after.png" $((WIDTH - 60)) $((HEIGHT - 40)))
    [ "$grown" = "$editor" ] && break
  done
  [ "$grown" = "$editor" ] || fail "the editor did not grow with the window under $name"
  [ "$(pixel "$work/after.png" $((WIDTH - 15)) $((HEIGHT - 40)))" != "$editor" ] ||
    fail "the editor reaches into its right margin under $name"
  [ "$(toolbars "$work/before.png" "$menu_height" | od -An -tx1)" = \
    "$(toolbars "$work/after.png" "$menu_height" | od -An -tx1)" ] ||
    fail "the toolbars moved or changed size when maximised under $name"

  # The page loaded counts as changed; No to the question ends the program.
  "$here/x11_close.py" "$main"
  local question
  question=$(window '^Warning$')
  centred "$question" "the close question under $name"
  keys "$question" Escape
  ended "after the close question under $name"
  stop_wm
  echo "PASS: under $name the boxes stand centred, the window maximises, the editor grows, the toolbars stay"
}

maximise_under fluxbox fixed
maximise_under openbox resizable
