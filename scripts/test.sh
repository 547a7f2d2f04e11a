#!/usr/bin/env bash
# Builds Corvane and runs every test, on a fresh Debian 12 machine too:
# installs the Debian packages that are missing, configures a Ninja build,
# builds with all cores and runs ctest under Xvfb (the windows are tested
# for real).
#
#   bash scripts/test.sh [BUILD_DIR]          (default: build)
#
# Environment:
#   CORVANE_CMAKE_ARGS   extra configure options, e.g. "-DCORVANE_SANITIZE=thread"
#   CORVANE_TARGETS      build only these targets (space-separated); targets
#                        the build does not define are skipped with a note
#   CORVANE_CTEST_ARGS   extra ctest options, e.g. "-E _NOT_BUILT$"
#   CORVANE_NO_INSTALL=1 never install packages (report what is missing)
set -euo pipefail

# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
BUILD="${1:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac

run_tests() {
    local extra=()
    # shellcheck disable=SC2206
    [ -n "${CORVANE_CTEST_ARGS:-}" ] && extra=(${CORVANE_CTEST_ARGS})
    say "running the tests (-j$JOBS)"
    xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" \
        ctest --test-dir "$BUILD" --output-on-failure --no-tests=error -j "$JOBS" "${extra[@]}"
}

install_packages
configure
build
run_tests
say "all tests passed ($BUILD)"
