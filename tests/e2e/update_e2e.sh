#!/usr/bin/env bash
# Publishes signed client builds with brenmoor-publish, serves them with nginx on loopback and
# keeps a client folder in step with brenmoor-update trusting the signing key: first install
# from the package, an update that changes, adds and removes files, refused tampered and
# replayed manifests, a TUF repository whose target must match, a cancelled run, a run killed
# in its downloads and the run that resumes it, and a repair. After each run the folder must
# equal the build byte for byte, execute bits included.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${BRENMOOR_BUILD_DIR:-$here/../../build}
publish=$bin/brenmoor-publish
update=$bin/brenmoor-update
for tool in "$publish" "$update"; do
  [ -x "$tool" ] || { echo "missing $tool (build first)" >&2; exit 1; }
done
source "$here/nginx_server.bash"

# The platform the tools were built for. The Windows build runs this suite under Wine through
# the stand-ins in tests/e2e/wine, which show its paths in Windows form.
platform=$("$update" --version | sed -n 's/.*(\(.*\))$/\1/p')
client=Tandril.x86_64
player=UnityPlayer.so
shown() { printf '%s' "$1"; }
if [ "$platform" = windows-x86_64 ]; then
  client=Tandril.exe
  player=UnityPlayer.dll
  shown() { winepath -w "$1" 2>/dev/null; }
  source "$here/wine/system_proxy.bash"
fi
as_regex() { sed 's/[][\\.*^$()+?{}|]/\\&/g' <<<"$1"; }
# A check Wine cannot make says why instead.
skipped_under_wine() {  # REASON
  [ "$platform" = windows-x86_64 ] || return 1
  echo "skipped under Wine: $1"
}
# A text as the support log writes it: a backslash doubled (Windows paths have them).
logged() { local text=$1; printf '%s' "${text//\\/\\\\}"; }

work=$(mktemp -d)
chmod 755 "$work"  # nginx may serve as another user
run_pid=
cleanup() {
  [ -n "$run_pid" ] && kill -9 "$run_pid" 2>/dev/null || true
  if [ "$platform" = windows-x86_64 ]; then restore_system_proxy; fi
  stop_nginx
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=../support/checks.bash
source "$here/../support/checks.bash"
# The last run's error output, under a failed check.
on_failed_check() {
  [ -s "$work/stderr" ] && sed 's/^/    stderr: /' "$work/stderr" | tail -5
  return 0
}

random_file() {  # PATH SIZE_IN_KB
  mkdir -p "$(dirname "$1")"
  head -c "$(($2 * 1024))" /dev/urandom >"$1"
}

# The folder holds exactly the build's files with the build's bytes, and the same files are
# executable; the launcher's own ".brenmoor*" files are not compared.
same_as_build() {  # BUILD GAME
  diff -r --no-dereference --exclude='.brenmoor*' "$1" "$2" >/dev/null || return 1
  # Windows has no execute bits.
  [ "$platform" != windows-x86_64 ] || return 0
  [ "$(cd "$1" && find . -type f -perm /111 | sort)" = \
    "$(cd "$2" && find . -path './.brenmoor*' -prune -o -type f -perm /111 -print | sort)" ]
}

# Every run logs for support into the same state folder.
export XDG_STATE_HOME=$work/state
log=$XDG_STATE_HOME/BrenmoorGarden/launcher.log
# Wine sets LOCALAPPDATA from its own profile whatever the environment says.
if [ "$platform" = windows-x86_64 ]; then
  log=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% | tr -d '\r')")/BrenmoorGarden/launcher.log
fi
log_mark() {
  log_from=1
  [ ! -f "$log" ] || log_from=$(($(wc -l <"$log") + 1))
}
log_has() { tail -n "+$log_from" "$log" 2>/dev/null | grep -qE -- "$1"; }

