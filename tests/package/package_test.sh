#!/usr/bin/env bash
# The Debian package: built with CPack from the build folder, its contents listed, installed
# on this machine, the installed programs and desktop entry tried, and removed again.
# Needs root (or sudo); runs of this script on one machine wait for each other.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BRENMOOR_BUILD_DIR:-$here/../../build}
package=brenmoor-launcher

# shellcheck source=../support/checks.bash
source "$here/../support/checks.bash"

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
apt_wait=(-o DPkg::Lock::Timeout=300)

# One install at a time on this machine: another run's removal must not pull the package
# from under this one.
exec 9>/tmp/brenmoor-package-test.lock
flock 9

work=$(mktemp -d)
installed=
cleanup() {
    if [ -n "$installed" ]; then
        DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get remove -y -qq --purge \
            "${apt_wait[@]}" "$package" >/dev/null 2>&1
    fi
    rm -rf "$work"
}
trap cleanup EXIT

rm -f "$build"/${package}_*.deb
if ! (cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1); then
    cat "$work/cpack.log"
    echo "0 passed, 1 failed"
    exit 1
fi
deb=$(ls "$build"/${package}_*.deb)
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/contents"

contains() {  # contains PATH...: the package holds every path
    local path
    for path in "$@"; do
        grep -qxF "$path" "$work/contents" || { echo "     missing $path"; return 1; }
    done
}
check "the package holds the four programs" contains \
    /usr/bin/brenmoor-launcher /usr/bin/brenmoor-update /usr/bin/brenmoor-publish /usr/bin/brenmoor-trust
check "the package holds the desktop entry and the AppStream metadata" contains \
    /usr/share/applications/brenmoor-launcher.desktop \
    /usr/share/metainfo/org.brenmoorgarden.Launcher.metainfo.xml
check "the package holds the icon as SVG and PNG" contains \
    /usr/share/icons/hicolor/scalable/apps/brenmoor-launcher.svg \
    /usr/share/icons/hicolor/48x48/apps/brenmoor-launcher.png \
    /usr/share/icons/hicolor/256x256/apps/brenmoor-launcher.png
check "the package holds the three manual pages" contains \
    /usr/share/man/man1/brenmoor-update.1.gz /usr/share/man/man1/brenmoor-publish.1.gz \
    /usr/share/man/man1/brenmoor-trust.1.gz
check "the package depends on the libraries the programs link" \
    eval 'dpkg-deb -f "$deb" Depends | grep -q "libwebkit2gtk-4.1-0" '

if DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${apt_wait[@]}" "$deb" >"$work/install.log" 2>&1; then
    installed=yes
fi
check "the package installs" [ -n "$installed" ] || cat "$work/install.log"

version_line=$(/usr/bin/brenmoor-update --version 2>&1)
check "the installed brenmoor-update --version names its version and platform" \
    [ "$version_line" = "brenmoor-update $(dpkg-deb -f "$deb" Version) (linux-x86_64)" ]
check "the installed brenmoor-publish --help prints its usage" \
    eval '/usr/bin/brenmoor-publish --help >"$work/publish-help" && grep -q "^usage: brenmoor-publish" "$work/publish-help"'
check "the installed desktop entry is valid" \
    desktop-file-validate /usr/share/applications/brenmoor-launcher.desktop
check "the desktop entry names the window's class" \
    grep -qx "StartupWMClass=brenmoor-launcher" /usr/share/applications/brenmoor-launcher.desktop
check "the installed AppStream metadata is valid" \
    eval 'appstreamcli validate --no-net /usr/share/metainfo/org.brenmoorgarden.Launcher.metainfo.xml >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log"; false; }'
check "the manual page of brenmoor-update opens" \
    eval 'man -P cat brenmoor-update 2>/dev/null | grep -q "EXIT STATUS"'

if [ -n "$installed" ]; then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get remove -y -qq --purge \
        "${apt_wait[@]}" "$package" >/dev/null 2>&1 && installed=
fi
check "the package removes cleanly" eval '[ -z "$installed" ] && [ ! -e /usr/bin/brenmoor-update ] &&
    [ ! -e /usr/share/applications/brenmoor-launcher.desktop ]'

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
