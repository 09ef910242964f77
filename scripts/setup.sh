#!/usr/bin/env bash
# Installs what building and testing Brindock needs and is not yet on this machine (Debian packages,
# through apt-get; with sudo when not root). Sourced by run.sh and test.sh; safe to run again.
set -euo pipefail

# Packages to build and run the program.
BRINDOCK_BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools libgl-dev
    libminiupnpc-dev fonts-liberation fonts-comic-neue pkg-config libngtcp2-dev libngtcp2-crypto-gnutls-dev
    libgnutls28-dev libsodium-dev libmosquitto-dev)
# Packages only the tests need: network namespaces, real Wine, the Windows cross compiler, a display
# for the Windows program's window under Wine; the Debian package's build (dpkg-shlibdeps) and checks
# (lintian, the desktop entry and metainfo validators, man); clang-format for the layout check; strace
# to stop the program at a chosen system call; the router lab's router daemon, STUN server, firewall
# and UPnP client (tests/host/router_lab.sh).
BRINDOCK_TEST_PACKAGES=(iproute2 util-linux strace wine wine64 g++-mingw-w64-x86-64 imagemagick xvfb xauth
    dpkg-dev lintian desktop-file-utils appstream man-db groff-base clang-format
    miniupnpd-nftables coturn nftables miniupnpc mosquitto)
# Packages only scripts/fuzz.sh needs: clang with libFuzzer and the sanitizer runtimes.
BRINDOCK_FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)

brindock_missing_packages() {
    local missing=() p
    # A package whose triggers are still to run (another dpkg run is under way) is there all the same.
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null |
            grep -q -E 'install ok (installed|triggers-pending|triggers-awaited)' || missing+=("$p")
    done
    echo "${missing[@]:-}"
}

brindock_install_packages() {
    local missing
    missing=$(brindock_missing_packages "$@")
    [ -z "$missing" ] && return 0
    if ! command -v apt-get >/dev/null; then
        echo "setup: these packages are missing and there is no apt-get to install them: $missing" >&2
        return 1
    fi
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "setup: installing $missing"
    "${sudo[@]}" apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq $missing
}

# brindock_build <build-dir> [cmake options...]: configures (once) and builds a release build.
brindock_build() {
    local dir=$1
    shift
    cmake -S "$BRINDOCK_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
    cmake --build "$dir" --parallel
}

BRINDOCK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