# Runs brenmoor-update with the given server URL; sets rc and out, stderr goes to $work/stderr.
run_update() {  # URL [ARGS...]
  local url=$1
  shift
  rc=0
  log_mark
  out=$(BRENMOOR_UPDATE_URL=$url BRENMOOR_GAME_DIR=$game BRENMOOR_TRUSTED_KEYS=$trusted \
    "$update" "$@" 2>"$work/stderr") || rc=$?
}

last_error_line() { tail -n 1 "$work/stderr"; }
requests() { grep -c "$1" "$work/nginx/access.log" || true; }
downloaded_bytes() {
  find "$game/.brenmoor-downloads" -type f -printf '%s\n' 2>/dev/null | awk '{s += $1} END {print s + 0}'
}
# Starts a run in the background against the throttled location and waits until it has
# downloaded a little more than the downloads folder held before.
start_slow_run() {
  local before
  before=$(downloaded_bytes)
  BRENMOOR_UPDATE_URL=$slow_url BRENMOOR_GAME_DIR=$game BRENMOOR_TRUSTED_KEYS=$trusted \
    "$update" >"$work/stdout" 2>"$work/stderr" &
  run_pid=$!
  local i
  for i in $(seq 1 200); do
    [ "$(downloaded_bytes)" -gt $((before + 65536)) ] && return 0
    sleep 0.05
  done
  return 1
}

# Builds: v1 is a small client; v2 changes, adds and removes files; v3 adds big files, so
# that a throttled run is still downloading when it is interrupted.
v1=$work/build-v1
random_file "$v1/Tandril_Data/globalgamemanagers" 700
random_file "$v1/Tandril_Data/Managed/Assembly-CSharp.dll" 300
random_file "$v1/Tandril_Data/StreamingAssets/aa/Linux/catalog.bin" 200
random_file "$v1/$player" 2500
printf 'level zero' >"$v1/Tandril_Data/level0"
# Names beyond ASCII, in the build and in the client folder's path, travel as UTF-8.
printf 'canción' >"$v1/Tandril_Data/canción.txt"
printf '#!/bin/sh\necho Tandril\n' >"$v1/$client"
chmod 755 "$v1/$client"
chmod 644 "$v1/$player"

v2=$work/build-v2
cp -a "$v1" "$v2"
random_file "$v2/Tandril_Data/globalgamemanagers" 700
random_file "$v2/Tandril_Data/new/deep/added.bin" 150
rm "$v2/Tandril_Data/Managed/Assembly-CSharp.dll"

v3=$work/build-v3
cp -a "$v2" "$v3"
random_file "$v3/Tandril_Data/resources.assets" 6144
random_file "$v3/Tandril_Data/sharedassets0.assets" 6144

server=$work/server
start_nginx "$server" "$work/nginx"
url=http://127.0.0.1:$nginx_port
slow_url=$url/slow
game=$work/juegos-año

# The signing key; an empty password leaves it unencrypted, so each publish signs at once.
key=$work/keys/e2e.key
mkdir -p "$work/keys"
BRENMOOR_SIGN_PASSWORD= "$publish" --new-key "$key" >/dev/null
trusted=$(sed -n 2p "$key.pub")
publish() { "$publish" --sign "$key" "$@" >/dev/null; }
manifest=$server/v1/$platform/manifest.json
rc=0; BRENMOOR_SIGN_PASSWORD= "$publish" --new-key "$key" >/dev/null 2>&1 || rc=$?
check "a new key never replaces an existing one" test "$rc" -eq 1

# Command lines.
rc=0; "$publish" >/dev/null 2>&1 || rc=$?
check "brenmoor-publish without arguments is a usage error" test "$rc" -eq 2
# brenmoor-update's conventions: ARGS | STATUS | STREAM (out or err) | TEXT that stream holds.
conventions() {
  local args want stream text
  while IFS='|' read -r args want stream text; do
    rc=0
    # shellcheck disable=SC2086
    "$update" $args >"$work/conv.out" 2>"$work/conv.err" || rc=$?
    check "brenmoor-update $args exits $want with \"$text\" on std$stream" \
      eval 'test "$rc" -eq "$want" && grep -qF -- "$text" "$work/conv.$stream"'
  done
}
conventions <<TABLE
--help|0|out|Usage: brenmoor-update [--check] [--repair] [--json]
-h|0|out|BRENMOOR_GAME_DIR
--version|0|out|($platform)
--bogus|2|err|unknown option '--bogus'
--repair --repair|2|err|--repair is given twice
somewhere|2|err|unexpected argument 'somewhere'
TABLE

