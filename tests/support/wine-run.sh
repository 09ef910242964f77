#!/usr/bin/env bash
# Runs one test of the Windows build under Wine:
#   wine-run.sh [--qtest] [--native] [--here] [--around <wrapper>] <program> [arguments...]
# The test gets a scratch Wine prefix of its own (a copy of BRINDOCK_WINE_TEMPLATE, made once by
# `wine-run.sh --make-template DIR`) and a private network namespace (netns-run.sh) with its own
# wineserver, started there first: wineserver holds the sockets of the programs it serves, so a
# server started in another namespace would put them there.
#   --qtest   the program is a Qt Test program: under Wine its log never reaches a pipe, so it is
#             written to a file and printed afterwards
#   --native  the program is a Linux program (an end-to-end driver) that starts Windows programs
#             with `wine` itself, in the prefix and namespace prepared here
#   --here    in the namespace it is started in (a lab's machine, entered with ip netns exec), with
#             its own wineserver there, in place of a private one
#   --around  a Linux program that runs the test as its command, in the same namespace (one that
#             starts a daemon the test talks to, as tests/link/with-broker.sh does)
# Environment: BRINDOCK_WINE_TEMPLATE (the prefix to copy), BRINDOCK_WINE_DLL_PATH (':'-separated
# folders of the DLLs the programs need: Qt's and mingw's), BRINDOCK_WINE_FONT_DIR (the fonts of the
# offscreen platform, default Wine's own). Exits 77 (skipped) without Wine.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

brindock_wine_environment() {
    export WINEDEBUG=-all
    # No offer to install Mono or Gecko.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    # Wine hides QT_* variables from the program; WINEQT_X reaches it as QT_X.
    export WINEQT_QPA_PLATFORM=offscreen
    export WINEQT_QPA_FONTDIR=${BRINDOCK_WINE_FONT_DIR:-/usr/share/wine/fonts}
}

# Wine's PATH additions, as Windows paths (drive Z: is the Unix root).
brindock_winepath() {
    local out="" dir
    local IFS=:
    for dir in ${BRINDOCK_WINE_DLL_PATH:-}; do
        [ -n "$dir" ] || continue
        out+="${out:+;}Z:${dir//\//\\}"
    done
    echo "$out"
}

# Made once for each Wine version: a finished template names the version that made it.
make_template() {
    local dir=$1 version
    version=$(wine --version)
    if [ -f "$dir/system.reg" ] && [ "$(cat "$dir/.made-by" 2>/dev/null)" = "$version" ]; then
        return 0
    fi
    rm -rf "$dir"
    mkdir -p "$(dirname "$dir")"
    brindock_wine_environment
    export WINEPREFIX=$dir
    wineboot -i >/dev/null 2>&1
    wineserver -w
    [ -f "$dir/system.reg" ] || { echo "wine-run: wineboot made no prefix in $dir" >&2; return 1; }
    echo "$version" >"$dir/.made-by"
}

# Inside the namespace: the wineserver first, then the test.
run_inside() {
    local qtest=$1 native=$2 base=$3 around=()
    [ -n "$4" ] && around=("$4")
    shift 4
    # Kept for a while between programs, and gone 10 s after the last one even if this script is
    # killed (a test's timeout) before it can end the server.
    wineserver -p10
    local status=0
    if [ "$native" -eq 1 ]; then
        "${around[@]}" "$@" || status=$?
    elif [ "$qtest" -eq 1 ]; then
        # Files, never a pipe: Wine's helper processes keep the first program's output open.
        "${around[@]}" wine "$@" -o "$base/qtest.txt,txt" </dev/null >"$base/out.txt" 2>"$base/err.txt" || status=$?
        cat "$base/out.txt"
        if [ -f "$base/qtest.txt" ]; then
            tr -d '\r' <"$base/qtest.txt"
        else
            echo "wine-run: the test wrote no log (exit $status)"
        fi
        [ "$status" -eq 0 ] || cat "$base/err.txt" >&2
    else
        "${around[@]}" wine "$@" </dev/null >"$base/out.txt" 2>"$base/err.txt" || status=$?
        tr -d '\r' <"$base/out.txt"
        [ "$status" -eq 0 ] || cat "$base/err.txt" >&2
    fi
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    return "$status"
}

main() {
    if [ "${1:-}" = --make-template ]; then
        make_template "$2"
        return
    fi
    if [ "${1:-}" = --inside ]; then
        shift
        run_inside "$@"
        return
    fi
    local qtest=0 native=0 private=1 wrapper=
    while :; do
        case "${1:-}" in
            --qtest) qtest=1 ;;
            --native) native=1 ;;
            --here) private=0 ;;
            --around)
                wrapper=$2
                shift
                ;;
            *) break ;;
        esac
        shift
    done
    if ! command -v wine >/dev/null 2>&1 || ! command -v wineserver >/dev/null 2>&1; then
        echo "skipped: wine is not installed (scripts/setup.sh installs wine and wine64)"
        return 77
    fi
    if [ ! -f "${BRINDOCK_WINE_TEMPLATE:-}/system.reg" ]; then
        echo "wine-run: no template prefix at '${BRINDOCK_WINE_TEMPLATE:-}' (the wine_prefix test makes it)" >&2
        return 1
    fi
    local base status=0
    base=$(mktemp -d "${TMPDIR:-/tmp}/brindock-wine-XXXXXX")
    cp -a "$BRINDOCK_WINE_TEMPLATE" "$base/pfx"
    brindock_wine_environment
    export WINEPREFIX=$base/pfx
    WINEPATH=$(brindock_winepath)
    export WINEPATH
    local namespace=()
    [ "$private" -eq 1 ] && namespace=("$here/netns-run.sh")
    "${namespace[@]}" "$here/wine-run.sh" --inside "$qtest" "$native" "$base" "$wrapper" "$@" || status=$?
    rm -rf "$base"
    return "$status"
}

main "$@"
