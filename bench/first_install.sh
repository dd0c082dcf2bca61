#!/usr/bin/env bash
# A first install of a ~2 GB client from its package over loopback nginx, by brenmoor-update
# into an empty folder, beside `curl -o` of the package followed by `unzip -q`.
# Target: at least 1.5x faster.
source "$(dirname "$0")/bench_common.bash"
small=${BENCH_SMALL_FILES:-4997}
big_mb=${BENCH_BIG_MB:-400}

echo "building and packaging a client of $((small + 5)) files..."
make_build "$work/build" "$small" 320 3 "$big_mb"
"$publish" --version bench --package "$work/build" "$work/server" >/dev/null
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
install_ours
[ -z "$(diff -r --exclude='.brenmoor*' "$work/build" "$game")" ] || { echo "install differs from the build" >&2; exit 1; }

awk -v n="$(bytes_in "$work/build")" -v p="$(stat -c %s "$work/server/$package")" 'BEGIN {
  printf "first install from the package, %.2f GB in a %.2f GB package (median of '"$reps"')\n", n / 1e9, p / 1e9 }'
report "brenmoor-update (first install)" "curl -o + unzip -q"
awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2fx faster than curl + unzip (target >= 1.5x): %s\n", b / a, (b / a >= 1.5) ? "met" : "missed"}'
