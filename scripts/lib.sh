# shellcheck shell=bash
# Shared by scripts/test.sh and scripts/run.sh: the Debian packages Corvane
# needs and the configure and build steps. Sets ROOT (the source tree) and
# JOBS; configure and build work on $BUILD, which the caller sets.
#
# Environment:
#   CORVANE_CMAKE_ARGS   extra configure options, e.g. "-DCORVANE_SANITIZE=thread"
#   CORVANE_TARGETS      build only these targets (space-separated); targets
#                        the build does not define are skipped with a note
#   CORVANE_NO_INSTALL=1 never install packages (report what is missing)

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc)"

PACKAGES=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libgtk-3-dev xdotool
          libbenchmark-dev libsqlite3-dev python3-pyftpdlib vsftpd xvfb xauth openbox libwxgtk3.2-dev curl
          shared-mime-info adwaita-icon-theme xdg-utils libglib2.0-bin libmspack-dev mscompress)

say() { printf '\n== %s\n' "$*"; }

missing_packages() {
    local p
    for p in "${PACKAGES[@]}"; do
        if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
            printf '%s\n' "$p"
        fi
    done
}

install_packages() {
    local missing
    mapfile -t missing < <(missing_packages)
    [ "${#missing[@]}" -eq 0 ] && return 0
    if [ "${CORVANE_NO_INSTALL:-0}" = 1 ]; then
        echo "missing Debian packages: ${missing[*]}" >&2
        return 1
    fi
    say "installing ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends "${missing[@]}"
}

configure() {
    local extra=()
    # Word-split on purpose: the variable holds several options.
    # shellcheck disable=SC2206
    [ -n "${CORVANE_CMAKE_ARGS:-}" ] && extra=(${CORVANE_CMAKE_ARGS})
    say "configuring $BUILD ${extra[*]}"
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}"
}

build() {
    local wanted=() known=() t
    # shellcheck disable=SC2206
    [ -n "${CORVANE_TARGETS:-}" ] && wanted=(${CORVANE_TARGETS})
    if [ "${#wanted[@]}" -eq 0 ]; then
        say "building (-j$JOBS)"
        cmake --build "$BUILD" -j "$JOBS"
        return
    fi
    local all
    all="$(cmake --build "$BUILD" --target help)"
    for t in "${wanted[@]}"; do
        if grep -q "^$t: " <<<"$all"; then known+=("$t"); else echo "no target $t here; skipped"; fi
    done
    [ "${#known[@]}" -eq 0 ] && { echo "none of the targets exist: ${wanted[*]}" >&2; return 1; }
    say "building ${known[*]} (-j$JOBS)"
    cmake --build "$BUILD" -j "$JOBS" --target "${known[@]}"
}
