# Shell helpers of the real-window tests, sourced by them under `set -euo pipefail`.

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
  fail "no window titled '$1' (titles: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' '|'))"
}

# Focuses window $1 and sends the keys that follow, as a keyboard does.
keys() {
  local id=$1
  shift
  xdotool windowfocus --sync "$id"
  sleep 0.2
  xdotool key --delay 60 "$@"
}

# Waits for the program $pid to end and checks it ended well; `$1` says when, for
# the message.
ended() {
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end $1"
  wait "$pid" || fail "the program ended with status $?"
  pid=
}
