#!/usr/bin/env bash
# The launcher window on a virtual display, in local mode against a client folder whose
# client records how it was started: title, size and place of the window, its octagon
# shape, the page reaching "ready" (Play turns red and works), the client started by Play,
# a close while the client runs (hidden, the client left alone, exit 0 when it ends).
# Then offline play: a client installed from a server that has gone away since, or that
# never answers, is still ready to play, unless one of its files is missing. On screens too small for it (a
# doubled scale; 1280 x 720) the window and its page shrink together to fit.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${BRENMOOR_BUILD_DIR:-$here/../../build}
launcher=$build/brenmoor-launcher
shots=$build/gui-screenshots

title="Brenmoor Garden Launcher"
root_colour=FF00FF   # magenta: nothing on the page is this colour
screen_w=1280
screen_h=1024
win_w=1060
win_h=740
# Window-relative middle of the Play button in the page's layout.
play_x=561
play_y=308
# Window-relative places in the update block of a failed run: a point on the first line of
# the detail, and the box of the "Reintentar" link.
detail_x=400
detail_y=390
retry_box=71x17+473+434
wait_limit=60   # tries, half a second apart

# shellcheck source=../support/checks.bash
source "$here/../support/checks.bash"

# wait_for COMMAND...: retries every half second, up to wait_limit tries.
wait_for() {
    local i
    for ((i = 0; i < wait_limit; i++)); do
        "$@" && return 0
        sleep 0.5
    done
    return 1
}

if [ ! -x "$launcher" ]; then
    echo "launcher_gui: $launcher is not built"
    echo "0 passed, 1 failed"
    exit 1
fi

