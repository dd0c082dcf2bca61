#!/usr/bin/env bash
# A fresh install from single objects (no package) of a 600 MB client in 5,000 files into an
# empty folder, by brenmoor-update against a local nginx, beside `curl --parallel
# --parallel-max 8` fetching the same objects to files. Target: ratio >= 1.0.
source "$(dirname "$0")/bench_common.bash"

echo "building a client of $((${BENCH_SMALL_FILES:-4997} + 3)) files..."
make_standard_build "$work/build"
"$publish" --build-version bench "$work/build" "$work/server" >/dev/null
start_nginx "$work/server" "$work/nginx"
url=http://127.0.0.1:$nginx_port
game=$work/game
export BRENMOOR_UPDATE_URL=$url BRENMOOR_GAME_DIR=$game
(cd "$work/server/objects" && for object in *; do
  printf 'url = "%s/objects/%s"\noutput = "%s/fetched/%s"\n' "$url" "$object" "$work" "$object"
done) >"$work/curl.config"

empty_folders() { rm -rf "$game" "$work/fetched"; mkdir -p "$game" "$work/fetched"; }
install_ours() { "$update"; }
fetch_theirs() { curl -s -f --parallel --parallel-max 8 -K "$work/curl.config"; }
compare empty_folders install_ours fetch_theirs
empty_folders
install_ours >/dev/null 2>&1
[ -z "$(diff -r --exclude='.brenmoor*' "$work/build" "$game")" ] || { echo "install differs from the build" >&2; exit 1; }

awk -v n="$(bytes_in "$work/build")" 'BEGIN {
  printf "fresh install from objects, %.0f MB (median of '"$reps"')\n", n / 1e6 }'
report "brenmoor-update (fresh, objects)" "curl --parallel-max 8 to files"
speed_ratio 1.0
