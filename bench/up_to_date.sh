#!/usr/bin/env bash
# An up-to-date check of a client folder whose verification cache is fresh, by brenmoor-update
# against a local nginx, beside `find` reading the size and time of every file.
# BENCH_FILES=50002 (target: at most 1.2x the time of find) or 150000 (target: 1.5x).
source "$(dirname "$0")/bench_common.bash"
files=${BENCH_FILES:-50002}
target=${BENCH_TARGET:-$( [ "$files" -gt 100000 ] && echo 1.5 || echo 1.2 )}

echo "building a client of $files files..."
make_build "$work/build" "$((files - 2))" 4 0 0
"$publish" --build-version bench "$work/build" "$work/server" >/dev/null
start_nginx "$work/server" "$work/nginx"
game=$work/game
cp -a "$work/build" "$game"
export BRENMOOR_UPDATE_URL=http://127.0.0.1:$nginx_port BRENMOOR_GAME_DIR=$game
"$update" >/dev/null 2>&1  # records the build and fills the cache

check_ours() { "$update"; }
scan_theirs() { find "$game" -type f -printf '%s %T@\n'; }
compare true check_ours scan_theirs
/usr/bin/time -f '%M' -o "$work/peak" "$update" >/dev/null 2>&1 || true

echo "up to date, $files files, fresh cache (median of $reps)"
report "brenmoor-update" "find -printf '%s %T@'"
time_ratio "$target"
[ -s "$work/peak" ] && awk '{printf "peak memory of one run: %.0f MB\n", $1 / 1024}' "$work/peak"
