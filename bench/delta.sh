#!/usr/bin/env bash
# Delta updates of one big file, side by side with the tools a user would reach for: Debian's
# rsync against a local rsync daemon, zsync with a .zsync file served by nginx (its default
# blocks and 64 KiB blocks), casync with a chunk store served by nginx (16/64/256 KiB chunks),
# and the whole file with curl. For each size (BENCH_DELTA_SIZES_MB, "512 4096" by default) an
# old copy of random bytes (like compressed asset bundles) gets seven edits off any block grid
# (insertions, deletions and in-place overwrites, about 1 % of the file together), and a
# second new version reorders the old one in 16 MiB blocks. Each tool starts from the old copy;
# the table gives the bytes the server sent (nginx's access log, rsync's own count), the wall
# time (median of BENCH_REPS interleaved rounds, 1 by default: the large runs take minutes) and
# both as ratios to ours. No tool syncs its output, so the wall time leaves it in the page
# cache; the synced time adds an fsync of the output right after the run, as a durable result
# needs (rsync --fsync, or the volume sync before our apply's journal). Every run starts with no
# dirty pages of an earlier one, and each output is compared with the new file after its timing.
# The files are written out whole rather than sparse: a file of holes reads as zeros, which
# every tool dedups at once, and would measure nothing.
source "$(dirname "${BASH_SOURCE[0]}")/bench_common.bash"
reps=${BENCH_REPS:-1}
delta=$bin/bench_delta_fetch
[ -x "$delta" ] || { echo "missing $delta (build first)" >&2; exit 1; }
for tool in rsync zsync zsyncmake casync curl openssl; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup" >&2; exit 1; }
done
sizes=${BENCH_DELTA_SIZES_MB:-512 4096}
largest=$(printf '%s\n' $sizes | sort -n | tail -1)
# Old, new, and one output per tool at once, with room to spare.
need_kb=$(( largest * 1024 * 8 ))
free_kb=$(df -Pk "$work" | awk 'NR == 2 {print $4}')
if [ "$free_kb" -lt "$need_kb" ]; then
  echo "needs $((need_kb / 1024)) MiB free in $work, has $((free_kb / 1024)) MiB" >&2; exit 1
fi

srv=$work/srv
mkdir -p "$srv/data" "$srv/objects"
start_nginx "$srv" "$work/nginx"
base=http://127.0.0.1:$nginx_port
access_log=$work/nginx/access.log

# A local rsync daemon serving the same folder.
rsync_port=$(free_port)
cat >"$work/rsyncd.conf" <<CONF
use chroot = no
uid = $(id -u)
gid = $(id -g)
pid file = $work/rsyncd.pid
log file = $work/rsyncd.log
[data]
  path = $srv/data
  read only = yes
CONF
rsync --daemon --no-detach --address=127.0.0.1 --port="$rsync_port" --config="$work/rsyncd.conf" &
rsync_pid=$!
trap 'kill "$rsync_pid" 2>/dev/null || true; wait "$rsync_pid" 2>/dev/null || true; stop_nginx; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do
  rsync "rsync://127.0.0.1:$rsync_port/" >/dev/null 2>&1 && break
  sleep 0.05
done

random_file() {  # MIB PATH
  # The stream is cut by head; its broken pipe is the expected end.
  { openssl enc -aes-128-ctr -nosalt -pbkdf2 -pass pass:brenmoor -in /dev/zero 2>/dev/null || true; } |
    head -c $(( $1 << 20 )) >"$2"
}

