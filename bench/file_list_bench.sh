#!/bin/sh
# Runs file_list_bench under Xvfb: a folder of ENTRIES entries, already
# listed, shown in the file list in each of STYLES (view styles as
# "ListStyle" stores them: 1 details, 3 list, 2 small icons, 0 large icons),
# then sorted by size, date and name, and once more in details with every
# file of an extension of its own. Each run reports the time until the
# list was filled and drawn, each sort's time until drawn (beside std::sort
# of the plain texts), and the longest gap between the ticks of a 5 ms timer
# on the UI thread meanwhile.
# Targets: shown within 1 s, each sort within 300 ms, no gap of 100 ms or
# more. Builds the program first; exits non-zero when a run missed a target.
#
#   bench/file_list_bench.sh [BUILD_DIR] [RUNS] [ENTRIES] [STYLES]
#
# BUILD_DIR defaults to build/ in the source tree (configured as Release when
# new); RUNS defaults to 3, ENTRIES to 100000, STYLES to "1 3 2 0" (each run
# measures every style in turn, side by side).
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SRC/build}
RUNS=${2:-3}
ENTRIES=${3:-100000}
STYLES=${4:-1 3 2 0}

command -v xvfb-run >/dev/null || { echo "xvfb-run is needed (Debian package xvfb)" >&2; exit 1; }

[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release
if ! cmake --build "$BUILD" --target help | grep -q '^file_list_bench:'; then
    echo "$BUILD does not build file_list_bench (no wxWidgets, or a sanitizer build?)" >&2
    exit 1
fi
cmake --build "$BUILD" --target file_list_bench
echo "build: $(grep '^CMAKE_BUILD_TYPE:' "$BUILD/CMakeCache.txt" | cut -d= -f2)"

status=0
run=1
while [ "$run" -le "$RUNS" ]; do
    echo "run $run of $RUNS"
    for style in $STYLES; do
        xvfb-run -a -s '-screen 0 1600x1200x24' "$BUILD/bench/file_list_bench" "$ENTRIES" "$style" || status=1
    done
    xvfb-run -a -s '-screen 0 1600x1200x24' "$BUILD/bench/file_list_bench" "$ENTRIES" 1 distinct || status=1
    run=$((run + 1))
done
exit $status
