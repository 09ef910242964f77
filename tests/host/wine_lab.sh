#!/usr/bin/env bash
# The Windows build's hosting engine under Wine in the router lab: wine_lab.sh PROGRAM.exe runs the
# Windows verdict benchmark (bench/host/bench_verdict_time.exe) on the lab's host machine, with
# miniupnpd speaking PCP/NAT-PMP and UPnP, then UPnP only, and checks each verdict ("Joiners type"
# the lab's public address) and that the router's chains are empty after the session's stop.
# Environment: BRINDOCK_WINE_TEMPLATE, BRINDOCK_WINE_DLL_PATH (as tests/support/wine-run.sh).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program=$1
command -v wine >/dev/null || { echo "skipped: no Wine here"; exit 77; }
winepath=$(echo "${BRINDOCK_WINE_DLL_PATH:-}" | tr ':' '\n' | sed '/^$/d; s|^|Z:|; s|/|\\|g' | paste -sd';')
prefix=$(mktemp -d /tmp/brindock-wine-lab.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cp -a "$BRINDOCK_WINE_TEMPLATE/." "$prefix/"
# shellcheck disable=SC2016
"$here/router_lab.sh" with auto sh -c '
    set -eu
    program=$1 prefix=$2 winepath=$3
    "$LAB_SCRIPT" stun "$LAB_PREFIX"
    for options in "" "--no-natpmp"; do
        "$LAB_SCRIPT" daemon "$LAB_PREFIX" $options
        # The wineserver is started in the host namespace, so the program'"'"'s sockets are there.
        "$LAB_SCRIPT" exec "$LAB_PREFIX" host env WINEPREFIX="$prefix" WINEDEBUG=-all WINEPATH="$winepath" \
            WINEDLLOVERRIDES="mscoree,mshtml=" sh -c "wineserver -p5; wine \"$program\" $LAB_NET 2 >\"$prefix/out.txt\" 2>&1" || true
        out=$(cat "$prefix/out.txt")
        echo "daemon ${options:-with all three}: $out"
        case $out in
            *"(Joiners type $LAB_PUBLIC)"*) ;;
            *) echo "FAIL: no Reachable verdict"; exit 1 ;;
        esac
        rules=$("$LAB_SCRIPT" rules "$LAB_PREFIX")
        [ -z "$rules" ] || { echo "FAIL: left on the router: $rules"; exit 1; }
        "$LAB_SCRIPT" exec "$LAB_PREFIX" host env WINEPREFIX="$prefix" wineserver -k || true
    done
    echo "PASS"' wine-lab "$program" "$prefix" "$winepath"