# Writes NEW from OLD and prints "NEW_BYTES REGIONS": the bytes NEW holds that OLD does not
# have at any place, and the number of edited places.
derive() {  # OLD NEW edits|reorder
  python3 - "$@" <<'PY'
import os, random, sys
old, new, mode = sys.argv[1:4]
size = os.path.getsize(old)
rng = random.Random(5)
step = 8 << 20
with open(old, "rb") as src, open(new, "wb") as out:
    if mode == "reorder":
        block = 16 << 20
        count = (size + block - 1) // block
        order = list(range(count))
        # Neighbouring blocks swap places: every block moves, none changes.
        for i in range(0, count - 1, 2):
            order[i], order[i + 1] = order[i + 1], order[i]
        for b in order:
            src.seek(b * block)
            out.write(src.read(block))
        print(0, count)
        sys.exit()
    kinds = ["insert", "overwrite", "delete", "insert", "overwrite", "delete", "insert"]
    share = size // 100 // len(kinds)
    at = 0
    new_bytes = 0
    for i, kind in enumerate(kinds):
        place = size * (i + 1) // (len(kinds) + 1) + 4093 * i + 17
        length = share + rng.randrange(1, 4096)
        while at < place:
            chunk = src.read(min(step, place - at))
            out.write(chunk)
            at += len(chunk)
        if kind == "insert":
            out.write(os.urandom(length))
            new_bytes += length
        elif kind == "overwrite":
            out.write(os.urandom(length))
            src.seek(length, 1)
            at += length
            new_bytes += length
        else:
            src.seek(length, 1)
            at += length
    while True:
        chunk = src.read(step)
        if not chunk:
            break
        out.write(chunk)
    print(new_bytes, len(kinds))
PY
}

log_mark() { wc -l <"$access_log"; }
served_since() {  # MARK
  tail -n +$(( $1 + 1 )) "$access_log" | sed -n 's/.* bytes=\([0-9]*\)$/\1/p' | awk '{s += $1} END {print s + 0}'
}

# Each tool: prepare (untimed) and run; the run prints the bytes served.
ours_prepare() { rm -rf "$work/ours"; mkdir -p "$work/ours"; }
ours_run() {
  local mark; mark=$(log_mark)
  "$delta" fetch "$old" "$base" "$sha" "$size" "$index_sha" "$index_size" "$work/ours" >"$work/ours.out"
  served_since "$mark"
}
rsync_prepare() { rm -rf "$work/rsync"; mkdir -p "$work/rsync"; cp --reflink=auto "$old" "$work/rsync/file"; }
rsync_run() {
  rsync -I --stats "rsync://127.0.0.1:$rsync_port/data/new.bin" "$work/rsync/file" |
    sed -n 's/^Total bytes received: \([0-9,]*\).*/\1/p' | tr -d ,
}
zsync_prepare() { rm -rf "$work/zsync"; mkdir -p "$work/zsync"; }
zsync_run() {  # ZSYNC_FILE
  local mark; mark=$(log_mark)
  (cd "$work/zsync" && zsync -q -i "$old" -o out "$base/$1") >/dev/null 2>&1
  served_since "$mark"
}
zsync_default() { zsync_run new.zsync; }
zsync_64k() { zsync_run new64.zsync; }
casync_prepare() { rm -rf "$work/casync"; mkdir -p "$work/casync"; }
casync_run() {
  local mark; mark=$(log_mark)
  casync extract --store="$base/store" --seed="$old" "$base/index.caibx" "$work/casync/out" >/dev/null 2>&1
  served_since "$mark"
}
whole_prepare() { rm -f "$work/whole"; }
whole_run() {
  local mark; mark=$(log_mark)
  curl -s -o "$work/whole" "$base/data/new.bin"
  served_since "$mark"
}

tools=(ours rsync zsync_default zsync_64k casync whole)
label() {
  case $1 in
    ours) echo "ours (chunk index + ranges)" ;;
    rsync) echo "rsync against its daemon" ;;
    zsync_default) echo "zsync, default blocks" ;;
    zsync_64k) echo "zsync, 64 KiB blocks" ;;
    casync) echo "casync, 16/64/256 KiB chunks" ;;
    whole) echo "the whole file (curl)" ;;
  esac
}
prepare_of() { case $1 in zsync_*) echo zsync_prepare ;; *) echo "$1_prepare" ;; esac; }
run_of() { case $1 in ours|rsync|casync|whole) echo "$1_run" ;; *) echo "$1" ;; esac; }
output_of() {
  case $1 in
    ours) echo "$work/ours/$sha" ;;
    rsync) echo "$work/rsync/file" ;;
    zsync_*) echo "$work/zsync/out" ;;
    casync) echo "$work/casync/out" ;;
    whole) echo "$work/whole" ;;
  esac
}
seconds_since() { awk -v ns=$(( $(date +%s%N) - $1 )) 'BEGIN {printf "%.4f\n", ns / 1e9}'; }

