#!/bin/sh
# Lists a folder of 100 000 entries over loopback FTP against vsftpd with
# the connection object and with curl in the same run; reports median wall
# times, their ratio and the engine's memory per entry. Builds the bench
# program first.
#
#   bench/folder_listing_bench.sh [BUILD_DIR] [-- options of folder_listing_bench.py]
#
# BUILD_DIR defaults to build/ in the source tree. Options: --files N,
# --links N, --folders N, --desc-lines N, --runs N, --dir FOLDER (see
# folder_listing_bench.py --help).
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SRC/build}
[ $# -gt 0 ] && shift
[ "${1:-}" = "--" ] && shift

command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }

[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release
if ! cmake --build "$BUILD" --target help | grep -q '^folder_listing_bench:'; then
    echo "$BUILD does not build bench/ (a sanitizer or fuzz build?)" >&2
    exit 1
fi
cmake --build "$BUILD" --target folder_listing_bench
echo "build: $(grep '^CMAKE_BUILD_TYPE:' "$BUILD/CMakeCache.txt" | cut -d= -f2)"

exec /usr/bin/python3 "$SRC/bench/folder_listing_bench.py" --bench "$BUILD/bench/folder_listing_bench" "$@"
