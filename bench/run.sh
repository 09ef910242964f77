#!/usr/bin/env bash
# Benchmark of the proxy link: the same load directly, through brindock, through socat and through
# haproxy (TCP mode), side by side in one run, on loopback in a private network namespace.
#
#   bench/run.sh [--paced-count N] [--count N] [--bulk SIZE] [--bulk-rounds N]
#
# --count: messages per one-in-flight round-trip run (default 10000); --paced-count: messages per
# paced run, one every 10 ms (default 10000, which takes about 100 s per message size); --bulk: bytes
# each way for the throughput and CPU figures (default 512M), in --bulk-rounds rounds with the paths
# in turn (default 3), each figure the median of its rounds. Prints one table, as information: it
# holds no targets and gives no verdict (loopback is not a player's path).
set -euo pipefail

COUNT=10000
PACED_COUNT=10000
BULK=512M
BULK_ROUNDS=3
while [ $# -gt 0 ]; do
    case $1 in
    --count) COUNT=$2; shift 2 ;;
    --paced-count) PACED_COUNT=$2; shift 2 ;;
    --bulk) BULK=$2; shift 2 ;;
    --bulk-rounds) BULK_ROUNDS=$2; shift 2 ;;
    *) echo "usage: $0 [--count N] [--paced-count N] [--bulk SIZE] [--bulk-rounds N]" >&2; exit 2 ;;
    esac
done

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$ROOT/bench/relays.sh"
BUILD=${BRINDOCK_BENCH_BUILD:-$ROOT/build}

if [ -z "${BRINDOCK_BENCH_IN_NETNS:-}" ]; then
    # Set-up outside the namespace: packages, the build, the load tool.
    source "$ROOT/scripts/setup.sh"
    brindock_install_packages "${BRINDOCK_BUILD_PACKAGES[@]}" socat haproxy iproute2 util-linux
    if [ ! -x "$BUILD/brindock" ] || [ ! -x "$BUILD/bin/lan-peer" ]; then
        brindock_build "$BUILD"
    else
        cmake --build "$BUILD" --target brindock lan-peer >/dev/null
    fi
    mkdir -p "$BUILD/bench"
    g++ -O2 -std=c++20 -pthread "$ROOT/bench/proxy/relay_bench.cpp" -o "$BUILD/bench/relay-bench"
    # The Windows program under Wine gets a table of its own when the Windows build and its tests'
    # Wine prefix are there (scripts/windows.sh, scripts/test.sh).
    WIN=${BRINDOCK_BENCH_WINDOWS_BUILD:-$ROOT/build-windows}
    WINE_EXE=$(ls "$WIN"/package/brindock-*-win64/brindock.exe 2>/dev/null | head -1 || true)
    if [ -n "$WINE_EXE" ] && [ -f "$WIN/wine-template/system.reg" ] && command -v wine >/dev/null; then
        export BRINDOCK_BENCH_WINE_EXE=$WINE_EXE BRINDOCK_BENCH_WINE_TEMPLATE=$WIN/wine-template
    fi
    export BRINDOCK_BENCH_IN_NETNS=1 BRINDOCK_BENCH_BUILD=$BUILD
    exec unshare -rn "$0" --count "$COUNT" --paced-count "$PACED_COUNT" --bulk "$BULK" --bulk-rounds "$BULK_ROUNDS"
fi