source "$here/../e2e/nginx_server.bash"
work=$(mktemp -d)
chmod 755 "$work"  # nginx may serve as another user
xvfb_pid=
launcher_pid=
cleanup() {
    touch "$work/game/release" "$work/offline/game/release" 2>/dev/null
    stop_nginx
    [ -n "${black_hole_pid:-}" ] && kill "$black_hole_pid" 2>/dev/null
    [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null && wait "$launcher_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A client that records its arguments and working folder, then stays until released.
game=$work/game
mkdir -p "$game/Tandril_Data"
: >"$game/UnityPlayer.so"
cat >"$game/Tandril.x86_64" <<'EOF'
#!/bin/sh
printf '%s|%s\n' "$#" "$PWD" >started.tmp && mv started.tmp started
i=0
while [ ! -e release ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
EOF
chmod +x "$game/Tandril.x86_64"

# Without a display there is no window: a fatal stop with its message.
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_RUNTIME_DIR="$work/run" GDK_BACKEND=x11 \
    "$launcher" >/dev/null 2>"$work/no-display.err"
no_display_status=$?
check "without a display it stops with \"failed to create launcher window\"" \
    grep -q "^failed to create launcher window: " "$work/no-display.err"
check "without a display it exits with a failure status" [ "$no_display_status" -ne 0 ]

start_display() {  # start_display WIDTH HEIGHT: a virtual screen with the root colour
    # -noreset keeps the root colour when the last client of the moment disconnects.
    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 "$1x$2x24" -nolisten tcp -noreset \
        3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    display_ready() { [ -s "$work/display" ]; }
    if ! wait_for display_ready; then
        cat "$work/xvfb.log"
        return 1
    fi
    DISPLAY=":$(head -n1 "$work/display")"
    export DISPLAY
    python3 "$here/x11_control.py" root-colour "$root_colour"
}
stop_display() {
    kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
}
unset WAYLAND_DISPLAY
if ! start_display $screen_w $screen_h; then
    echo "0 passed, 1 failed"
    exit 1
fi

mkdir -p "$work/home" "$work/data" "$work/run"
chmod 700 "$work/run"
start_launcher() {  # start_launcher [VAR=VALUE...]: sets launcher_pid
    env HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" GDK_BACKEND=x11 \
        WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 \
        BRENMOOR_UPDATE_URL=" " BRENMOOR_GAME_DIR="$game" "$@" \
        "$launcher" >>"$work/stdout" 2>>"$work/stderr" &
    launcher_pid=$!
}
ended() {  # gone, or a zombie waiting for its status
    local state
    state=$(sed 's/.*) //' "/proc/$launcher_pid/stat" 2>/dev/null | cut -d' ' -f1)
    [ -z "$state" ] || [ "$state" = Z ]
}
running() { ! ended; }
status=
reap() {  # collects the ended launcher's exit status into status
    status=0
    wait "$launcher_pid" || status=$?
    launcher_pid=
}

window=
win_x=0
win_y=0
find_window() {
    window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n1)
    [ -n "$window" ]
}
geometry() { xwininfo -id "$window" | sed -n "s/^ *$1: *//p"; }
place_window() {  # place_window WIDTH HEIGHT X Y: checks the window's size and place
    win_x=$(geometry "Absolute upper-left X")
    win_y=$(geometry "Absolute upper-left Y")
    check "it is $1 x $2" [ "$(geometry Width)x$(geometry Height)" = "$1x$2" ]
    check "it is placed at $3,$4" [ "$win_x,$win_y" = "$3,$4" ]
}

start_launcher
check "a window titled \"$title\" appears" wait_for find_window
[ -n "$window" ] && place_window $win_w $win_h $(((screen_w - win_w) / 2)) $(((screen_h - win_h) / 2))

# The desktop entry finds its window by class, and the window carries its icon.
wm_class=$(grep -m1 '^StartupWMClass=' "$here/../../packaging/brenmoor-launcher.desktop" | cut -d= -f2)
check "the window's class is the desktop entry's StartupWMClass ($wm_class)" \
    eval '[ -n "$wm_class" ] && xprop -id "$window" WM_CLASS | grep -qF "= \"$wm_class\", \"$wm_class\""'
# xprop stops reading a property after 16 KiB unless told to read more.
icons=$(xprop -len 1000000 -id "$window" _NET_WM_ICON 2>/dev/null | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
check "the window sets its icon in every size" \
    [ "$icons" = "Icon (16 x 16) Icon (32 x 32) Icon (48 x 48) Icon (64 x 64) Icon (128 x 128) Icon (256 x 256) " ]

# A second launcher brings the first forward and opens no window of its own. Without a
# window manager "out of sight" is an unmapped window: the first must map it again.
viewable() { xwininfo -id "$window" 2>/dev/null | grep -q "IsViewable"; }
xdotool windowunmap "$window"
first_pid=$launcher_pid
start_launcher
check "a second launcher ends at once" wait_for ended
reap
check "... with status 0" [ "$status" = 0 ]
check "... saying that the first one runs" grep -q "already running" "$work/stderr"
check "... and the first launcher's window comes back" wait_for viewable
check "... still the only launcher window" \
    [ "$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | wc -l)" = 1 ]
launcher_pid=$first_pid
check "the first launcher still runs" running

shot=$work/screen.png
pixel() {  # pixel X Y: the screenshot's colour there as RRGGBB
    convert "$shot" -format "%[hex:u.p{$1,$2}]" info: 2>/dev/null | cut -c1-6
}
red_at() {  # red_at X Y: the window-relative pixel is red on a new screenshot
    import -window root "$shot" 2>/dev/null || return 1
    local p
    p=$(pixel $((win_x + $1)) $((win_y + $2)))
    [ -n "$p" ] && [ $((16#${p:0:2})) -ge 160 ] && [ $((16#${p:2:2})) -lt 96 ]
}
play_is_red() { red_at $play_x $play_y; }  # the enabled Play button is red; disabled grey
check "the page becomes ready: Play is enabled" wait_for play_is_red
mkdir -p "$shots" && cp "$shot" "$shots/launcher_ready.png"

# The corners are cut 22 pixels deep: the screen shows through at the very corners and
# a few pixels in along the diagonal; just inside it the window paints.
outside=("0 0" "$((win_w - 1)) 0" "0 $((win_h - 1))" "$((win_w - 1)) $((win_h - 1))"
    "10 10" "$((win_w - 11)) 10" "10 $((win_h - 11))" "$((win_w - 11)) $((win_h - 11))")
inside=("24 1" "1 24" "$((win_w - 25)) 1" "1 $((win_h - 25))" "13 13" "$((win_w - 14)) 13"
    "13 $((win_h - 14))" "$((win_w - 14)) $((win_h - 14))" "$((win_w / 2)) 0")
shows_root() { [ "$(pixel $((win_x + $1)) $((win_y + $2)))" = "$root_colour" ]; }
all_show() {  # all_show root|window "X Y"...: window-relative pixels
    local want=$1 p
    shift
    for p in "$@"; do
        # shellcheck disable=SC2086
        if shows_root $p; then [ "$want" = root ]; else [ "$want" = window ]; fi || {
            echo "     pixel $p does not show the $want"
            return 1
        }
    done
}
check "the cut corners show the screen behind" all_show root "${outside[@]}"
check "just inside the cuts the window paints" all_show window "${inside[@]}"
check "the screen around the window keeps its colour" all_show root "-1 $((win_h / 2))"

# Pressing on the title bar and moving the pointer moves the window with it.
drag_x=480   # an empty stretch of the title bar
drag_y=27
xdotool mousemove $((win_x + drag_x)) $((win_y + drag_y)) mousedown 1 sleep 0.3 \
    mousemove $((win_x + drag_x + 50)) $((win_y + drag_y + 30)) sleep 0.3 \
    mousemove $((win_x + drag_x + 100)) $((win_y + drag_y + 60)) sleep 0.3 mouseup 1
moved() {
    [ "$(geometry "Absolute upper-left X"),$(geometry "Absolute upper-left Y")" = \
        "$((win_x + 100)),$((win_y + 60))" ]
}
check "dragging the title bar moves the window" wait_for moved
win_x=$(geometry "Absolute upper-left X")
win_y=$(geometry "Absolute upper-left Y")

xdotool mousemove $((win_x + play_x)) $((win_y + play_y)) click 1
started() { [ -s "$game/started" ]; }
check "Play starts the client" wait_for started
check "the client gets no arguments and its folder as working directory" \
    [ "$(cat "$game/started" 2>/dev/null)" = "0|$(cd "$game" && pwd -P)" ]

# A close while the client runs hides the window and waits for the client.
python3 "$here/x11_control.py" close "$window"
hidden() { ! xwininfo -id "$window" 2>/dev/null | grep -q "IsViewable"; }
check "closing while the client runs hides the window" wait_for hidden
check "the launcher waits for the client" running
touch "$game/release"
check "the launcher ends when the client does" wait_for ended
reap
check "it exits with status 0" [ "$status" = 0 ]

# The support log, in the home folder's state folder, tells all of it from start to exit.
support_log=$work/home/.local/state/BrenmoorGarden/launcher.log
log_in_order() {  # PATTERN...: each extended regex matches a later line than the one before
    local from=1 pattern at
    for pattern in "$@"; do
        at=$(tail -n "+$from" "$support_log" 2>/dev/null | grep -nE -m1 -- "$pattern" | cut -d: -f1)
        [ -n "$at" ] || { echo "     no line matches $pattern"; return 1; }
        from=$((from + at))
    done
}
check "the support log follows the launcher from start to exit" log_in_order \
    "brenmoor-launcher\[[0-9]+\] start [0-9.]+ \(linux-x86_64\)$" \
    "settings: update URL none \(local mode\), client folder \"$game\"" \
    "state checking: Preparando cliente" "state ready: " "game started$" \
    "state running: Tandril está abierto" "game exited: exit code 0$" "exit 0$"

# Offline play. The client is installed with brenmoor-update from a published build, then
# the server goes away: its port is closed.
offline=$work/offline
mkdir -p "$offline/build/Tandril_Data"
cp "$game/Tandril.x86_64" "$game/UnityPlayer.so" "$offline/build/"
echo "level" >"$offline/build/Tandril_Data/level0"
"$build/brenmoor-publish" --build-version "7.1" "$offline/build" "$offline/server" >/dev/null
start_nginx "$offline/server" "$offline/nginx" >/dev/null
offline_url="http://127.0.0.1:$nginx_port/"
BRENMOOR_UPDATE_URL="$offline_url" BRENMOOR_GAME_DIR="$offline/game" "$build/brenmoor-update" \
    >/dev/null 2>&1
check "offline: the client is installed while the server is there" \
    [ -s "$offline/game/.brenmoor-installed.json" ]
stop_nginx

rc=0
BRENMOOR_UPDATE_URL="$offline_url" BRENMOOR_GAME_DIR="$offline/game" BRENMOOR_RETRIES=0 \
    "$build/brenmoor-update" >/dev/null 2>"$offline/update.err" || rc=$?
check "offline: brenmoor-update still fails, the error as its last line" \
    eval '[ "$rc" = 1 ] && tail -n1 "$offline/update.err" | grep -qi "connect"'

start_offline() {
    start_launcher BRENMOOR_UPDATE_URL="$offline_url" BRENMOOR_GAME_DIR="$offline/game" \
        BRENMOOR_RETRIES=0
    find_window_placed() { find_window && win_x=$(geometry "Absolute upper-left X") &&
        win_y=$(geometry "Absolute upper-left Y"); }
    wait_for find_window_placed
}
close_offline() {
    python3 "$here/x11_control.py" close "$window"
    wait_for ended
    reap
}
# A triple click selects the detail, which X then offers as its primary selection.
offline_detail() {
    xdotool mousemove $((win_x + detail_x)) $((win_y + detail_y)) click --repeat 3 --delay 80 1
    xclip -o -selection primary 2>/dev/null
}
says_offline() { offline_detail | grep -qF "Sin conexión: puedes jugar la versión instalada"; }
says_unreachable() { offline_detail | grep -qF "No se puede conectar con el servidor"; }
start_offline
check "offline: with the installed build in place, Play is enabled" wait_for play_is_red
cp "$shot" "$shots/launcher_offline.png"
check "offline: the detail says that the installed version can be played" wait_for says_offline
xdotool mousemove $((win_x + play_x)) $((win_y + play_y)) click 1
offline_started() { [ -s "$offline/game/started" ]; }
check "offline: Play starts the installed build" wait_for offline_started
touch "$offline/game/release"
close_offline

# A server that takes connections and never answers, at the default settings: Play comes
# within 15 s of the start (the check's first attempt gives up after 10 s, and the retry
# offers the intact build meanwhile), and the game within 5 s of the click.
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(64)
print(s.getsockname()[1], flush=True)
time.sleep(3600)' >"$offline/black_hole.port" &
black_hole_pid=$!
wait_for test -s "$offline/black_hole.port"
rm -f "$offline/game/started" "$offline/game/release"
milliseconds_since() { echo $((($(date +%s%N) - $1) / 1000000)); }
since=$(date +%s%N)
start_launcher BRENMOOR_UPDATE_URL="http://127.0.0.1:$(cat "$offline/black_hole.port")/" \
    BRENMOOR_GAME_DIR="$offline/game"
wait_for find_window_placed
check "black hole: Play is enabled within 15 s of the start" \
    eval 'wait_for play_is_red && [ "$(milliseconds_since "$since")" -le 15000 ]'
since=$(date +%s%N)
xdotool mousemove $((win_x + play_x)) $((win_y + play_y)) click 1
check "black hole: Play starts the installed build within 5 s" \
    eval 'wait_for offline_started && [ "$(milliseconds_since "$since")" -le 5000 ]' 
touch "$offline/game/release"
close_offline
kill "$black_hole_pid" 2>/dev/null
wait "$black_hole_pid" 2>/dev/null
black_hole_pid=

rm "$offline/game/Tandril_Data/level0"
start_offline
page_painted() {  # the page's light metal frame along the top edge
    import -window root "$shot" 2>/dev/null || return 1
    local p
    p=$(pixel $((win_x + 60)) $((win_y + 3)))
    [ -n "$p" ] && [ $((16#${p:0:2})) -ge 160 ] && [ $((16#${p:2:2})) -ge 160 ]
}
wait_for page_painted
check "offline: with a file of the build missing, the run fails as unreachable" \
    wait_for says_unreachable
check "offline: with a file of the build missing, Play stays disabled" eval '! play_is_red'
close_offline

# At a doubled scale the screen is 640 x 512 logical pixels: the window shrinks to its least,
# 0.7 of its size, 742 x 518 (1484 x 1036 pixels), still too tall for the screen, so it starts
# at the screen's corner; the cut is 15 logical pixels (22 x 0.7), 30 on the screen.
start_launcher GDK_SCALE=2
check "at scale 2 the window appears" wait_for find_window
if [ -n "$window" ]; then
    place_window 1484 1036 0 0
    frame_drawn() {  # the page's light metal frame along the top edge
        import -window root "$shot" 2>/dev/null || return 1
        local p
        p=$(pixel 60 3)
        [ -n "$p" ] && [ $((16#${p:0:2})) -ge 160 ] && [ $((16#${p:2:2})) -ge 160 ]
    }
    check "at scale 2 the page paints" wait_for frame_drawn
    cp "$shot" "$shots/launcher_scale2.png"
    check "at scale 2 the cut corner shows the screen behind" \
        all_show root "0 0" "12 12" "27 0" "0 27"
    check "at scale 2 just inside the cut the window paints" \
        all_show window "32 1" "1 32" "16 16" "30 0"
    python3 "$here/x11_control.py" close "$window"
    check "at scale 2 the window closes" wait_for ended
    reap
    check "at scale 2 it exits with status 0" [ "$status" = 0 ]
fi

# With the server's port closed the first run fails: the page says what happened and what to
# do, with the technical text after it, and offers "Reintentar".
closed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Without retries the failure shows at once rather than after the backoff.
start_launcher BRENMOOR_UPDATE_URL="http://127.0.0.1:$closed_port/" BRENMOOR_GAME_DIR="$work/unreachable" \
    BRENMOOR_RETRIES=0
check "against a closed port the window appears" wait_for find_window
if [ -n "$window" ]; then
    win_x=$(geometry "Absolute upper-left X")
    win_y=$(geometry "Absolute upper-left Y")
    retry_shown() {  # the red "Reintentar" link is painted in its box
        import -window root "$shot" 2>/dev/null || return 1
        local w h x y
        IFS='x+' read -r w h x y <<<"$retry_box"
        [ "$(convert "$shot" -crop "${w}x${h}+$((win_x + x))+$((win_y + y))" +repage \
            -fx '(r > 0.6 && g < 0.4)' -format '%[fx:maxima]' info: 2>/dev/null)" = 1 ]
    }
    check "against a closed port the page offers Reintentar" wait_for retry_shown
    cp "$shot" "$shots/launcher_unreachable.png"
    # A triple click selects the detail, which X then offers as its primary selection.
    xdotool mousemove $((win_x + detail_x)) $((win_y + detail_y)) click --repeat 3 --delay 80 1
    shown_detail() { xclip -o -selection primary 2>/dev/null; }
    says_what_to_do() {
        shown_detail | grep -qF "No se puede conectar con el servidor de actualizaciones. Comprueba tu conexión a Internet y vuelve a intentarlo. (" &&
            shown_detail | grep -qF "127.0.0.1 port $closed_port"
    }
    check "against a closed port the detail gives the advice, then the technical text" \
        wait_for says_what_to_do
    python3 "$here/x11_control.py" close "$window"
    check "after the failed run the window closes" wait_for ended
    reap
fi

# On a 1280 x 720 screen the window does not fit: it and its page shrink together by 720/740,
# to 1031 x 720 with a 21-pixel cut, and the whole octagon, footer included, is on the screen.
stop_display
small_w=1280
small_h=720
fitted() { echo $((($1 * small_h + win_h / 2) / win_h)); }  # a full-size length, shrunk
window=
if start_display $small_w $small_h; then
    start_launcher
    check "on a 1280 x 720 screen the window appears" wait_for find_window
else
    check "a 1280 x 720 screen starts" false
fi
if [ -n "$window" ]; then
    fit_w=$(fitted $win_w)
    fit_h=$(fitted $win_h)
    place_window "$fit_w" "$fit_h" $(((small_w - fit_w) / 2)) 0
    on_screen() {
        [ "$win_x" -ge 0 ] && [ "$win_y" -ge 0 ] && [ $((win_x + fit_w)) -le $small_w ] &&
            [ $((win_y + fit_h)) -le $small_h ]
    }
    check "on a 1280 x 720 screen the whole window lies on the screen" on_screen
    check "on a 1280 x 720 screen the page becomes ready" \
        wait_for red_at "$(fitted $play_x)" "$(fitted $play_y)"
    cp "$shot" "$shots/launcher_1280x720.png"
    check "on a 1280 x 720 screen the 21-pixel cut corners show the screen behind" \
        all_show root "0 0" "$((fit_w - 1)) 0" "0 $((fit_h - 1))" "$((fit_w - 1)) $((fit_h - 1))" \
        "9 9" "$((fit_w - 10)) 9" "9 $((fit_h - 10))" "$((fit_w - 10)) $((fit_h - 10))"
    check "on a 1280 x 720 screen the window paints to all its edges" \
        all_show window "21 1" "1 21" "12 12" "$((fit_w - 13)) $((fit_h - 13))" \
        "$((fit_w / 2)) $((fit_h - 1))" "$((fit_w - 1)) $((fit_h / 2))"
    # The tassel's cord, 4 pixels wide around x 255 at full size, hangs where the shrunk page
    # puts it; a page left at full size would hang it 7 pixels further right.
    tassel_x=255
    check "on a 1280 x 720 screen the page is shrunk with the window" \
        eval 'red_at "$(fitted $tassel_x)" 20 && ! red_at $tassel_x 20'
    selected_at() {  # selected_at X Y TEXT: a triple click there selects a line with TEXT
        xdotool mousemove $((win_x + $1)) $((win_y + $2)) click --repeat 3 --delay 80 1
        xclip -o -selection primary 2>/dev/null | grep -qF "$3"
    }
    # The footer's banner title and, below the footer, the legal line along the bottom edge.
    check "on a 1280 x 720 screen the footer shows" \
        wait_for selected_at "$(fitted 872)" "$(fitted 612)" "Nos vemos dentro"
    check "on a 1280 x 720 screen the line below the footer shows" \
        wait_for selected_at "$(fitted 104)" "$(fitted 718)" "Brenmoor Garden · Tandril"
    python3 "$here/x11_control.py" close "$window"
    check "on a 1280 x 720 screen the window closes" wait_for ended
    reap
fi

if [ "$failed" -gt 0 ]; then
    echo "-- launcher stderr"
    cat "$work/stderr"
    echo "-- screenshot: $shots/launcher_ready.png"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
