#!/bin/sh
# Runs file_list_bench under Xvfb: a folder of ENTRIES entries, already
# listed, shown in the file list in each of STYLES (view styles as
# "ListStyle" stores them: 1 details, 3 list, 2 small icons, 0 large icons),
# then sorted by size, date and name, and once more in details with every
# file of an extension of its own. Each run reports the time until the
# list was filled and its rows painted, each sort's time until painted
# (beside std::sort of the plain texts), the longest gap between the ticks of
# a 5 ms timer on the UI thread meanwhile, and the heap the view holds per
# entry; then a table of every style side by side.
# Targets: shown within 500 ms, each sort within 300 ms, no gap of 100 ms or
# more, and no style holding more heap per entry than details (within 1%).
# Builds the program first; exits non-zero when a run missed a target.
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
out=$(mktemp)
one=$(mktemp)
trap 'rm -f "$out" "$one"' EXIT
while [ "$run" -le "$RUNS" ]; do
    echo "run $run of $RUNS"
    : >"$out"
    for style in $STYLES; do
        xvfb-run -a -s '-screen 0 1600x1200x24' "$BUILD/bench/file_list_bench" "$ENTRIES" "$style" >"$one" || status=1
        cat "$one"
        cat "$one" >>"$out"
    done
    xvfb-run -a -s '-screen 0 1600x1200x24' "$BUILD/bench/file_list_bench" "$ENTRIES" 1 distinct || status=1
    echo "run $run: $ENTRIES entries (ms until painted; heap in bytes an entry)"
    grep '^summary: ' "$out" | sed 's/^summary: //' | awk -F'|' '
        BEGIN { printf "  %-12s %8s %8s %8s %8s %8s %8s  %s\n", "style", "shown", "by size", "by date", "by name",
                "longest", "heap", "targets" }
        { printf "  %-12s %8s %8s %8s %8s %8s %8s  %s\n", $1, $2, $3, $4, $5, $6, $7, $8
          heap[$1] = $7; if ($8 != "met") missed = 1 }
        END { if ("details" in heap) for (s in heap) if (heap[s] > heap["details"] * 1.01 + 0.5) {
                  printf "  %s holds more heap an entry than details\n", s; missed = 1 }
              exit missed }' || status=1
    run=$((run + 1))
done
exit $status
