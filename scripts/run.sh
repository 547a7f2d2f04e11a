#!/usr/bin/env bash
# Builds Corvane and opens it on a demo FTP site, on a fresh Debian 12
# machine too: installs the Debian packages that are missing, builds kivo,
# serves a freshly made sample site on 127.0.0.1 and starts kivo on it with
# a private settings store, so the user's own settings are never touched.
# When the window closes (or on Ctrl-C) the server is stopped and the
# private folder removed.
#
#   bash scripts/run.sh [BUILD_DIR]           (default: build)
#
# Environment:
#   CORVANE_CMAKE_ARGS, CORVANE_NO_INSTALL    as for scripts/test.sh
#   CORVANE_DEMO_XVFB=1  run kivo under Xvfb for CORVANE_DEMO_SECONDS
#                        (default 10) and then end it: a smoke test
set -euo pipefail

# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
BUILD="${1:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
XVFB="${CORVANE_DEMO_XVFB:-0}"
SECONDS_UNDER_XVFB="${CORVANE_DEMO_SECONDS:-10}"

if [ "$XVFB" != 1 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: kivo needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
    echo "        Run it in a desktop session, or with CORVANE_DEMO_XVFB=1 for a short run under Xvfb." >&2
    exit 1
fi

install_packages
configure
say "building kivo corvane_demo_profile (-j$JOBS)"
cmake --build "$BUILD" -j "$JOBS" --target kivo corvane_demo_profile

DEMO="$(mktemp -d "${TMPDIR:-/tmp}/corvane-demo.XXXXXX")"
SERVER_PID=""

# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
    if [ -n "$SERVER_PID" ]; then
        kill "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
    fi
    rm -rf "$DEMO"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Everything kivo keeps goes into the demo folder: the registry store, the
# folder cache ($XDG_DATA_HOME/corvane) and the temporary folder
# ($XDG_RUNTIME_DIR/kivo). The display and the session bus stay reachable
# at their old places.
mkdir -m 700 "$DEMO/data" "$DEMO/run"
export CORVANE_REGISTRY="$DEMO/registry.db"
export XDG_DATA_HOME="$DEMO/data"
if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    case "${WAYLAND_DISPLAY:-}" in
        "" | /*) ;;
        *) export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ;;
    esac
    if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ]; then
        export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
    fi
fi
export XDG_RUNTIME_DIR="$DEMO/run"
# Without a session bus GTK cannot store its settings and says so on every
# file dialog; keep them in memory then.
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || export GSETTINGS_BACKEND=memory

say "starting the demo site"
/usr/bin/python3 "$ROOT/demo/demo_site.py" --root "$DEMO/site" --port-file "$DEMO/port" &
SERVER_PID=$!
for _ in $(seq 100); do
    [ -s "$DEMO/port" ] && break
    kill -0 "$SERVER_PID" 2>/dev/null || { echo "run.sh: the demo site did not start" >&2; exit 1; }
    sleep 0.1
done
[ -s "$DEMO/port" ] || { echo "run.sh: the demo site did not report its port" >&2; exit 1; }
PORT="$(cat "$DEMO/port")"
echo "demo site: ftp://127.0.0.1:$PORT/ (anonymous)"

"$BUILD/demo/corvane_demo_profile" "$PORT"

status=0
if [ "$XVFB" = 1 ]; then
    say "running kivo under Xvfb for $SECONDS_UNDER_XVFB s"
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
        timeout "$SECONDS_UNDER_XVFB" "$BUILD/app/kivo" "//Corvane Demo" || status=$?
    if [ "$status" = 124 ]; then
        echo "kivo ran for $SECONDS_UNDER_XVFB s and was ended"
        status=0
    fi
else
    say "running kivo (close its window to end the demo)"
    "$BUILD/app/kivo" "//Corvane Demo" || status=$?
fi
[ "$status" = 0 ] || echo "kivo ended with status $status" >&2
exit "$status"
