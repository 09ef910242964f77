#!/usr/bin/env bash
# A bounded long run of brindock --headless between the LAN peer simulator's roles, in a private
# network namespace, printing brindock's resident memory and open descriptors at the start, after
# the first minute, every minute and at the end.
#
#   bench/soak.sh [DURATION] [--cycles N]
#
# DURATION: how long the mixed run lasts, in seconds or with m for minutes (default 10m). The mixed
# run joins and leaves over and over (a short echo game each time), drops the server every 20 s
# (killed, alternately with SIGKILL and SIGTERM, and back a second later), and floods brindock's
# ports with datagrams all along (game infos from a stranger to the search port, junk to the relay
# port). --cycles N: only N join/leave cycles (games played to their end) as fast as they go, with no
# drops and no floods; the duration is then only a limit, and the figure memory is measured from is
# the one after the first quarter of the cycles. BRINDOCK_SOAK_BIN runs another brindock build.
#
# Memory after the first minute must stay flat: the run fails when it grows by more than 2 MiB from
# the first-minute figure to the end.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BRINDOCK_BENCH_BUILD:-$ROOT/build}
# shellcheck source=headless_netns.sh
source "$ROOT/bench/headless_netns.sh"

DURATION=
CYCLES=0
while [ $# -gt 0 ]; do
    case $1 in
    --cycles) CYCLES=$2; shift 2 ;;
    *) DURATION=$(bench_seconds "$1") || { echo "usage: $0 [DURATION[m]] [--cycles N]" >&2; exit 2; }; shift ;;
    esac
done
if [ -z "$DURATION" ]; then
    if [ "$CYCLES" -gt 0 ]; then DURATION=3600; else DURATION=600; fi
fi

bench_enter_netns BRINDOCK_SOAK_IN_NETNS "$DURATION" --cycles "$CYCLES"

# ---- inside the private network namespace ----
bench_start_work
export QT_QPA_PLATFORM=offscreen
APP=${BRINDOCK_SOAK_BIN:-$BUILD/brindock}
HOST=
# The remote host comes and goes: it is ended at exit too.
bench_live_pids() { echo "$HOST"; }

start_host() {
    # It tells of its game unasked, since brindock does not scan while the local game plays.
    bench_remote_host "Soak Game"
    HOST=$!
}

mkfifo "$WORK/app.in" "$WORK/game.in" "$WORK/game.out"
sleep 1000000 >"$WORK/app.in" &
PIDS+=($!)
"$APP" --headless --server 127.0.0.2 --wine-prefix "$WORK/no-prefix" <"$WORK/app.in" \
    >"$WORK/app.out" 2>"$WORK/app.err" &
APP_PID=$!
PIDS+=("$APP_PID")
exec 5>"$WORK/app.in"
start_host
"$PEER" local-game --bind 127.0.0.1:6112 --join-to 127.0.0.1:6112 --echo-count 4 --echo-size 200 \
    <"$WORK/game.in" >"$WORK/game.out" 2>&1 &
PIDS+=($!)
exec 4>"$WORK/game.in" 3<"$WORK/game.out"
if [ "$CYCLES" -eq 0 ]; then
    "$PEER" remote-host --bind 127.0.0.3:6112 --no-tcp --name Stranger --push-to 127.0.0.1:6110 \
        --push-interval 1 </dev/null >/dev/null 2>&1 &
    PIDS+=($!)
    "$PEER" remote-host --bind 127.0.0.4:6112 --no-tcp --gameinfo-hex f7 --push-to 127.0.0.1:6113 \
        --push-interval 1 </dev/null >/dev/null 2>&1 &
    PIDS+=($!)
fi

sleep 1
until grep -q 'Welcome' "$WORK/app.out" 2>/dev/null; do sleep 0.1; done

rss() { bench_rss "$APP_PID"; }
fds() { find "/proc/$APP_PID/fd" -mindepth 1 -maxdepth 1 | wc -l; }
cycles=0
echoed=0
drops=0
sample() { # label
    printf '%-14s %7d KiB resident, %3d descriptors, %6d cycles (%d echoed), %3d server drops\n' \
        "$1" "$(rss)" "$(fds)" "$cycles" "$echoed" "$drops"
}