# ---- inside the private network namespace ----
ip link set lo up
WORK=$(mktemp -d)
PIDS=()
cleanup() {
    local p
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    [ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

CPUS=$(nproc)
core() { # core N: a fixed core for each process, so they do not share one
    if [ "$CPUS" -ge 8 ]; then echo "taskset -c $(($1 % CPUS))"; fi
}
TOOL=$BUILD/bench/relay-bench
SERVER=127.0.0.2:6112

$(core 2) "$TOOL" server $SERVER >"$WORK/server.log" 2>&1 &
PIDS+=($!)
# The remote host's and the local game's LAN side, so brindock opens its server link as it does for
# a player: an announcement handed to the local game brings the link.
"$BUILD/bin/lan-peer" remote-host --bind $SERVER --no-tcp --name Bench >"$WORK/host.log" 2>&1 &
PIDS+=($!)
"$BUILD/bin/lan-peer" local-game --bind 127.0.0.1:6112 >"$WORK/game.log" 2>&1 &
PIDS+=($!)
mkfifo "$WORK/brindock.in"
sleep 100000 >"$WORK/brindock.in" &
PIDS+=($!)
$(core 6) "$BUILD/brindock" --headless --server 127.0.0.2 --wine-prefix "$WORK/no-prefix" \
    <"$WORK/brindock.in" >"$WORK/brindock.log" 2>&1 &
BRINDOCK=$!
PIDS+=($BRINDOCK)
$(core 8) socat TCP-LISTEN:7001,bind=127.0.0.1,reuseaddr,fork,nodelay TCP:$SERVER,nodelay 2>"$WORK/socat.log" &
SOCAT=$!
PIDS+=($SOCAT)
write_haproxy_config "$WORK/haproxy.cfg" 127.0.0.1:7002 $SERVER
$(core 10) haproxy -db -f "$WORK/haproxy.cfg" >"$WORK/haproxy.log" 2>&1 &
HAPROXY=$!
PIDS+=($HAPROXY)

for _ in $(seq 200); do
    grep -q "Server Proxy connected!" "$WORK/brindock.log" 2>/dev/null && break
    sleep 0.05
done
if ! grep -q "Server Proxy connected!" "$WORK/brindock.log"; then
    echo "bench: brindock did not open its server link" >&2
    cat "$WORK/brindock.log" >&2
    exit 1
fi
sleep 0.3

BRINDOCK_LOG=$WORK/brindock.log
NAMES=(direct brindock socat haproxy)
declare -A ADDR=([direct]=$SERVER [brindock]=127.0.0.1:6112 [socat]=127.0.0.1:7001 [haproxy]=127.0.0.1:7002)
declare -A PID=([brindock]=$BRINDOCK [socat]=$SOCAT [haproxy]=$HAPROXY)
declare -A R

field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }
# CPU seconds of a process and its reaped children (socat forks one per connection).
cpu_seconds() {
    awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); print ($12 + $13 + $14 + $15) / hz }' "/proc/$1/stat"
}
# Resident memory of a process and its children, in KiB.
tree_rss_kib() {
    local total=0 p rss
    for p in "$1" $(pgrep -P "$1" || true); do
        rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$p/status" 2>/dev/null || echo 0)
        total=$((total + ${rss:-0}))
    done
    echo $total
}

echo "bench: round trips, one message in flight ($COUNT each, the paths in turn 100 at a time)" >&2
for size in 64 1024; do
    await_server_link
    out=$($(core 4) "$TOOL" rtt-rotate $size "$COUNT" 100 "${ADDR[direct]}" "${ADDR[brindock]}" \
        "${ADDR[socat]}" "${ADDR[haproxy]}")
    for n in "${NAMES[@]}"; do
        line=$(grep "path=${ADDR[$n]} " <<<"$out")
        R[$n.rtt$size.med]=$(field median-us <<<"$line")
        R[$n.rtt$size.p99]=$(field p99-us <<<"$line")
    done
done

echo "bench: round trips paced every 10 ms ($PACED_COUNT each, the four paths at once)" >&2
declare -A PACED_CPU_BEFORE
for n in brindock socat haproxy; do PACED_CPU_BEFORE[$n]=$(cpu_seconds "${PID[$n]}"); done
PACED_START=$(date +%s.%N)
for size in 64 1024; do
    await_server_link
    i=0
    for n in "${NAMES[@]}"; do
        # A quarter of the period apart, so the four never reach the server at the same instant.
        $(core $((12 + i))) "$TOOL" rtt "${ADDR[$n]}" $size "$PACED_COUNT" 10 $((i * 2500)) >"$WORK/paced.$n.$size" &
        i=$((i + 1))
    done
    while [ "$(cat "$WORK"/paced.*."$size" 2>/dev/null | grep -c '^rtt')" -lt 4 ]; do sleep 0.5; done
    for n in "${NAMES[@]}"; do
        R[$n.paced$size.med]=$(field median-us <"$WORK/paced.$n.$size")
        R[$n.paced$size.p99]=$(field p99-us <"$WORK/paced.$n.$size")
    done
done
# What each relay spends on game-like traffic: CPU milliseconds per second of the paced phase (socat's
# connection processes are counted once they have ended and been reaped).
sleep 0.3
PACED_SECONDS=$(awk -v a="$(date +%s.%N)" -v b="$PACED_START" 'BEGIN { print a - b }')
for n in brindock socat haproxy; do
    R[$n.pacedcpu]=$(awk -v a="$(cpu_seconds "${PID[$n]}")" -v b="${PACED_CPU_BEFORE[$n]}" -v t="$PACED_SECONDS" \
        'BEGIN { printf "%.1f", (a - b) * 1000 / t }')
done

