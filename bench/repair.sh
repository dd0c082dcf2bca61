#!/usr/bin/env bash
# A repair of a 600 MB client (5,000 files, one of 300 MB) with nothing to fetch, by
# brenmoor-update --repair, beside `find | xargs openssl dgst -sha256` over the same folder.
# Target: ratio >= 1.5.
source "$(dirname "$0")/bench_common.bash"

echo "building a client of $((${BENCH_SMALL_FILES:-4997} + 3)) files..."
make_standard_build "$work/build"
"$publish" --build-version bench "$work/build" "$work/server" >/dev/null
start_nginx "$work/server" "$work/nginx"
game=$work/game
cp -a "$work/build" "$game"
export BRENMOOR_UPDATE_URL=http://127.0.0.1:$nginx_port BRENMOOR_GAME_DIR=$game
"$update" >/dev/null 2>&1  # records the build
bytes=$(bytes_in "$work/build")

repair_ours() { "$update" --repair; }
hash_theirs() { find "$game" -path "$game/.brenmoor*" -prune -o -type f -print0 | xargs -0 openssl dgst -sha256; }
compare true repair_ours hash_theirs

awk -v n="$bytes" 'BEGIN {printf "repair, nothing to fetch, %.0f MB (median of '"$reps"')\n", n / 1e6}'
report "brenmoor-update --repair" "find | xargs openssl dgst"
speed_ratio 1.5
