#!/usr/bin/env bash
# The shared speed limit: brenmoor-update fetches a build of 16 objects over loopback nginx
# with 8 download workers under BRENMOOR_MAX_RATE, and the rate that its progress lines show
# (bytes done between the first and the last "downloading" line, over the time between them)
# is set beside the cap. Target: within 10 % of it, in every round.
source "$(dirname "$0")/bench_common.bash"
cap=${BENCH_MAX_RATE:-20M}
big=${BENCH_OBJECTS:-16}
big_mb=${BENCH_OBJECT_MB:-12}

case $cap in
  *K) cap_bytes=$((${cap%K} << 10)) ;;
  *M) cap_bytes=$((${cap%M} << 20)) ;;
  *G) cap_bytes=$((${cap%G} << 30)) ;;
  *) cap_bytes=$cap ;;
esac

echo "building a client of $((big + 2)) files, $big of $big_mb MiB..."
make_build "$work/build" 0 1 "$big" "$big_mb"
"$publish" --build-version bench "$work/build" "$work/server" >/dev/null
start_nginx "$work/server" "$work/nginx"
export BRENMOOR_UPDATE_URL=http://127.0.0.1:$nginx_port BRENMOOR_GAME_DIR=$work/game

# Reads the progress lines ("[downloading] done/total path") as they come and prints the
# rate they show over the download phase, in bytes per second.
progress_rate() {
  python3 -c '
import re, sys, time
first = last = None
for line in sys.stdin:
    m = re.match(r"\[downloading\] (\d+)/(\d+) ", line)
    if m:
        point = (time.monotonic(), int(m.group(1)))
        first = first or point
        last = point
if not first or last[0] <= first[0]:
    sys.exit("no download progress seen")
print("%.0f" % ((last[1] - first[1]) / (last[0] - first[0])))
'
}

echo "cap $cap = $cap_bytes bytes/s, $reps rounds"
all_met=1
for round in $(seq 1 "$reps"); do
  rm -rf "$work/game"
  mkdir -p "$work/game"
  rate=$(BRENMOOR_MAX_RATE=$cap "$update" 2>&1 >/dev/null | progress_rate)
  [ -z "$(diff -r --exclude='.brenmoor*' "$work/build" "$work/game")" ] || {
    echo "install differs from the build" >&2
    exit 1
  }
  awk -v r="$rate" -v c="$cap_bytes" -v n="$round" 'BEGIN {
    d = (r - c) / c * 100
    printf "round %d: %.2f MiB/s shown, %+.1f %% from the cap: %s\n", n, r / 1048576, d,
      (d <= 10 && d >= -10) ? "within 10 %" : "outside 10 %" }'
  awk -v r="$rate" -v c="$cap_bytes" 'BEGIN {exit !((r - c) / c <= 0.1 && (r - c) / c >= -0.1)}' ||
    all_met=0
done
[ "$all_met" = 1 ] && echo "target met: every round within 10 % of the cap" ||
  echo "target missed"