# Local mode: a blank URL only checks that a client is present.
mkdir -p "$game"
run_update "   "
check "local mode without a client fails" \
  test "$rc" -eq 1 -a "$(last_error_line)" = "No se encontró el cliente Tandril en la carpeta de instalación"
game=$v1 run_update ""
check "local mode with a client prints Local" test "$rc" -eq 0 -a "$out" = "Local"
check "local mode ends with a summary" \
  test "$(last_error_line)" = "Local mode: a client is present in $(shown "$v1")"

# First install, from the package.
publish --build-version "1.0" --package "$v1" "$server"
check "minisign accepts the published signature" \
  minisign -Vq -P "$trusted" -m "$manifest" -x "$manifest.sig"
cp "$manifest" "$work/manifest-v1.json"
cp "$manifest.sig" "$work/manifest-v1.json.sig"
run_update "$url"
check "first install prints the version" test "$rc" -eq 0 -a "$out" = "1.0"
check "first install equals build v1" same_as_build "$v1" "$game"
check "first install came from the package" test "$(requests 'GET /packages/.* 200')" -eq 1
check "first install ends with a summary of what it fetched" \
  eval '[[ "$(last_error_line)" =~ ^"Updated to version 1.0: fetched "[0-9]+" files, ".*" from the full package" ]]'
check "the log holds the run's start, phases and result" eval \
  'log_has "brenmoor-update\[[0-9]+\] start [0-9.]+ \($platform\), update URL \"$url\", client folder \"$(as_regex "$(logged "$(shown "$game")")")\"" &&
   log_has "phase downloading took [0-9.]+ s \([0-9]+/[0-9]+ bytes\)" &&
   log_has "run succeeded: Updated to version 1.0" && log_has "exit 0$"'
check "first install fetched no single objects" test "$(requests 'GET /objects/')" -eq 0

run_update "$url"
check "a second run finds the folder up to date" test "$rc" -eq 0 -a "$out" = "1.0"
check "an up-to-date run says so" eval '[[ "$(last_error_line)" =~ ^"Up to date at version 1.0 (" ]]'
check "an up-to-date run leaves no work folders" \
  test ! -e "$game/.brenmoor-downloads" -a ! -e "$game/.brenmoor-update"
run_update "$url" --check
check "--check on an up-to-date folder exits 0 with the version" test "$rc" -eq 0 -a "$out" = "1.0"

# An update that changes, adds and removes files; first only checked.
publish --build-version "2.0" "$v2" "$server"
: >"$work/nginx/access.log"
folder_state() { find "$game" -printf '%P %y %s %T@\n' | sort; }
before_check=$(folder_state)
run_update "$url" --check
check "--check with an update available exits 100" test "$rc" -eq 100
check "--check prints the served version and the bytes to download" \
  eval '[ "$(sed -n 1p <<<"$out")" = 2.0 ] && [[ "$(sed -n 2p <<<"$out")" =~ ^[1-9][0-9]*$ ]] &&
    [ "$(wc -l <<<"$out")" -eq 2 ]'
check "--check downloads nothing and changes nothing" \
  eval '[ "$(requests "GET /objects/")" -eq 0 ] && [ "$(requests "GET /packages/")" -eq 0 ] &&
    [ "$(folder_state)" = "$before_check" ]'