echo "bench: bulk $BULK each way, $BULK_ROUNDS rounds with the paths in turn; 4 MiB downloads" >&2
median() { sort -g | awk '{ a[NR] = $1 } END { printf "%.3f", a[int((NR + 1) / 2)] }'; }
# The paths take turns, round after round, so that each meets the machine as the others do; each
# figure is the median of its rounds.
declare -A UP DOWN CPU
for round in $(seq "$BULK_ROUNDS"); do
    for n in "${NAMES[@]}"; do
        before=0
        [ -n "${PID[$n]:-}" ] && before=$(cpu_seconds "${PID[$n]}")
        [ "$n" = brindock ] && await_server_link
        UP[$n]+="$($(core 4) "$TOOL" upload "${ADDR[$n]}" "$BULK" | field mb-per-s) "
        [ "$n" = brindock ] && await_server_link
        DOWN[$n]+="$($(core 4) "$TOOL" download "${ADDR[$n]}" "$BULK" | field mb-per-s) "
        sleep 0.3
        if [ -n "${PID[$n]:-}" ]; then
            after=$(cpu_seconds "${PID[$n]}")
            bytes=$(numfmt --from=iec "$BULK")
            CPU[$n]+="$(awk -v a="$after" -v b="$before" -v n="$bytes" 'BEGIN { printf "%.3f", (a - b) / (2 * n / 1073741824) }') "
        fi
    done
done
for n in "${NAMES[@]}"; do
    R[$n.up]=$(tr ' ' '\n' <<<"${UP[$n]}" | grep . | median | awk '{ printf "%.1f", $1 }')
    R[$n.down]=$(tr ' ' '\n' <<<"${DOWN[$n]}" | grep . | median | awk '{ printf "%.1f", $1 }')
    if [ -n "${CPU[$n]:-}" ]; then R[$n.cpu]=$(tr ' ' '\n' <<<"${CPU[$n]}" | grep . | median); else R[$n.cpu]=-; fi
    times=()
    for _ in $(seq 21); do
        [ "$n" = brindock ] && await_server_link
        times+=( $($(core 4) "$TOOL" download "${ADDR[$n]}" 4M | field seconds) )
    done
    R[$n.map]=$(printf '%s\n' "${times[@]}" | median | awk '{ printf "%.2f", $1 * 1000 }')
done

echo "bench: a reader that stalls for 3 s on a 256 MiB download" >&2
for n in brindock socat haproxy; do
    [ "$n" = brindock ] && await_server_link
    $(core 4) "$TOOL" stall "${ADDR[$n]}" 256M 3000 >"$WORK/stall.$n" &
    client=$!
    peak=0
    while kill -0 $client 2>/dev/null; do
        rss=$(tree_rss_kib "${PID[$n]}")
        [ "$rss" -gt "$peak" ] && peak=$rss
        sleep 0.05
    done
    wait $client
    R[$n.stallrss]=$peak
done
R[brindock.hwm]=$(awk '/^VmHWM:/ { print $2 }' "/proc/$BRINDOCK/status")
grep -q "^download" "$WORK/stall.brindock" || { echo "bench: the stalled download through brindock failed" >&2; exit 1; }

# ---- the table ----
printf '\nBrindock proxy benchmark (loopback, private network namespace, %s cores; %s)\n' "$CPUS" "$(date -u +%FT%TZ)"
printf 'round trips: %s one in flight, %s paced every 10 ms; bulk %s each way, median of %s rounds\n\n' "$COUNT" "$PACED_COUNT" "$BULK" "$BULK_ROUNDS"
printf '%-34s %10s %10s %10s %10s\n' "figure" direct brindock socat haproxy
for k in rtt64 rtt1024 paced64 paced1024; do
    for s in med p99; do
        printf '%-34s %10s %10s %10s %10s\n' "$k $s (us)" "${R[direct.$k.$s]}" "${R[brindock.$k.$s]}" "${R[socat.$k.$s]}" "${R[haproxy.$k.$s]}"
    done
done
printf '%-34s %10s %10s %10s %10s\n' "bulk upload (MB/s)" "${R[direct.up]}" "${R[brindock.up]}" "${R[socat.up]}" "${R[haproxy.up]}"
printf '%-34s %10s %10s %10s %10s\n' "bulk download (MB/s)" "${R[direct.down]}" "${R[brindock.down]}" "${R[socat.down]}" "${R[haproxy.down]}"
printf '%-34s %10s %10s %10s %10s\n' "4 MiB download, median of 21 (ms)" "${R[direct.map]}" "${R[brindock.map]}" "${R[socat.map]}" "${R[haproxy.map]}"
printf '%-34s %10s %10s %10s %10s\n' "relay CPU while paced (ms per s)" "-" "${R[brindock.pacedcpu]}" "${R[socat.pacedcpu]}" "${R[haproxy.pacedcpu]}"
printf '%-34s %10s %10s %10s %10s\n' "relay CPU per GiB (s)" "-" "${R[brindock.cpu]}" "${R[socat.cpu]}" "${R[haproxy.cpu]}"
printf '%-34s %10s %10s %10s %10s\n' "relay RSS, stalled reader (KiB)" "-" "${R[brindock.stallrss]}" "${R[socat.stallrss]}" "${R[haproxy.stallrss]}"
printf '%-34s %10s %10s\n' "brindock peak RSS, whole run (KiB)" "" "${R[brindock.hwm]}"

