#!/bin/sh
# Downloads and uploads a large file (1 GiB by default) and fetches many
# small files on one connection, over loopback FTP against pyftpdlib and
# vsftpd, passive and active, with the engine and with curl in the same run;
# reports median wall and CPU times and their ratios. Builds the bench
# program first.
#
#   bench/transfer_bench.sh [BUILD_DIR] [-- options of transfer_bench.py]
#
# BUILD_DIR defaults to build/ in the source tree. Options: --size-mib N,
# --files N, --file-kib N, --runs N, --dir FOLDER, --servers LIST,
# --modes LIST, --cases LIST (see transfer_bench.py --help).
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SRC/build}
[ $# -gt 0 ] && shift
[ "${1:-}" = "--" ] && shift

command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }

[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release
if cmake --build "$BUILD" --target help | grep -q '^transfer_bench:'; then
    cmake --build "$BUILD" --target transfer_bench
    BENCH=$BUILD/bench/transfer_bench
else
    # bench/ is not part of this build: link the program against its libraries.
    cmake --build "$BUILD" --target corvane_engine
    BENCH=$BUILD/transfer_bench
    c++ -std=c++20 -O2 -o "$BENCH" "$SRC/bench/transfer_bench.cpp" \
        -I"$SRC/engine" -I"$SRC/platform" \
        "$BUILD/engine/libcorvane_engine.a" "$BUILD/engine/libcorvane_helpers.a" \
        "$BUILD/platform/libcorvane_platform.a" -lsqlite3 -lpthread
fi

exec /usr/bin/python3 "$SRC/bench/transfer_bench.py" --bench "$BENCH" "$@"
