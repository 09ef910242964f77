#!/usr/bin/env bash
# Renders the main, Help, About and Host windows to PNG files, without a display:
#   scripts/screenshot.sh [--sample] [output-dir]     (default output-dir: build/screenshots)
# --sample shows the main window as it looks while a game is relayed. The windows are made by the real
# program code, in a private network namespace and with a scratch Wine prefix, so nothing on this
# machine is touched.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
brindock_install_packages "${BRINDOCK_BUILD_PACKAGES[@]}"

sample=()
if [ "${1:-}" = "--sample" ]; then
    sample=(--sample)
    shift
fi
out=${1:-$BRINDOCK_ROOT/build/screenshots}

brindock_build "$BRINDOCK_ROOT/build" >/dev/null
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
mkdir -p "$out"
QT_QPA_PLATFORM=offscreen WINEPREFIX="$prefix/pfx" WINEDEBUG=-all \
    "$BRINDOCK_ROOT/tests/support/netns-run.sh" "$BRINDOCK_ROOT/build/tools/screenshot/brindock-screenshot" \
    "${sample[@]}" "$out"
