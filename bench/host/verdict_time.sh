#!/usr/bin/env bash
# bench/host/verdict_time.sh [RUNS]: the time from the hosting session's start to its verdict, in the
# router lab (tests/host/router_lab.sh, root), with miniupnpd speaking PCP/NAT-PMP and UPnP, UPnP
# only, and no daemon at all; RUNS runs each (default 20). After a build into build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-20}
bench=$root/build/bench/host/bench_verdict_time
[ -x "$bench" ] || { echo "verdict_time: build first (cmake --build build)" >&2; exit 2; }
# shellcheck disable=SC2016
"$root/tests/host/router_lab.sh" with auto sh -c '
    set -e
    "$LAB_SCRIPT" stun "$LAB_PREFIX"
    for options in "" "--no-natpmp" "none"; do
        if [ "$options" = none ]; then
            "$LAB_SCRIPT" kill-daemon "$LAB_PREFIX"
        else
            "$LAB_SCRIPT" daemon "$LAB_PREFIX" $options
        fi
        printf "%-12s " "${options:-all}"
        "$LAB_SCRIPT" exec "$LAB_PREFIX" host "$0" "$LAB_NET" "$1"
    done' "$bench" "$runs"
