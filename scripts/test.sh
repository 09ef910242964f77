#!/usr/bin/env bash
# Sets up what is missing, builds everything (warnings are errors) and runs every test suite.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
brindock_install_packages "${BRINDOCK_BUILD_PACKAGES[@]}" "${BRINDOCK_TEST_PACKAGES[@]}"
brindock_build "$BRINDOCK_ROOT/build" -DBUILD_TESTING=ON -DBRINDOCK_WERROR=ON
cd "$BRINDOCK_ROOT/build"
ctest --output-on-failure --parallel "$(nproc)" "$@"
