#!/usr/bin/env bash
# The most typing a kill -9 of the editor loses: real keys typed at a steady rate
# into a real window, the editor killed at a random moment, and the time between
# the text its recovery copy holds and the kill. Beside it, the baseline: what the
# kill would lose with no copy, all typing since the page was loaded.
# Usage: xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bench/recovery_loss.sh WMLEDIT [TRIALS]
set -euo pipefail

wmledit=$1
trials=${2:-10}
work=$(mktemp -d)
pid=
typist=
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  [ -n "$typist" ] && kill "$typist" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME="$work/state"
delay_ms=50  # 20 keys a second, a fast typist

printf 'x' >"$work/page.wml"
printf 'trial  typed_s  lost_s  chars_in_copy\n'
worst=0
for trial in $(seq "$trials"); do
  rm -rf "$XDG_DATA_HOME"
  "$wmledit" "$work/page.wml" &
  pid=$!
  main=
  for _ in $(seq 100); do
    main=$(xdotool search --onlyvisible --name '^WML Editor by Molvar' 2>/dev/null | head -n 1 || true)
    [ -n "$main" ] && break
    sleep 0.1
  done
  xdotool windowfocus --sync "$main"
  sleep 0.5
  start=$(date +%s.%N)
  xdotool type --delay "$delay_ms" "$(head -c 400 /dev/zero | tr '\0' 'a')" &
  typist=$!
  sleep "$(awk -v s="$RANDOM" 'BEGIN { srand(s); printf "%.2f", 3 + 5 * rand() }')"
  killed=$(date +%s.%N)
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  kill "$typist" 2>/dev/null || true
  wait "$typist" 2>/dev/null || true
  typist=
  copy=$(find "$XDG_DATA_HOME" -name '*.copy' | head -n 1)
  if [ -z "$copy" ]; then
    written=$start
    chars=0
  else
    written=$(date -d "$(sed -n 's/^written //p' "$copy")" +%s.%N)
    chars=$(($(tr -cd 'a' <"$copy" | wc -c)))
  fi
  read -r typed lost < <(awk -v s="$start" -v w="$written" -v k="$killed" 'BEGIN { printf "%.2f %.2f\n", k - s, k - w }')
  printf '%5d  %7s  %6s  %13s\n' "$trial" "$typed" "$lost" "$chars"
  worst=$(awk -v a="$worst" -v b="$lost" 'BEGIN { print (b > a) ? b : a }')
done
printf 'most lost: %s s of typing (baseline, no copy: all the typing since loading)\n' "$worst"
