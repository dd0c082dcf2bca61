# Shared by the whole-run benchmarks (sourced): tools, a scratch folder, timing, builds, nginx.
set -euo pipefail
bench_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=${BRENMOOR_BUILD_DIR:-$bench_here/../build}
publish=$bin/brenmoor-publish
update=$bin/brenmoor-update
reps=${BENCH_REPS:-5}
for tool in "$publish" "$update"; do
  [ -x "$tool" ] || { echo "missing $tool (build first)" >&2; exit 1; }
done
source "$bench_here/../tests/e2e/nginx_server.bash"

work=$(mktemp -d "${TMPDIR:-/tmp}/brenmoor-bench.XXXXXX")
chmod 755 "$work"  # nginx may serve as another user
trap 'stop_nginx; rm -rf "$work"' EXIT

# Wall-clock seconds of one command, its output discarded.
seconds_of() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "benchmark command failed: $*" >&2; return 1; }
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN {printf "%.4f\n", ns / 1e9}'
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# Runs two commands REPS times in turns after one warm-up each, with an optional preparation
# before every run that is not timed; sets ours and theirs to the median seconds.
compare() {  # PREPARE OURS THEIRS (each a shell function name or "true")
  local prepare=$1 our=$2 their=$3 i
  local ours_file=$work/ours.times theirs_file=$work/theirs.times
  : >"$ours_file"
  : >"$theirs_file"
  $prepare; seconds_of $our >/dev/null
  $prepare; seconds_of $their >/dev/null
  for i in $(seq 1 "$reps"); do
    $prepare; seconds_of $our >>"$ours_file"
    $prepare; seconds_of $their >>"$theirs_file"
  done
  ours=$(median <"$ours_file")
  theirs=$(median <"$theirs_file")
}

# A client build: the executable, the player library, SMALL files of up to SMALL_MAX_KB in
# folders of 500, and BIG files of BIG_MB each. Small files are half random, half text, so a
# package compresses them somewhat; big ones are random, like compressed asset bundles.
# BENCH_NAME_FORMAT names the small files from their folder and file numbers.
make_build() {  # DIR SMALL SMALL_MAX_KB BIG BIG_MB
  python3 - "$@" "${BENCH_NAME_FORMAT:-Tandril_Data/d%03d/f%05d.bin}" <<'PY'
import os, random, sys
root, small, small_max_kb, big, big_mb = sys.argv[1], *map(int, sys.argv[2:6])
name_format = sys.argv[6]
rng = random.Random(7)
def write(rel, size, text_share):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 8 << 20)
            t = int(n * text_share)
            f.write(os.urandom(n - t) + (b"Tandril asset line %d\n" % n * (t // 20 + 1))[:t])
            left -= n
write("Tandril.x86_64", 64 << 10, 0)
os.chmod(os.path.join(root, "Tandril.x86_64"), 0o755)
write("UnityPlayer.so", 8 << 20, 0)
for i in range(small):
    write(name_format % (i // 500, i), rng.randint(1, small_max_kb << 10), 0.5)
for i in range(big):
    write("Tandril_Data/StreamingAssets/big%d.bundle" % i, big_mb << 20, 0)
PY
}

bytes_in() { find "$1" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}'; }

report() {  # OURS_LABEL THEIRS_LABEL
  printf '%-34s %8.3f s\n%-34s %8.3f s\n' "$1" "$ours" "$2" "$theirs"
}

# The ratio of a run that should be faster than the peer: the peer's time over ours.
speed_ratio() {  # TARGET (at least)
  awk -v a="$ours" -v b="$theirs" -v t="$1" 'BEGIN {
    printf "ratio %.2f (peer time / our time; target >= %s): %s\n", b / a, t, (b / a >= t) ? "met" : "missed" }'
}

# The ratio of a run that may take longer than the peer: our time over the peer's.
time_ratio() {  # TARGET (at most)
  awk -v a="$ours" -v b="$theirs" -v t="$1" 'BEGIN {
    printf "ratio %.2fx the peer'"'"'s time (target <= %sx): %s\n", a / b, t, (a / b <= t) ? "met" : "missed" }'
}

# The client shape of the download, package and repair runs: 600 MB in 5,000 files, one of
# them 300 MB (SMALL and BIG_MB adjust it).
make_standard_build() {  # DIR
  make_build "$1" "${BENCH_SMALL_FILES:-4997}" "${BENCH_SMALL_MAX_KB:-117}" 1 "${BENCH_BIG_MB:-300}"
}
