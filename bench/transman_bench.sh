#!/bin/sh
# Runs many background downloads (10000 small files from pyftpdlib over
# loopback by default) with the Transfer Manager open and without it, side
# by side under one Xvfb; reports the time until the window's list was drawn,
# the longest gap between the ticks of a 5 ms timer on the UI thread while
# the jobs ran, the refreshes per second, and the CPU the window costs beside
# the runs without it. Targets: shown within 300 ms, no gap of 50 ms or
# more, at most about 10 refreshes a second. Builds the program first; exits
# non-zero when a target was missed.
#
#   bench/transman_bench.sh [BUILD_DIR] [-- options of transman_bench.py]
#
# BUILD_DIR defaults to build/ in the source tree (configured as Release when
# new). Options: --jobs N, --file-bytes N, --workers N, --runs N, --dir FOLDER.
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SRC/build}
[ $# -gt 0 ] && shift
[ "${1:-}" = "--" ] && shift

command -v xvfb-run >/dev/null || { echo "xvfb-run is needed (Debian package xvfb)" >&2; exit 1; }

[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release
if ! cmake --build "$BUILD" --target help | grep -q '^transman_bench:'; then
    echo "$BUILD does not build transman_bench (no wxWidgets, or a sanitizer build?)" >&2
    exit 1
fi
cmake --build "$BUILD" --target transman_bench
echo "build: $(grep '^CMAKE_BUILD_TYPE:' "$BUILD/CMakeCache.txt" | cut -d= -f2)"
exec xvfb-run -a -s '-screen 0 1600x1200x24' /usr/bin/python3 "$SRC/bench/transman_bench.py" \
    --bench "$BUILD/bench/transman_bench" "$@"
