#!/bin/sh
# Downloads many files (200 of 1 MiB by default) through the engine's
# background transfer queue, with one worker (in-line in the dispatcher) and
# with three at once, and fetches the same files with curl in one invocation,
# over loopback FTP against pyftpdlib and vsftpd, in the same run; reports
# median wall and CPU times, their ratios to curl and three workers / one.
# Builds the bench program first.
#
#   bench/background_bench.sh [BUILD_DIR] [-- options of background_bench.py]
#
# BUILD_DIR defaults to build/ in the source tree (configured as Release when
# new). Options: --files N, --file-kib N, --runs N, --dir FOLDER,
# --servers LIST (see background_bench.py --help).
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SRC/build}
[ $# -gt 0 ] && shift
[ "${1:-}" = "--" ] && shift

command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }

[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD" --target background_bench
exec /usr/bin/python3 "$SRC/bench/background_bench.py" --bench "$BUILD/bench/background_bench" "$@"
