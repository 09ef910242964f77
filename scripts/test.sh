#!/usr/bin/env bash
# Sets up what is missing, builds everything (warnings are errors) and runs every test suite.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
brindock_install_packages "${BRINDOCK_BUILD_PACKAGES[@]}" "${BRINDOCK_TEST_PACKAGES[@]}"
"$BRINDOCK_ROOT/scripts/check-format.sh"
brindock_build "$BRINDOCK_ROOT/build" -DBUILD_TESTING=ON -DBRINDOCK_WERROR=ON
(cd "$BRINDOCK_ROOT/build" && ctest --output-on-failure --parallel "$(nproc)" "$@")

# The build a player gets with no options at all must work too: built once, its tests not run again.
brindock_build "$BRINDOCK_ROOT/build-default"

# A second compiler keeps the code standard C++: clang builds everything with warnings as errors and
# runs the unit tests.
brindock_install_packages clang-14
CC=clang-14 CXX=clang++-14 brindock_build "$BRINDOCK_ROOT/build-clang" -DBUILD_TESTING=ON -DBRINDOCK_WERROR=ON
(cd "$BRINDOCK_ROOT/build-clang" && ctest --output-on-failure --parallel "$(nproc)" -L unit)

# The whole suite once more, built with AddressSanitizer and UndefinedBehaviorSanitizer.
brindock_sanitizer_suite() {
    local started=$SECONDS built
    brindock_build "$BRINDOCK_ROOT/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
        -DBRINDOCK_WERROR=ON -DBRINDOCK_SANITIZE=ON
    built=$SECONDS
    (cd "$BRINDOCK_ROOT/build-asan" &&
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
            LSAN_OPTIONS="suppressions=$BRINDOCK_ROOT/tests/support/lsan.supp:print_suppressions=0" \
            ctest --output-on-failure --parallel "$(nproc)" "$@")
    echo "sanitizer build: $((built - started)) s; sanitizer suite: $((SECONDS - built)) s"
}
brindock_sanitizer_suite "$@"

# The Windows build, cross-built with mingw-w64, and its tests under Wine. BRINDOCK_SKIP_WINDOWS=1
# leaves it out (it builds Qt for Windows once, about half an hour on two cores).
if [ "${BRINDOCK_SKIP_WINDOWS:-0}" != 1 ]; then
    source "$BRINDOCK_ROOT/scripts/windows.sh"
    brindock_windows_tests "$@"
fi
