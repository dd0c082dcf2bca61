#!/usr/bin/env bash
# The password prompt of brenmoor-publish on a real pseudo-terminal: the password is not
# echoed, and the terminal has its echo back however the prompt ends, by a typed line, by
# Ctrl+C or by a termination request.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${BRENMOOR_BUILD_DIR:-$here/../../build}
publish=$bin/brenmoor-publish
[ -x "$publish" ] || { echo "missing $publish (build first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=../support/checks.bash
source "$here/../support/checks.bash"

# Starts brenmoor-publish --new-key on a new pseudo-terminal that is its controlling terminal,
# waits for the prompt with echo off, ends it as told (line, interrupt, terminate), and prints
# "<exit status> <echo on after>".
prompt() {  # HOW KEY_FILE
  unset BRENMOOR_SIGN_PASSWORD
  python3 - "$publish" "$1" "$2" <<'PY'
import os, pty, select, signal, subprocess, sys, termios, time
publish, how, key = sys.argv[1:]
master, slave = pty.openpty()
def controlling():
    # A shell's background job starts with Ctrl+C ignored, which a program keeps; a user's
    # terminal session does not.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    os.setsid()
    import fcntl
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
child = subprocess.Popen([publish, "--new-key", key], stdin=slave, stdout=slave, stderr=slave,
                         preexec_fn=controlling, close_fds=True)
shown = b""
def wait_for(prompt):
    # The prompt on the terminal, then its echo off: the program reads from then on.
    global shown
    deadline = time.time() + 30
    while time.time() < deadline and child.poll() is None:
        if prompt in shown and not termios.tcgetattr(slave)[3] & termios.ECHO:
            return True
        if select.select([master], [], [], 0.01)[0]:
            shown += os.read(master, 1024)
    return False
def echo_on():
    return bool(termios.tcgetattr(slave)[3] & termios.ECHO)
quiet = wait_for(b"Password: ")
if how == "line":
    os.write(master, b"secret\n")
    quiet = wait_for(b"Password (again): ") and quiet
    os.write(master, b"other\n")  # the confirmation differs: the command fails
elif how == "interrupt":
    os.write(master, b"\x03")  # Ctrl+C, as the terminal's driver turns it into SIGINT
else:
    child.send_signal(signal.SIGTERM)
try:
    status = child.wait(timeout=30)
except subprocess.TimeoutExpired:
    child.kill()
    print("still running; the terminal showed", shown, file=sys.stderr)
    status = "hung"
print(status, "quiet" if quiet else "echoed", "on" if echo_on() else "off")
PY
}

check "a typed line: no echo while typing, echo back after" \
  test "$(prompt line "$work/k1")" = "1 quiet on"
check "Ctrl+C: the terminal gets its echo back before the process ends" \
  test "$(prompt interrupt "$work/k2")" = "-2 quiet on"
check "a termination request: the same" \
  test "$(prompt terminate "$work/k3")" = "-15 quiet on"
check "no key file is left behind" test ! -e "$work/k1" -a ! -e "$work/k2" -a ! -e "$work/k3"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
