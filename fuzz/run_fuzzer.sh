#!/usr/bin/env bash
# Runs one libFuzzer target for a fixed time, as a test of the fuzz build. The seeds
# kept in the repository are copied into a working corpus in the build folder, so
# the inputs the fuzzer adds never touch the repository. A crash, a leak or a hang
# fails the run: its input stays in BUILD/crashes/TARGET/, and the way to replay it
# is printed.
# Usage: run_fuzzer.sh FUZZER SEEDS BUILD SECONDS
set -euo pipefail

fuzzer=$1 seeds=$2 build=$3 seconds=$4
name=$(basename "$fuzzer")
corpus=$build/corpus/$name
crashes=$build/crashes/$name
log=$build/fuzz-logs/$name.log
[ -d "$seeds" ] && [ -n "$(ls -A "$seeds")" ] || { echo "FAIL: no seeds in $seeds"; exit 1; }
mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
cp -R "$seeds"/. "$corpus"/

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
status=0
"$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" \
  >"$log" 2>&1 || status=$?

if [ "$status" -eq 0 ]; then
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "$name: ${runs:-?} inputs in $seconds s, no crash; $(find "$corpus" -type f | wc -l) inputs in $corpus"
  exit 0
fi

# The fuzzer's report without its progress lines.
grep -v -E '^#[0-9]+[[:space:]]' "$log" || true
echo "FAIL: $name ended with status $status (full log: $log)"
artifact=$(sed -n 's/.*Test unit written to //p' "$log" | tail -n 1)
if [ -n "$artifact" ]; then
  echo "input: $artifact"
  echo "replay: $fuzzer $artifact"
fi
exit 1
