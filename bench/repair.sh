#!/usr/bin/env bash
# A repair of a ~2 GB client (about 5,000 files, three of 400 MB) with nothing to fetch, by
# brenmoor-update --repair, beside `find | xargs openssl dgst -sha256` over the same folder.
# Target: at least 85 % of openssl's throughput.
source "$(dirname "$0")/bench_common.bash"
small=${BENCH_SMALL_FILES:-4997}
big_mb=${BENCH_BIG_MB:-400}

echo "building a client of $((small + 5)) files..."
make_build "$work/build" "$small" 320 3 "$big_mb"
"$publish" --version bench "$work/build" "$work/server" >/dev/null
start_nginx "$work/server" "$work/nginx"
game=$work/game
cp -a "$work/build" "$game"
export BRENMOOR_UPDATE_URL=http://127.0.0.1:$nginx_port BRENMOOR_GAME_DIR=$game
"$update" >/dev/null 2>&1  # records the build
bytes=$(bytes_in "$work/build")

repair_ours() { "$update" --repair; }
hash_theirs() { find "$game" -path "$game/.brenmoor*" -prune -o -type f -print0 | xargs -0 openssl dgst -sha256; }
compare true repair_ours hash_theirs

awk -v n="$bytes" 'BEGIN {printf "repair, nothing to fetch, %.2f GB (median of '"$reps"')\n", n / 1e9}'
report "brenmoor-update --repair" "openssl dgst -sha256"
awk -v n="$bytes" -v a="$ours" -v b="$theirs" 'BEGIN {
  printf "throughput %.0f MB/s vs %.0f MB/s: %.0f %% of openssl (target >= 85 %%): %s\n",
    n / a / 1e6, n / b / 1e6, 100 * b / a, (b / a >= 0.85) ? "met" : "missed" }'