check_bytes=$(sed -n 2p <<<"$out")
run_update "$url" --check --json
json_lines=$out
json_check() {  # PYTHON: an expression over `lines`, the objects read from the output
  python3 -c '
import json, sys
lines = [json.loads(line) for line in sys.stdin.read().splitlines()]
sys.exit(0 if ('"$1"') else 1)' <<<"$json_lines"
}
check "--check --json exits 100 with nothing on the error stream" \
  test "$rc" -eq 100 -a ! -s "$work/stderr"
check "--check --json writes one object a line, the outcome last" \
  json_check 'lines[-1]["type"] == "outcome" and lines[-1]["end"] == "update_available" and
    lines[-1]["exit"] == 100 and lines[-1]["version"] == "2.0" and
    all(l["type"] in ("progress", "retry", "note", "served", "plan", "outcome")
        for l in lines)'
check "--check --json names the served manifest and the plan" \
  json_check '[l for l in lines if l["type"] == "served"][0]["key_id"] is not None and
    [l for l in lines if l["type"] == "served"][0]["sequence"] is not None and
    [l for l in lines if l["type"] == "plan"][0]["installed_version"] == "1.0" and
    [l for l in lines if l["type"] == "plan"][0]["bytes"] == '"$check_bytes"
check "--check --json changes nothing" eval '[ "$(folder_state)" = "$before_check" ]'
run_update "$url"
check "update prints the new version" test "$rc" -eq 0 -a "$out" = "2.0"
check "update equals build v2" same_as_build "$v2" "$game"
check "update fetched only the two new contents" test "$(requests 'GET /objects/.* 200')" -eq 2

# What a server that is not trusted might serve: each refused, the client left at v2.
cp "$manifest" "$work/manifest-v2.json"
sed -i 's/"version":"2.0"/"version":"2.1"/' "$manifest"
run_update "$url"
check "a changed manifest is refused" \
  test "$rc" -eq 1 -a "$(last_error_line)" = "Firma del manifiesto inválida"
cp "$work/manifest-v2.json" "$manifest"
mv "$manifest.sig" "$work/manifest-v2.json.sig"
run_update "$url"
check "a manifest without its signature is refused" \
  test "$rc" -eq 1 -a "$(last_error_line)" = "Firma del manifiesto inválida"
cp "$work/manifest-v1.json" "$manifest"
cp "$work/manifest-v1.json.sig" "$manifest.sig"
run_update "$url"
check "an older signed manifest played back is refused" \
  test "$rc" -eq 1 -a "$(last_error_line)" = "Versión del manifiesto anterior a la instalada"
check "refused manifests leave the client at v2" same_as_build "$v2" "$game"
cp "$work/manifest-v2.json" "$manifest"
mv "$work/manifest-v2.json.sig" "$manifest.sig"
rc=0; publish --build-version "2.0" --expires-in 0 "$v2" "$server" 2>/dev/null || rc=$?
check "an expiry of 0 days is refused as a usage error" test "$rc" -eq 2
# The publisher dates every manifest at least a day ahead; minisign signs one that ended.
python3 - "$manifest" <<'PY'
import json, sys
path = sys.argv[1]
manifest = json.load(open(path))
manifest["sequence"] += 1
manifest["expires"] = 1000
open(path, "w").write(json.dumps(manifest, separators=(",", ":")))
PY
minisign -S -s "$key" -m "$manifest" -x "$manifest.sig" >/dev/null
run_update "$url"
check "an expired manifest is refused" \
  test "$rc" -eq 1 -a "$(last_error_line)" = "Manifiesto caducado"

# A cancelled run (SIGTERM) and a killed run (SIGKILL), both in the middle of downloads.
publish --build-version "3.0" --expires-in 30 "$v3" "$server"
if ! skipped_under_wine "the cancelled run: Wine ends a process on SIGTERM without a console event"; then
  log_mark
  check "a throttled run starts downloading" start_slow_run
  kill -TERM "$run_pid"
  rc=0; wait "$run_pid" || rc=$?
  run_pid=
  check "a cancelled run ends with its message and status 130" \
    test "$rc" -eq 130 -a "$(last_error_line)" = "Actualización cancelada"
  check "the log tells the cancel" eval 'log_has "run cancelled: Actualización cancelada" && log_has "exit 130$"'
  check "a cancelled run keeps its downloads" test -d "$game/.brenmoor-downloads"
  check "a cancelled run leaves the client at v2" same_as_build "$v2" "$game"
