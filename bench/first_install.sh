#!/usr/bin/env bash
# A first install of a 600 MB client (5,000 files, one of 300 MB) from its package over
# loopback nginx, by brenmoor-update into an empty folder, beside `curl -o` of the package
# followed by `unzip -q`. Target: ratio >= 2.5.
source "$(dirname "$0")/bench_common.bash"

echo "building and packaging a client of $((${BENCH_SMALL_FILES:-4997} + 3)) files..."
make_standard_build "$work/build"
"$publish" --build-version bench --package "$work/build" "$work/server" >/dev/null
start_nginx "$work/server" "$work/nginx"
package=$(cd "$work/server" && echo packages/*.zip)
url=http://127.0.0.1:$nginx_port
game=$work/game
export BRENMOOR_UPDATE_URL=$url BRENMOOR_GAME_DIR=$game

empty_folders() { rm -rf "$game" "$work/unzipped" "$work/package.zip"; mkdir -p "$game"; }
install_ours() { "$update"; }
install_theirs() { curl -s -f -o "$work/package.zip" "$url/$package" && unzip -q "$work/package.zip" -d "$work/unzipped"; }
compare empty_folders install_ours install_theirs
empty_folders
install_ours >/dev/null 2>&1
[ -z "$(diff -r --exclude='.brenmoor*' "$work/build" "$game")" ] || { echo "install differs from the build" >&2; exit 1; }

awk -v n="$(bytes_in "$work/build")" -v p="$(stat -c %s "$work/server/$package")" 'BEGIN {
  printf "first install from the package, %.0f MB in a %.0f MB package (median of '"$reps"')\n", n / 1e6, p / 1e6 }'
report "brenmoor-update (first install)" "curl -o + unzip -q"
speed_ratio 2.5
