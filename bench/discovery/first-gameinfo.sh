#!/bin/sh
# Time from the start of brindock --headless to the first game info delivered to the local game,
# with the simulated local game at 127.0.0.1 and remote host at 127.0.0.2, in a private network
# namespace. Usage: bench/discovery/first-gameinfo.sh [runs] (default 10); build first.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${BRINDOCK_BUILD_DIR:-$here/../../build}
runs=${1:-10}
if [ -z "${BRINDOCK_BENCH_INSIDE:-}" ]; then
    export BRINDOCK_BENCH_INSIDE=1 BRINDOCK_BUILD_DIR="$build"
    exec unshare -rn sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$runs"
fi

peer=$build/bin/lan-peer
brindock=$build/brindock
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen

stamp() { while IFS= read -r line; do echo "$(date +%s%N) $line"; done; }
wait_for() { # file pattern
    i=0
    until grep -q "$2" "$1" 2>/dev/null; do
        i=$((i + 1))
        [ $i -gt 5000 ] && { echo "timed out waiting for $2 in $1" >&2; return 1; }
        sleep 0.002
    done
}

results=
for run in $(seq 1 "$runs"); do
    : > "$work/game.log"
    "$peer" remote-host --bind 127.0.0.2:6112 --name "Bench Game" > "$work/host.log" 2>&1 &
    host=$!
    rm -f "$work/game.fifo" && mkfifo "$work/game.fifo"
    stamp < "$work/game.fifo" > "$work/game.log" &
    stamper=$!
    "$peer" local-game --bind 127.0.0.1:6112 > "$work/game.fifo" 2>&1 &
    game=$!
    wait_for "$work/host.log" 'event=ready'
    wait_for "$work/game.log" 'event=ready'
    start=$(date +%s%N)
    "$brindock" --headless --server 127.0.0.2 --wine-prefix /nonexistent/brindock-bench < /dev/null > "$work/brindock.log" 2>&1 &
    app=$!
    wait_for "$work/game.log" 'event=gameinfo'
    first=$(grep -m1 'event=gameinfo' "$work/game.log" | cut -d' ' -f1)
    ms=$(( (first - start) / 1000000 ))
    echo "run $run: $ms ms"
    results="$results $ms"
    kill "$app" "$host" "$game" 2>/dev/null || true
    wait "$app" "$host" "$game" "$stamper" 2>/dev/null || true
done
echo "$results" | tr ' ' '\n' | grep . | sort -n | awk '
    { v[NR] = $1 } END { printf "start to first game info: min %d ms, median %d ms, max %d ms (%d runs)\n", v[1], v[int((NR + 1) / 2)], v[NR], NR }'