measure() {  # TITLE NEW_BYTES REGIONS
  local title=$1 new_bytes=$2 regions=$3 tool i
  declare -A bytes secs synced
  for tool in "${tools[@]}"; do : >"$work/$tool.times"; : >"$work/$tool.synced"; done
  for i in $(seq 1 "$reps"); do
    # Each round starts with the next tool, so that none always follows the same one.
    local k
    for k in "${!tools[@]}"; do
      tool=${tools[$(( (k + i - 1) % ${#tools[@]} ))]}
      $(prepare_of "$tool")
      # The writeback of what came before (the last tool's output, the copy just prepared)
      # would slow whichever run it overlaps.
      sync
      local start run_secs
      start=$(date +%s%N)
      bytes[$tool]=$($(run_of "$tool")) || { echo "$tool failed" >&2; exit 1; }
      run_secs=$(seconds_since "$start")
      sync "$(output_of "$tool")"
      echo "$run_secs" >>"$work/$tool.times"
      seconds_since "$start" >>"$work/$tool.synced"
      cmp -s "$(output_of "$tool")" "$srv/data/new.bin" || { echo "$tool wrote a wrong file" >&2; exit 1; }
    done
  done
  for tool in "${tools[@]}"; do
    secs[$tool]=$(median <"$work/$tool.times")
    synced[$tool]=$(median <"$work/$tool.synced")
  done
  echo
  echo "$title"
  printf '%-30s %14s %8s %9s %8s %9s %8s\n' tool "bytes served" ratio "wall s" ratio "synced s" ratio
  for tool in "${tools[@]}"; do
    awk -v l="$(label "$tool")" -v b="${bytes[$tool]}" -v s="${secs[$tool]}" -v y="${synced[$tool]}" \
        -v ob="${bytes[ours]}" -v os="${secs[ours]}" -v oy="${synced[ours]}" \
        'BEGIN {printf "%-30s %14.0f %7.2fx %9.2f %7.2fx %9.2f %7.2fx\n", l, b, b / ob, s, s / os, y, y / oy}'
  done
  # Ours: the new bytes, two average chunks around each edited place, and the index.
  awk -v b="${bytes[ours]}" -v n="$new_bytes" -v r="$regions" -v x="$index_size" \
      -v s="${secs[ours]}" -v rs="${secs[rsync]}" -v y="${synced[ours]}" -v ry="${synced[rsync]}" 'BEGIN {
    t = n + 2 * 65536 * r + x
    printf "target: ours serves <= %d bytes (new %d + 2 x 64 KiB x %d places + index %d): %s\n", t, n, r, x, (b <= t) ? "met" : "missed"
    printf "target: ours takes <= rsync'"'"'s wall time (%.2f s against %.2f s): %s\n", s, rs, (s <= rs) ? "met" : "missed"
    printf "        and synced (%.2f s against %.2f s): %s\n", y, ry, (y <= ry) ? "met" : "missed" }'
  sed -n 's/^/ours: /p' "$work/ours.out"
}

for mb in $sizes; do
  old=$work/old.bin
  random_file "$mb" "$old"
  for mode in edits reorder; do
    read -r new_bytes regions < <(derive "$old" "$srv/data/new.bin" "$mode")
    size=$(stat -c %s "$srv/data/new.bin")
    read -r sha _ index_sha index_size < <("$delta" index "$srv/data/new.bin" "$srv/objects" 2>/dev/null)
    rm -f "$srv/objects/$sha"
    ln "$srv/data/new.bin" "$srv/objects/$sha"
    rm -f "$srv"/new*.zsync
    (cd "$srv" && zsyncmake -o new.zsync -u "$base/data/new.bin" data/new.bin >/dev/null 2>&1)
    (cd "$srv" && zsyncmake -b 65536 -o new64.zsync -u "$base/data/new.bin" data/new.bin >/dev/null 2>&1)
    rm -rf "$srv/store" "$srv/index.caibx"
    casync make --store="$srv/store" --chunk-size=16384:65536:262144 "$srv/index.caibx" \
      "$srv/data/new.bin" >/dev/null
    if [ "$mode" = edits ]; then
      title="$mb MiB, seven edits off any block grid (insertions, overwrites, deletions)"
    else
      title="$mb MiB, reordered in 16 MiB blocks"
    fi
    measure "$title" "$new_bytes" "$regions"
  done
  rm -f "$old"
done
