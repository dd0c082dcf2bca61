#!/usr/bin/env bash
# The install lock under a race: 8 processes (4 taking it as a run does, 4 as a launch does)
# make 1,000 attempts each at one folder, and 1,000 times a holder is killed with SIGKILL and
# the next attempt must succeed at once. Targets: never two holders, no failed attempt after
# a kill.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${BRENMOOR_BUILD_DIR:-$here/../build}/bench_lock_race
attempts=${BENCH_ATTEMPTS:-1000}
kills=${BENCH_KILLS:-1000}
[ -x "$bin" ] || { echo "missing $bin (build first)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/brenmoor-lock.XXXXXX")
trap 'rm -rf "$work"' EXIT
dir=$work/game
mkdir -p "$dir"
printf '#!/bin/sh\nexit 0\n' >"$dir/client"
chmod 755 "$dir/client"

start=$(date +%s%N)
pids=()
for kind in run run run run launch launch launch launch; do
  "$bin" contend "$dir" "$attempts" "$kind" >"$work/$kind.${#pids[@]}" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
race_ns=$(( $(date +%s%N) - start ))
cat "$work"/run.* "$work"/launch.* | awk -v ms=$((race_ns / 1000000)) -v n=$((8 * attempts)) '
  { acquired += $2; refused += $4; doubled += $6 }
  END {
    printf "race: %d attempts by 8 processes in %d ms: %d acquired, %d refused, %d with two holders (target 0): %s\n",
      n, ms, acquired, refused, doubled, (doubled == 0 && acquired + refused == n) ? "met" : "missed"
  }'

failed=0
start=$(date +%s%N)
for i in $(seq 1 "$kills"); do
  rm -f "$dir/held"
  "$bin" hold "$dir" &
  holder=$!
  until [ -e "$dir/held" ]; do
    kill -0 "$holder" 2>/dev/null || { echo "holder $i did not take the lock" >&2; exit 1; }
  done
  # Refused while the holder lives, taken at once after its death.
  "$bin" try "$dir" && failed=$((failed + 1))
  kill -KILL "$holder"
  wait "$holder" 2>/dev/null || true
  "$bin" try "$dir" || failed=$((failed + 1))
done
kill_ns=$(( $(date +%s%N) - start ))
awk -v k="$kills" -v f="$failed" -v ms=$((kill_ns / 1000000)) 'BEGIN {
  printf "kills: %d holders killed in %d ms: %d wrong answers (target 0): %s\n",
    k, ms, f, (f == 0) ? "met" : "missed"
}'
