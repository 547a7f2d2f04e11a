#!/bin/sh
# Downloads a large file (1 GiB by default) and a folder of many small files
# (1000 of 4 KiB) with the real kivo program and with FileZilla, both driven
# through their windows under one Xvfb with a window manager, against the
# same vsftpd on 127.0.0.1, active and passive, the clients alternated; the
# time runs from the download command until the files are whole on disk.
# Reports the medians and the ratios kivo / FileZilla (target: <= 1.0);
# exits non-zero when a ratio is over. Installs the Debian packages it
# lacks (filezilla xdotool openbox vsftpd xvfb xauth) unless
# CORVANE_NO_INSTALL=1. Builds kivo and kivo_profile first.
#
#   bench/filezilla_bench.sh [BUILD_DIR] [-- options of filezilla_bench.py]
#
# BUILD_DIR defaults to build/ in the source tree (configured as Release when
# new). Options: --runs N (default 3), --size-mib N, --files N, --file-kib N,
# --modes active,passive, --cases big,folder, --dir FOLDER.
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SRC/build}
[ $# -gt 0 ] && shift
[ "${1:-}" = "--" ] && shift

missing=""
for p in filezilla xdotool openbox vsftpd xvfb xauth; do
    [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing="$missing $p"
done
if [ -n "$missing" ]; then
    if [ "${CORVANE_NO_INSTALL:-0}" = 1 ]; then
        echo "missing Debian packages:$missing" >&2
        exit 1
    fi
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    # shellcheck disable=SC2086
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update
    # shellcheck disable=SC2086
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi

[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release
if ! cmake --build "$BUILD" --target help | grep -q '^kivo:'; then
    echo "$BUILD does not build kivo (no wxWidgets?)" >&2
    exit 1
fi
cmake --build "$BUILD" --target kivo kivo_profile
echo "build: $(grep '^CMAKE_BUILD_TYPE:' "$BUILD/CMakeCache.txt" | cut -d= -f2)"
exec xvfb-run -a -s '-screen 0 1600x1200x24 -nolisten tcp' /usr/bin/python3 "$SRC/bench/filezilla_bench.py" \
    --kivo "$BUILD/app/kivo" --profile-tool "$BUILD/bench/kivo_profile" "$@"
