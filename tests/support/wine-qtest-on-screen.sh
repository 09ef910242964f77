#!/usr/bin/env bash
# Runs a Qt Test program of the Windows build under Wine with the windows platform on an X display
# of its own, where the other tests use the offscreen platform: for what only the real platform
# shows, such as Windows' own dialogs. Runs inside `wine-run.sh --native` (prefix, namespace).
#   wine-qtest-on-screen.sh <program.exe> [arguments...]
set -euo pipefail

log=$(mktemp "${TMPDIR:-/tmp}/brindock-qtest-XXXXXX")
trap 'rm -f "$log"' EXIT
status=0
# Qt Test's log goes to a file: under Wine it never reaches a pipe.
xvfb-run -a -s "-screen 0 1024x768x24" env -u WINEQT_QPA_PLATFORM \
    wine "$@" -o "$log,txt" </dev/null >/dev/null 2>&1 || status=$?
if [ -s "$log" ]; then
    tr -d '\r' <"$log"
else
    echo "wine-qtest-on-screen: the test wrote no log (exit $status)"
fi
exit "$status"
