#!/usr/bin/env bash
# meeting_point_wine.sh PROGRAM.exe: runs the meeting point's tests of the Windows build under Wine
# against Debian's mosquitto, which this script starts in the test's network namespace (a Windows
# program cannot start or end a Linux one). The rows that stop, restart or publish with mosquitto's
# own clients say they are skipped; the others run as on Linux.
set -euo pipefail
program=$1
dir=$(mktemp -d)
broker=
cleanup() {
    [ -z "$broker" ] || kill "$broker" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
if [ ! -x "$mosquitto" ]; then
    echo "skipped: Debian's mosquitto is not installed (scripts/setup.sh)"
    exit 77
fi
# "user root": in the namespace the test is root, and mosquitto would otherwise become mosquitto.
printf 'listener 1883 127.0.0.1\nallow_anonymous true\nuser root\nlog_type error\nlog_type warning\n' \
    >"$dir/mosquitto.conf"
"$mosquitto" -c "$dir/mosquitto.conf" >/dev/null &
broker=$!
status=0
BRINDOCK_BROKER_RUNNING=1 wine "$program" -o "$dir/log.txt,txt" </dev/null >"$dir/out.txt" 2>"$dir/err.txt" ||
    status=$?
if [ -f "$dir/log.txt" ]; then
    tr -d '\r' <"$dir/log.txt"
else
    echo "meeting_point_wine: the test wrote no log (exit $status)"
fi
[ "$status" -eq 0 ] || cat "$dir/err.txt" >&2
exit "$status"
