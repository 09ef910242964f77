# shellcheck shell=bash
# The pieces of the benches that run the built brindock --headless beside the LAN peer simulator in a
# private network namespace (bench/soak.sh, bench/unread_stdout.sh). Sourced; it only defines them.
#
#   bench_seconds ARG                       ARG's seconds: a number of seconds, or with m of minutes;
#                                           fails on anything else
#   bench_enter_netns FLAG ARGS...          outside the namespace (the variable FLAG unset): installs
#                                           the build's packages, builds brindock and lan-peer in BUILD,
#                                           and runs the calling script again with ARGS in a namespace
#                                           of its own, FLAG set; inside it, returns
#   bench_start_work                        inside: the loopback up, WORK a folder of its own, PIDS the
#                                           processes to end at exit (with what bench_live_pids prints,
#                                           where the script defines it: those that come and go)
#   bench_remote_host NAME                  lan-peer's remote host at 127.0.0.2, telling brindock of
#                                           its game NAME every 200 ms, with an echo game; in the
#                                           background ($! its id)
#   bench_rss PID                           PID's resident memory, KiB
#
# The script sets ROOT (the checkout) and BUILD (the build folder) before, and PEER (lan-peer) comes
# from BUILD.

bench_seconds() {
    case $1 in
    *[!0-9m]* | m* | *m?*) return 1 ;;
    *m) echo $((${1%m} * 60)) ;;
    [0-9]*) echo "$1" ;;
    *) return 1 ;;
    esac
}

bench_enter_netns() {
    local flag=$1
    shift
    [ -z "${!flag:-}" ] || return 0
    source "$ROOT/scripts/setup.sh"
    brindock_install_packages "${BRINDOCK_BUILD_PACKAGES[@]}" iproute2 util-linux
    if [ ! -x "$BUILD/brindock" ] || [ ! -x "$BUILD/bin/lan-peer" ]; then
        brindock_build "$BUILD"
    else
        cmake --build "$BUILD" --target brindock lan-peer >/dev/null
    fi
    export "$flag=1" BRINDOCK_BENCH_BUILD="$BUILD"
    exec unshare -rn "$0" "$@"
}

bench_cleanup() {
    local p live=()
    declare -F bench_live_pids >/dev/null && read -r -a live <<<"$(bench_live_pids)"
    for p in "${PIDS[@]}" "${live[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}

bench_start_work() {
    ip link set lo up
    PEER=$BUILD/bin/lan-peer
    WORK=$(mktemp -d)
    PIDS=()
    trap bench_cleanup EXIT
}

bench_remote_host() {
    "$PEER" remote-host --bind 127.0.0.2:6112 --tcp echo --name "$1" \
        --push-to 127.0.0.1:6110 --push-interval 200 </dev/null >/dev/null 2>&1 &
}

bench_rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