fi

check "a second throttled run starts downloading" start_slow_run
kill -9 "$run_pid"
wait "$run_pid" 2>/dev/null || true
run_pid=
check "a killed run leaves the client at v2" same_as_build "$v2" "$game"

: >"$work/nginx/access.log"
run_update "$url"
check "the next run completes the update" test "$rc" -eq 0 -a "$out" = "3.0"
check "the resumed update equals build v3" same_as_build "$v3" "$game"
check "the resumed update asked for the rest of a partial object" \
  test "$(requests 'GET /objects/.* 206 range=bytes=')" -ge 1

# Repair: a file altered in place, keeping its size and modification time.
target=$game/Tandril_Data/resources.assets
stamp=$work/stamp
touch -r "$target" "$stamp"
printf 'XXXXXXXX' | dd of="$target" bs=1 seek=4096 conv=notrunc status=none
touch -r "$stamp" "$target"
rm -f "$game/$client"
run_update "$url" --repair
check "repair prints the version" test "$rc" -eq 0 -a "$out" = "3.0"
check "repair restores build v3" same_as_build "$v3" "$game"
check "repair says how many files it restored" \
  eval '[[ "$(last_error_line)" =~ ^"Repair of version 3.0 restored 2 files, " ]]'

# Delta updates: a big file with a chunk index comes as the chunks around a small insertion,
# fetched as byte ranges of its object.
d1=$work/build-d1
cp -a "$v1" "$d1"
random_file "$d1/Tandril_Data/sharedassets1.assets" 8192
d2=$work/build-d2
cp -a "$d1" "$d2"
big=Tandril_Data/sharedassets1.assets
{ head -c 3000017 "$d1/$big"; head -c 5000 /dev/urandom; tail -c +3000018 "$d1/$big"; } >"$d2/$big"
publish --build-version "d1" --delta-threshold 1M "$d1" "$server/delta"
game=$work/game-delta run_update "$url/delta"
check "a build with chunk indexes installs" test "$rc" -eq 0 -a "$out" = "d1"
publish --build-version "d2" --delta-threshold 1M "$d2" "$server/delta"
: >"$work/nginx/access.log"
game=$work/game-delta run_update "$url/delta"
check "the delta update prints the new version" test "$rc" -eq 0 -a "$out" = "d2"
check "the delta update equals the build" same_as_build "$d2" "$work/game-delta"
served=$(sed -n 's|^GET /delta/objects/.* bytes=\([0-9]*\)$|\1|p' "$work/nginx/access.log" |
  awk '{s += $1} END {print s + 0}')
check "the delta served far less than the file ($served bytes of $(stat -c %s "$d2/$big"))" \
  test "$served" -lt $((1024 * 1024))
check "the delta came as ranges of the object" test "$(requests 'GET /delta/objects/.* 206 range=bytes=')" -ge 1
check "the delta update says what crossed the wire" \
  eval '[[ "$(last_error_line)" =~ ^"Updated to version d2: fetched 1 file, ".*" of 8.4 MB (delta) in " ]]'

# A served build without the player library installs, but is no client. The publisher
# refuses such a build, so the server's manifest loses the library after publishing, and the
# launcher that reads it trusts no key.
rc=0; publish --build-version "p" "$v1" "$server/partial" || rc=$?
check "the complete build publishes" test "$rc" -eq 0
python3 - "$server/partial/v1/$platform/manifest.json" "$player" <<'PY'
import json, sys
path = sys.argv[1]
manifest = json.load(open(path))
manifest["files"] = [f for f in manifest["files"] if f["path"] != sys.argv[2]]
open(path, "w").write(json.dumps(manifest, separators=(",", ":")))
PY
game=$work/game-partial trusted= run_update "$url/partial"
check "an incomplete build exits with status 3" \
  test "$rc" -eq 3 -a "$(last_error_line)" = "El build publicado está incompleto"

