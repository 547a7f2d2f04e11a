#!/bin/sh
# Runs listing_parser_bench: the time and heap allocations per line of each
# pass, then the instructions per line of the split, minimal and parse
# passes, counted by callgrind (perf does not run on every machine): each
# pass runs once under valgrind --tool=callgrind with collection switched on
# only inside the pass function (--toggle-collect='*RunPass*'), and the
# instruction total is divided by the line count. Builds the program first.
#
#   bench/listing_parser_bench.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR defaults to build/ in the source tree; without a CMake cache it
# is configured as a Release build with -O2. RUNS (default 5) is the number
# of timed runs per pass; the best is reported.
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SRC/build}
RUNS=${2:-5}

command -v valgrind >/dev/null || { echo "valgrind is needed for the instruction counts" >&2; exit 1; }

[ -f "$BUILD/CMakeCache.txt" ] ||
    cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
if ! cmake --build "$BUILD" --target help | grep -q '^listing_parser_bench:'; then
    echo "$BUILD does not build bench/ (a sanitizer or fuzz build?)" >&2
    exit 1
fi
cmake --build "$BUILD" --target listing_parser_bench
BENCH=$BUILD/bench/listing_parser_bench
echo "build: $(grep '^CMAKE_BUILD_TYPE:' "$BUILD/CMakeCache.txt" | cut -d= -f2)"

"$BENCH" "$RUNS"

echo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for pass in split minimal parse; do
    valgrind --tool=callgrind --callgrind-out-file="$work/$pass.out" --toggle-collect='*RunPass*' \
        "$BENCH" 1 "$pass" > "$work/$pass.txt" 2> "$work/$pass.log"
    awk -v pass="$pass" '
        FNR == NR { for (i = 2; i <= NF; ++i) if ($i == "lines") lines = $(i - 1); next }
        /^summary:/ { total = $2 }
        END { printf "%-8s %8.0f instructions/line (callgrind, %d lines)\n", pass, total / lines, lines }
    ' "$work/$pass.txt" "$work/$pass.out"
done
