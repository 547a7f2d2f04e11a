#!/bin/sh
# Runs log_pane_bench under Xvfb: the main window's FTP log flooded by
# THREADS threads pushing LINES log lines (40 to 80 characters) as fast as
# they can. Each run reports how long the pushes took, when the pane showed
# the last line, and the longest gap between the ticks of a 5 ms timer on the
# UI thread during the flood beside the same timer with the window idle.
# Targets: the last line shown within 1 s, no gap of 50 ms or more. Builds
# the program first; exits non-zero when a run missed a target.
#
#   bench/log_pane_bench.sh [BUILD_DIR] [RUNS] [THREADS] [LINES]
#
# BUILD_DIR defaults to build/ in the source tree (configured as Release when
# new); RUNS defaults to 3, THREADS to 4, LINES to 100000.
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SRC/build}
RUNS=${2:-3}
THREADS=${3:-4}
LINES=${4:-100000}

command -v xvfb-run >/dev/null || { echo "xvfb-run is needed (Debian package xvfb)" >&2; exit 1; }

[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release
if ! cmake --build "$BUILD" --target help | grep -q '^log_pane_bench:'; then
    echo "$BUILD does not build log_pane_bench (no wxWidgets, or a sanitizer build?)" >&2
    exit 1
fi
cmake --build "$BUILD" --target log_pane_bench
echo "build: $(grep '^CMAKE_BUILD_TYPE:' "$BUILD/CMakeCache.txt" | cut -d= -f2)"

status=0
run=1
while [ "$run" -le "$RUNS" ]; do
    echo "run $run of $RUNS"
    xvfb-run -a -s '-screen 0 1600x1200x24' "$BUILD/bench/log_pane_bench" "$THREADS" "$LINES" || status=1
    run=$((run + 1))
done
exit $status
