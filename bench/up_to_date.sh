#!/usr/bin/env bash
# An up-to-date check of a 50,000-file client folder whose verification cache is fresh, by
# brenmoor-update against a local nginx, beside `find` reading the size and time of every
# file. Target: at most 2x the time of find.
source "$(dirname "$0")/bench_common.bash"
files=${BENCH_FILES:-50000}

echo "building a client of $files files..."
make_build "$work/build" "$((files - 2))" 4 0 0
"$publish" --version bench "$work/build" "$work/server" >/dev/null
start_nginx "$work/server" "$work/nginx"
game=$work/game
cp -a "$work/build" "$game"
export BRENMOOR_UPDATE_URL=http://127.0.0.1:$nginx_port BRENMOOR_GAME_DIR=$game
"$update" >/dev/null 2>&1  # records the build and fills the cache

check_ours() { "$update"; }
scan_theirs() { find "$game" -type f -printf '%s %T@\n'; }
compare true check_ours scan_theirs

echo "up to date, $files files, fresh cache (median of $reps)"
report "brenmoor-update" "find -printf '%s %T@'"
awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "ratio %.2fx the time of find (target <= 2x): %s\n", a / b, (a <= 2 * b) ? "met" : "missed"}'