# A launcher built and run without keys reads the signed server as before.
game=$work/game-unsigned trusted= run_update "$url"
check "a launcher without keys installs the signed build" test "$rc" -eq 0 -a "$out" = "3.0"

# A roll-back serves build v2 again, and the client follows it.
rc=0; publish --rollback "2.0" "$server" || rc=$?
check "the publisher rolls back to v2" test "$rc" -eq 0
run_update "$url"
check "the run after a roll-back prints v2" test "$rc" -eq 0 -a "$out" = "2.0"
check "the client after a roll-back equals build v2" same_as_build "$v2" "$game"

# Proxies, here the suite's nginx, which answers a request in absolute form from its root: a
# server name that never resolves is reached only through one. A proxy variable works on every
# platform; on Windows the user's system proxy serves when no variable is set.
publish --build-version "1.0" --package "$v1" "$server/proxied"
unresolvable=http://tandril-updates.example/proxied
game=$work/game-proxied http_proxy=$url run_update "$unresolvable"
check "a run through the proxy of http_proxy installs the build" \
  eval 'test "$rc" -eq 0 -a "$out" = "1.0" && same_as_build "$v1" "$work/game-proxied"'
check "its log names the proxy variable" log_has "http_proxy=\"$(as_regex "$url")\""
if [ "$platform" = windows-x86_64 ]; then
  set_system_proxy "http=127.0.0.1:$nginx_port" "<local>"
  game=$work/game-system-proxy run_update "$unresolvable"
  check "a run through the system proxy installs the build" \
    eval 'test "$rc" -eq 0 -a "$out" = "1.0" && same_as_build "$v1" "$work/game-system-proxy"'
  check "its log names the system proxy" \
    log_has "system proxy: http=127\\.0\\.0\\.1:$nginx_port, bypass: <local>"
  # A system proxy that answers nothing: a variable still wins, and loopback goes direct.
  set_system_proxy "127.0.0.1:$(free_port)" ""
  game=$work/game-system-proxy http_proxy=$url run_update "$unresolvable"
  check "a proxy variable wins over the system proxy" \
    eval 'test "$rc" -eq 0 -a "$out" = "1.0" && ! log_has "system proxy"'
  game=$work/game-system-proxy run_update "$url/proxied"
  check "loopback passes the system proxy by" \
    eval 'test "$rc" -eq 0 -a "$out" = "1.0" && log_has "system proxy: 127"'
  restore_system_proxy
fi

# A TUF repository of threshold 1 beside the manifests: a launcher given its root takes the
# manifest only as the repository's target, and refuses one whose bytes were changed.
tuf_key=$work/keys/tuf.pem
tuf_tree=$server/tuf-tree
tuf_publish() { BRENMOOR_SIGN_PASSWORD= "$publish" "$@" "$tuf_tree" >/dev/null; }
BRENMOOR_SIGN_PASSWORD= "$publish" --new-tuf-key "$tuf_key" >/dev/null
tuf_roles=()
for role in root targets snapshot timestamp; do tuf_roles+=("--$role-key" "$tuf_key.pub"); done
tuf_publish --tuf-init "${tuf_roles[@]}"
tuf_publish --root-sign --key "$tuf_key"
tuf_publish --root-publish --key "$tuf_key"
tuf_publish --build-version "1.0" --key "$tuf_key" "$v1"
game=$work/game-tuf trusted= BRENMOOR_TUF_ROOT=$tuf_tree/tuf/1.root.json run_update "$url/tuf-tree"
check "a launcher with a TUF root installs the build its repository lists" \
  eval 'test "$rc" -eq 0 -a "$out" = "1.0" && same_as_build "$v1" "$work/game-tuf"'
