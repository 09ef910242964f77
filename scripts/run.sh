#!/usr/bin/env bash
# Sets up what is missing, builds a release build into build/ and starts Brindock with the given
# arguments. Without a display it starts the headless front end.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
brindock_install_packages "${BRINDOCK_BUILD_PACKAGES[@]}"
brindock_build "$BRINDOCK_ROOT/build" -DBUILD_TESTING=OFF >/dev/null

args=("$@")
headless=0
for a in "${args[@]}"; do
    case "$a" in --headless | --help | -h | --version | -v) headless=1 ;; esac
done
if [ "$headless" -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run: no display found; starting Brindock headless (commands: server ADDR, reset, status, quit)"
    args=(--headless "${args[@]}")
fi
exec "$BRINDOCK_ROOT/build/brindock" "${args[@]}"
