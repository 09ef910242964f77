#!/usr/bin/env bash
# Resident memory of brindock --headless while its stdout is a pipe nobody reads and `status` comes
# 200 times a second, in a private network namespace, with the LAN peer simulator's remote host
# answering (the relay goes on meanwhile): VmRSS every 15 s, and the growth from the first minute to
# the end. What waits for stdout is bounded (src/base/output_queue.h), so memory must level off.
#
#   bench/unread_stdout.sh [DURATION] [--host]
#
# DURATION: seconds, or with m for minutes (default 10m). --host: in host mode instead (no router in
# the namespace, so the host's fields say so). Fails when memory grows by more than 1 MiB from the
# first-minute figure to the end. BRINDOCK_BENCH_BIN runs another brindock build.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BRINDOCK_BENCH_BUILD:-$ROOT/build}
# shellcheck source=headless_netns.sh
source "$ROOT/bench/headless_netns.sh"

DURATION=600
HOST_MODE=
while [ $# -gt 0 ]; do
    case $1 in
    --host) HOST_MODE=--host; shift ;;
    *) DURATION=$(bench_seconds "$1") || { echo "usage: $0 [DURATION[m]] [--host]" >&2; exit 2; }; shift ;;
    esac
done

# shellcheck disable=SC2086
bench_enter_netns BRINDOCK_BENCH_IN_NETNS "$DURATION" $HOST_MODE

# ---- inside the private network namespace ----
bench_start_work
APP=${BRINDOCK_BENCH_BIN:-$BUILD/brindock}

bench_remote_host "Unread Game"
PIDS+=($!)
mkfifo "$WORK/app.in" "$WORK/app.out"
# The reader of stdout opens the pipe and never reads it.
sleep $((DURATION + 60)) <"$WORK/app.out" &
PIDS+=($!)
sleep $((DURATION + 60)) >"$WORK/app.in" &
PIDS+=($!)
# shellcheck disable=SC2086
"$APP" --headless --server 127.0.0.2 $HOST_MODE --wine-prefix "$WORK/no-prefix" <"$WORK/app.in" \
    >"$WORK/app.out" 2>/dev/null &
APP_PID=$!
PIDS+=("$APP_PID")
exec 5>"$WORK/app.in"

rss() { bench_rss "$APP_PID"; }
batch=$(printf 'status\n%.0s' $(seq 10))
start=$SECONDS
next=0
first=
while [ $((SECONDS - start)) -lt "$DURATION" ]; do
    # 10 commands every 50 ms: 200 a second.
    printf '%s\n' "$batch" >&5
    sleep 0.05
    elapsed=$((SECONDS - start))
    if [ "$elapsed" -ge "$next" ]; then
        now=$(rss)
        echo "${elapsed} s: VmRSS ${now} kB"
        [ "$elapsed" -ge 60 ] && [ -z "$first" ] && first=$now
        next=$((next + 15))
    fi
done
last=$(rss)
first=${first:-$last}
echo "VmRSS after the first minute ${first} kB, at the end ${last} kB: $(((last - first))) kB in $((DURATION - 60)) s"
[ $((last - first)) -le 1024 ]