check "its log names the trust mode" log_has 'trust mode TUF \(root version 1 from BRENMOOR_TUF_ROOT\)'
check "its trusted metadata stays in the client folder" test -f "$work/game-tuf/.brenmoor-tuf/timestamp.json"
tuf_publish --build-version "2.0" --key "$tuf_key" "$v2"
sed -i 's/"version":"2.0"/"version":"2.1"/' "$tuf_tree"/targets/v1/$platform/*.manifest.json
game=$work/game-tuf trusted= BRENMOOR_TUF_ROOT=$tuf_tree/tuf/1.root.json run_update "$url/tuf-tree"
check "a target whose bytes changed is refused and the build stays" \
  eval 'test "$rc" -eq 1 && same_as_build "$v1" "$work/game-tuf" &&
    last_error_line | grep -q "^Metadatos de confianza inválidos: target v1/$platform/manifest.json"'

# A server without a manifest for this platform.
game=$work/game-none run_update "$url/nowhere"
check "a missing manifest fails with status 1 and prints no version" test "$rc" -eq 1 -a -z "$out"
check "a missing manifest is explained on the line before the technical one" \
  test "$(tail -n 2 "$work/stderr" | head -n 1)" = \
  "El servidor de actualizaciones respondió con el error 404. Vuelve a intentarlo más tarde." \
  -a "$(last_error_line)" = "HTTP status 404 for $url/nowhere/v1/$platform/manifest.json"
check "the log holds the failure" eval 'log_has "run failed: .*404" && log_has "exit 1$"'

# A server that cannot be reached: the log lists the retry before the failure.
closed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
game=$work/game-none BRENMOOR_RETRIES=1 run_update "http://127.0.0.1:$closed_port"
check "the log lists a retry with its URL and then the failure" \
  eval 'test "$rc" -eq 1 && log_has "retry 1 of 1 after: .*\\(waiting [0-9.]+ s\\) for http://127.0.0.1:$closed_port/v1/$platform/manifest.json$" && log_has "run failed: "'
check "the error stream shows the retry on a line of its own" \
  grep -qE "^retry 1 of 1 in [0-9.]+ s after: .* \\(http://127.0.0.1:$closed_port/v1/$platform/manifest.json\\)$" "$work/stderr"
game=$work/game-none BRENMOOR_RETRIES=1 run_update "http://127.0.0.1:$closed_port" --json
json_lines=$out
check "--json shows the retry and a failed outcome, and nothing on the error stream" \
  eval 'test "$rc" -eq 1 -a ! -s "$work/stderr"'
check "--json gives the retry the window's detail and ends with the failure" \
  json_check '[l["retry"] for l in lines if l["type"] == "retry"] == [1] and
    [l for l in lines if l["type"] == "retry"][0]["detail"].startswith("No se puede conectar") and
    lines[-1]["end"] == "failed" and lines[-1]["exit"] == 1 and bool(lines[-1]["error"])'

# Server text reaches the terminal escaped: a version with an escape sequence in it.
"$publish" --build-version "shady" "$v1" "$server/shady" >/dev/null
sed -i 's/"version":"shady"/"version":"4.0\\u001b[2J"/' "$server/shady/v1/$platform/manifest.json"
game=$work/game-shady trusted= run_update "$url/shady"
check "a version's control characters are shown escaped" \
  eval 'grep -qF "4.0\\x1b[2J" <<<"$out$(cat "$work/stderr")" && ! grep -q $'"'"'\x1b'"'"' <<<"$out$(cat "$work/stderr")"'

# A log folder that cannot be written fails nothing.
if ! skipped_under_wine "the unwritable log: Wine sets LOCALAPPDATA itself"; then
  : >"$work/state-file"
  game=$v1 XDG_STATE_HOME=$work/state-file run_update ""
  check "a log that cannot be written fails no run" test "$rc" -eq 0 -a "$out" = "Local"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