printf "\nInformation only, no targets: loopback is not a player's path (round trips of tens of ms, jitter, loss).\n"

# ---- the Windows program under Wine, on its own ----
[ -n "${BRINDOCK_BENCH_WINE_EXE:-}" ] || exit 0
echo "bench: brindock.exe under Wine" >&2
kill "$BRINDOCK" 2>/dev/null || true
wait "$BRINDOCK" 2>/dev/null || true
# Wine programs bind 127.x as 127.0.0.1: nothing else of brindock's may hold its ports now.
sleep 0.5
export WINEPREFIX=$WORK/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEQT_QPA_PLATFORM=offscreen
cp -a "$BRINDOCK_BENCH_WINE_TEMPLATE" "$WINEPREFIX"
# Started in this namespace first: wineserver holds the sockets of the programs it serves.
wineserver -p10
WINESERVER_PID=$(pgrep -n wineserver || true)
BRINDOCK_LOG=$WORK/brindock-wine.log
$(core 6) wine "$BRINDOCK_BENCH_WINE_EXE" --headless --server 127.0.0.2 <"$WORK/brindock.in" >"$BRINDOCK_LOG" 2>&1 &
WINE_PID=$!
PIDS+=($WINE_PID)
await_server_link
sleep 0.3
# The loader becomes the program in the same process; other Wine programs on the machine are not it.
grep -q 'brindock' "/proc/$WINE_PID/comm" 2>/dev/null || WINE_PID=$(pgrep -n -f 'brindock\.exe')
declare -A W
for size in 64 1024; do
    await_server_link
    out=$($(core 4) "$TOOL" rtt-rotate $size "$COUNT" 100 "$SERVER" 127.0.0.1:6112)
    W[direct.rtt$size.med]=$(grep "path=$SERVER " <<<"$out" | field median-us)
    W[direct.rtt$size.p99]=$(grep "path=$SERVER " <<<"$out" | field p99-us)
    W[wine.rtt$size.med]=$(grep "path=127.0.0.1:6112 " <<<"$out" | field median-us)
    W[wine.rtt$size.p99]=$(grep "path=127.0.0.1:6112 " <<<"$out" | field p99-us)
done
for size in 64 1024; do
    await_server_link
    $(core 12) "$TOOL" rtt "$SERVER" $size "$PACED_COUNT" 10 0 >"$WORK/wpaced.direct.$size" &
    $(core 13) "$TOOL" rtt 127.0.0.1:6112 $size "$PACED_COUNT" 10 5000 >"$WORK/wpaced.wine.$size" &
    while [ "$(cat "$WORK"/wpaced.*."$size" 2>/dev/null | grep -c '^rtt')" -lt 2 ]; do sleep 0.5; done
    for n in direct wine; do
        W[$n.paced$size.med]=$(field median-us <"$WORK/wpaced.$n.$size")
        W[$n.paced$size.p99]=$(field p99-us <"$WORK/wpaced.$n.$size")
    done
done
# The program's CPU and wineserver's, which does part of every socket call of a Wine program.
wine_cpu() {
    local total=0 p
    for p in "$WINE_PID" $WINESERVER_PID; do
        total=$(awk -v t="$total" -v c="$(cpu_seconds "$p" 2>/dev/null || echo 0)" 'BEGIN { print t + c }')
    done
    echo "$total"
}
before=$(wine_cpu)
await_server_link
W[wine.up]=$($(core 4) "$TOOL" upload 127.0.0.1:6112 "$BULK" | field mb-per-s)
await_server_link
W[wine.down]=$($(core 4) "$TOOL" download 127.0.0.1:6112 "$BULK" | field mb-per-s)
sleep 0.3
after=$(wine_cpu)
W[wine.cpu]=$(awk -v a="$after" -v b="$before" -v n="$(numfmt --from=iec "$BULK")" 'BEGIN { printf "%.3f", (a - b) / (2 * n / 1073741824) }')
printf '\nbrindock.exe under Wine (Wine sockets and loop on Linux: no measure of Windows)\n'
printf '%-34s %10s %10s\n' "figure" direct "wine"
for k in rtt64 rtt1024 paced64 paced1024; do
    for s in med p99; do
        printf '%-34s %10s %10s\n' "$k $s (us)" "${W[direct.$k.$s]}" "${W[wine.$k.$s]}"
    done
done
printf '%-34s %10s %10s\n' "bulk upload (MB/s)" "-" "${W[wine.up]}"
printf '%-34s %10s %10s\n' "bulk download (MB/s)" "-" "${W[wine.down]}"
printf '%-34s %10s %10s\n' "CPU per GiB, with wineserver (s)" "-" "${W[wine.cpu]}"