if [ "$CYCLES" -gt 0 ]; then
    echo "soak: $CYCLES join/leave cycles (at most $DURATION s), brindock: $APP"
else
    echo "soak: mixed run of $DURATION s (joins, leaves, server drops, datagram floods), brindock: $APP"
fi
sample "start"
START_RSS=$(rss)
MINUTE_RSS=
BASE_LABEL=start
echo "join echo" >&4
last_closed=$SECONDS
next_sample=$((SECONDS + 60))
next_drop=$((SECONDS + 20))
host_back_at=0
while :; do
    if read -r -t 0.5 line <&3; then
        case $line in
        *event=tcp-closed*)
            cycles=$((cycles + 1))
            last_closed=$SECONDS
            echo "join echo" >&4
            ;;
        *event=echo-done*ok=1*) echoed=$((echoed + 1)) ;;
        *event=tcp-error* | *event=echo-mismatch* | *event=echo-done*) echo "$line" >>"$WORK/game.failures" ;;
        esac
    fi
    if [ "$CYCLES" -gt 0 ]; then
        # The console fills up over the first quarter; from there on memory must stay flat.
        if [ -z "$MINUTE_RSS" ] && [ "$echoed" -ge $((CYCLES / 4)) ]; then
            sample "first quarter"
            MINUTE_RSS=$(rss)
            BASE_LABEL="first quarter"
        fi
        [ "$echoed" -ge "$CYCLES" ] && break
    fi
    [ "$SECONDS" -ge "$DURATION" ] && break
    if [ "$SECONDS" -ge "$next_sample" ]; then
        if [ -z "$MINUTE_RSS" ]; then
            sample "first minute"
            MINUTE_RSS=$(rss)
            BASE_LABEL="first minute"
        else
            sample "minute $((SECONDS / 60))"
        fi
        echo status >&5
        next_sample=$((next_sample + 60))
    fi
    if [ "$CYCLES" -eq 0 ]; then
        if [ -n "$HOST" ] && [ "$SECONDS" -ge "$next_drop" ]; then
            if [ $((drops % 2)) -eq 0 ]; then kill -KILL "$HOST"; else kill -TERM "$HOST"; fi
            wait "$HOST" 2>/dev/null || true
            HOST=
            drops=$((drops + 1))
            host_back_at=$((SECONDS + 1))
            next_drop=$((SECONDS + 20))
        fi
        if [ -z "$HOST" ] && [ "$SECONDS" -ge "$host_back_at" ]; then
            start_host
        fi
    fi
    if [ $((SECONDS - last_closed)) -gt 60 ]; then
        echo "soak: no local game ended for 60 s; stopping" >&2
        break
    fi
done
sample "end"
END_RSS=$(rss)
BASE=${MINUTE_RSS:-$START_RSS}
GROWTH=$((END_RSS - BASE))
if [ -s "$WORK/game.failures" ]; then
    # A join made the instant the last game ended can find the listener not yet back: refused.
    echo "local game failures: $(wc -l <"$WORK/game.failures"), by kind:"
    sed -E 's/ (conn|mono-us|index|count|size|min-us|median-us|p99-us|max-us)=[^ ]*//g' "$WORK/game.failures" |
        sort | uniq -c | sort -rn | head -5
fi
echo "console lines printed: $(wc -l <"$WORK/app.out"); error reports: $(grep -c '^Brindock: ' "$WORK/app.err" || true)"
echo "growth: $((END_RSS - START_RSS)) KiB since the start, $GROWTH KiB since the $BASE_LABEL"
if [ -z "$MINUTE_RSS" ]; then
    echo "soak: the run ended before the first minute; no verdict on memory"
    exit 0
fi
if [ "$GROWTH" -gt 2048 ]; then
    echo "soak: memory did not stay flat" >&2
    exit 1
fi
echo "soak: memory stayed flat"
