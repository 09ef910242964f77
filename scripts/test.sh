#!/usr/bin/env bash
# Sets up what is missing, builds everything (warnings are errors) and runs every test suite.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
brindock_install_packages "${BRINDOCK_BUILD_PACKAGES[@]}" "${BRINDOCK_TEST_PACKAGES[@]}"
brindock_build "$BRINDOCK_ROOT/build" -DBUILD_TESTING=ON -DBRINDOCK_WERROR=ON
cd "$BRINDOCK_ROOT/build"
ctest --output-on-failure --parallel "$(nproc)" "$@"

# The Windows build, cross-built with mingw-w64, and its tests under Wine. BRINDOCK_SKIP_WINDOWS=1
# leaves it out (it builds Qt for Windows once, about half an hour on two cores).
if [ "${BRINDOCK_SKIP_WINDOWS:-0}" != 1 ]; then
    source "$BRINDOCK_ROOT/scripts/windows.sh"
    brindock_windows_tests "$@"
fi
