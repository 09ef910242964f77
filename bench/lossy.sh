#!/usr/bin/env bash
# Benchmark of the game's paths over a lossy line: a joiner's namespace and a host's namespace joined
# by lossy-forwarder (delay, jitter, loss; this kind of machine has no netem), game-shaped traffic and
# a map download through each path side by side, on four profiles of line.
#
#   bench/lossy.sh [--duration SECONDS] [--map SIZE] [--profiles LIST] [--rate MBIT] [--cc NAME]
#                  [--paths all|link]
#
# --duration: seconds of game per profile (default 30; the paths play at once, so this is also the
# time per path); --map: the download's size (default 8M); --profiles: a comma-separated subset of
# clean,loss1,loss3,far (default all four) and far0 (100 ms RTT without loss); --rate: a bottleneck each way in Mbit/s (default none);
# --cc: the TCP congestion control of both machines (default cubic, the default of Linux and Windows;
# the host's game server's and the clients' sockets get it; the relays' take the namespace's default,
# which the script sets where the kernel allows it: in a namespace other than the first, only to one
# of net.ipv4.tcp_allowed_congestion_control); --paths link: the link's rows alone (a long run of
# them), the TCP paths left out.
# Paths: direct TCP, brindock (the address relay), socat and haproxy, each relay on the joiner's side,
# then the link between two copies of brindock (direct, and through a TURN relay) on the same line.
set -euo pipefail

DURATION=30
MAP=8M
PROFILES=clean,loss1,loss3,far
RATE=0
CC=cubic
PATHS=all
usage() { echo "usage: $0 [--duration SECONDS] [--map SIZE] [--profiles LIST] [--rate MBIT] [--cc NAME] [--paths all|link]" >&2; exit 2; }
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || usage
    case $1 in
    --duration) DURATION=$2 ;;
    --map) MAP=$2 ;;
    --profiles) PROFILES=$2 ;;
    --rate) RATE=$2 ;;
    --cc) CC=$2 ;;
    --paths) PATHS=$2 ;;
    *) usage ;;
    esac
    shift 2
done
[[ $DURATION =~ ^[0-9]+$ ]] && [ "$DURATION" -ge 5 ] || { echo "bench: --duration is whole seconds, at least 5" >&2; exit 2; }
[[ $MAP =~ ^[0-9]+[KMG]?$ ]] || { echo "bench: --map is a size such as 8M" >&2; exit 2; }
[[ $RATE =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "bench: --rate is Mbit/s" >&2; exit 2; }
[[ $CC =~ ^[a-z0-9_]+$ ]] || { echo "bench: --cc is a congestion control's name, such as cubic" >&2; exit 2; }
[[ $PATHS =~ ^(all|link)$ ]] || { echo "bench: --paths is all or link" >&2; exit 2; }

# Each profile: delay each way (ms), jitter each way (+-ms, uniform), loss each way, nominal RTT (ms).
declare -A PROFILE=([clean]="15 2 0 30" [loss1]="15 2 0.01 30" [loss3]="15 2 0.03 30" [far]="50 2 0.01 100"
    [far0]="50 2 0 100")
declare -A TITLE=([clean]="no loss" [loss1]="1 % loss each way" [loss3]="3 % loss each way" [far]="100 ms RTT, 1 % loss"
    [far0]="100 ms RTT, no loss")
IFS=, read -r -a RUN_PROFILES <<<"$PROFILES"
for p in "${RUN_PROFILES[@]}"; do
    [ -n "${PROFILE[$p]:-}" ] || { echo "bench: no profile '$p' (clean, loss1, loss3, far, far0)" >&2; exit 2; }
done

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$ROOT/bench/relays.sh"
BUILD=${BRINDOCK_BENCH_BUILD:-$ROOT/build}

if [ -z "${BRINDOCK_BENCH_IN_NETNS:-}" ]; then
    # Set-up outside the namespaces: packages and the build.
    source "$ROOT/scripts/setup.sh"
    brindock_install_packages "${BRINDOCK_BUILD_PACKAGES[@]}" socat haproxy iproute2 util-linux iputils-ping
    [ -e /dev/net/tun ] || { echo "bench: /dev/net/tun is missing (modprobe tun)" >&2; exit 1; }
    [ -f "$BUILD/build.ninja" ] || [ -f "$BUILD/Makefile" ] || brindock_build "$BUILD"
    cmake --build "$BUILD" --target brindock lan-peer lossy-forwarder relay-bench >/dev/null
    export BRINDOCK_BENCH_IN_NETNS=1 BRINDOCK_BENCH_BUILD=$BUILD
    exec unshare -rn "$0" --duration "$DURATION" --map "$MAP" --profiles "$PROFILES" --rate "$RATE" --cc "$CC" --paths "$PATHS"
fi

# ---- inside a private network namespace, which holds the joiner's and the host's ----
ip link set lo up
WORK=$(mktemp -d)
PIDS=()
stop_all() {
    local p
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
    PIDS=()
}
cleanup() {
    stop_all
    kill "$JOINER_NS" "$HOST_NS" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# Two namespaces, each held by a sleeping process: the joiner's machine and the host's.
unshare -n sleep infinity &
JOINER_NS=$!
unshare -n sleep infinity &
HOST_NS=$!
sleep 0.2
# nsenter becomes the command it runs, so $! of "${JOINER[@]}" CMD & is the command's own process.
JOINER=(nsenter --net="/proc/$JOINER_NS/ns/net")
HOST=(nsenter --net="/proc/$HOST_NS/ns/net")
# Addresses of the benchmarking range (RFC 2544), which the link takes for public ones: a relay on the
# internet reaches no private address, so the host asks its relay to let through only public ones.
JOINER_IP=198.18.0.1
HOST_IP=198.18.0.2
SERVER=$HOST_IP:6112
"${JOINER[@]}" ip link set lo up
"${HOST[@]}" ip link set lo up
export RELAY_BENCH_CONGESTION=$CC
RELAYS_CC=$CC
for side in JOINER HOST; do
    declare -n enter=$side
    "${enter[@]}" sysctl -qw net.ipv4.tcp_congestion_control="$CC" 2>/dev/null ||
        RELAYS_CC="$(sysctl -n net.ipv4.tcp_congestion_control) (the kernel lets a namespace default only to $(sysctl -n net.ipv4.tcp_allowed_congestion_control))"
done
unset -n enter

TOOL=$BUILD/bench/relay-bench
BRINDOCK_LOG=$WORK/brindock.log
NAMES=(direct brindock socat haproxy)
declare -A ADDR=([direct]=$SERVER [brindock]=127.0.0.1:6112 [socat]=127.0.0.1:7001 [haproxy]=127.0.0.1:7002)
declare -A R

field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }
# CPU seconds of a process: its threads' run time in nanoseconds (schedstat), and its reaped
# children's in clock ticks (socat forks one per connection, reaped when it ends).
cpu_seconds() {
    local threads
    threads=$(cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { print s / 1e9 }')
    awk -v hz="$(getconf CLK_TCK)" -v t="$threads" '{ sub(/.*\) /, ""); print t + ($14 + $15) / hz }' "/proc/$1/stat"
}

# The line: a TUN device in each namespace, the forwarder between them (a is the joiner, b the host).
start_line() { # DELAY JITTER LOSS
    "$BUILD/bench/lossy-forwarder" --a "/proc/$JOINER_NS/ns/net:lossy0" --b "/proc/$HOST_NS/ns/net:lossy0" \
        --delay "$1" --jitter "$2" --loss "$3" --rate "$RATE" >"$WORK/forwarder.log" 2>&1 &
    FORWARDER=$!
    PIDS+=($FORWARDER)
    for _ in $(seq 100); do grep -q '^ready' "$WORK/forwarder.log" 2>/dev/null && break; sleep 0.02; done
    grep -q '^ready' "$WORK/forwarder.log" || { cat "$WORK/forwarder.log" >&2; exit 1; }
    # No IPv6 on the line: its router solicitations would be the only stray packets on it.
    "${JOINER[@]}" sysctl -qw net.ipv6.conf.lossy0.disable_ipv6=1
    "${HOST[@]}" sysctl -qw net.ipv6.conf.lossy0.disable_ipv6=1
    "${JOINER[@]}" ip addr add $JOINER_IP peer $HOST_IP dev lossy0
    "${HOST[@]}" ip addr add $HOST_IP peer $JOINER_IP dev lossy0
    "${JOINER[@]}" ip link set lossy0 up
    "${HOST[@]}" ip link set lossy0 up
}

# The host's side (the game server and its LAN announcements) and the joiner's relays.
start_paths() {
    "${HOST[@]}" "$TOOL" server $SERVER >"$WORK/server.log" 2>&1 &
    PIDS+=($!)
    "${HOST[@]}" "$BUILD/bin/lan-peer" remote-host --bind $SERVER --no-tcp --name Bench >"$WORK/host.log" 2>&1 &
    PIDS+=($!)
    "${JOINER[@]}" "$BUILD/bin/lan-peer" local-game --bind 127.0.0.1:6112 >"$WORK/game.log" 2>&1 &
    PIDS+=($!)
    rm -f "$WORK/brindock.in"
    mkfifo "$WORK/brindock.in"
    sleep infinity >"$WORK/brindock.in" &
    PIDS+=($!)
    "${JOINER[@]}" "$BUILD/brindock" --headless --server $HOST_IP --wine-prefix "$WORK/no-prefix" \
        <"$WORK/brindock.in" >"$WORK/brindock.log" 2>&1 &
    PID[brindock]=$!
    PIDS+=($!)
    "${JOINER[@]}" socat TCP-LISTEN:7001,bind=127.0.0.1,reuseaddr,fork,nodelay TCP:$SERVER,nodelay 2>"$WORK/socat.log" &
    PID[socat]=$!
    PIDS+=($!)
    write_haproxy_config "$WORK/haproxy.cfg" 127.0.0.1:7002 $SERVER
    "${JOINER[@]}" haproxy -db -f "$WORK/haproxy.cfg" >"$WORK/haproxy.log" 2>&1 &
    PID[haproxy]=$!
    PIDS+=($!)
    # The first server link comes with the host's first announcement, over the lossy line.
    await_server_link 3000
}
declare -A PID

# The link between two copies of brindock, on the same line as the TCP paths, just after them in each
# profile: the joiner's brindock takes the local port 6112 that the address relay held, so the two
# cannot play at once. In the host's namespace: mosquitto (the meeting point, at the host's address, so
# the meeting's few messages cross the lossy line; its figures do not: they start once the link is up),
# a second game server and LAN announcer on the loopback (where the host's brindock finds its game),
# `brindock --headless --host`; in the joiner's, `brindock --headless --server CODE`. The game and the
# map through 127.0.0.1:6112 as for the address relay. Fills R[link.P.KEY] (KEY: p50 p99 p999 late map
# cpu, and hostcpu: the host's brindock) and R[link-relayed.P.KEY].
LINK_NAMES=(link link-relayed)
declare -A LINK_SKIP
TURN_MIN_PORT=40000
TURN_MAX_PORT=40999
start_brindock() { # NAME SIDE ARGUMENTS...: a headless brindock reading commands from $WORK/NAME.in
    local name=$1 side=$2
    shift 2
    declare -n enter_side=$side
    rm -f "$WORK/$name.in"
    mkfifo "$WORK/$name.in"
    sleep infinity >"$WORK/$name.in" &
    PIDS+=($!)
    "${enter_side[@]}" "$BUILD/brindock" --headless --wine-prefix "$WORK/no-prefix-$name" "$@" \
        <"$WORK/$name.in" >"$WORK/$name.log" 2>&1 &
    PID[$name]=$!
    PIDS+=($!)
}
await_line() { # FILE PATTERN TRIES: waits TRIES times 10 ms for an extended regular expression's line
    for _ in $(seq "$3"); do
        grep -Eq "$2" "$1" 2>/dev/null && return 0
        sleep 0.01
    done
    return 1
}
start_link_side_paths() {
    "${HOST[@]}" "$TOOL" server 127.0.0.1:6112 >"$WORK/link-server.log" 2>&1 &
    PIDS+=($!)
    "${HOST[@]}" "$BUILD/bin/lan-peer" remote-host --bind 127.0.0.1:6112 --no-tcp --name Bench >"$WORK/link-host.log" 2>&1 &
    PIDS+=($!)
    printf 'listener 1883 %s\nallow_anonymous true\npersistence false\nuser %s\n' $HOST_IP "$(id -un)" >"$WORK/mosquitto.conf"
    "${HOST[@]}" "$(command -v mosquitto || echo /usr/sbin/mosquitto)" -c "$WORK/mosquitto.conf" >"$WORK/mosquitto.log" 2>&1 &
    PIDS+=($!)
    await_line "$WORK/mosquitto.log" "running|Opening ipv4 listen socket" 300 || true
}
# The relay: coturn in the host's namespace, its relayed ports apart from the host's own ephemeral ones,
# and the joiner's UDP to the host refused but for coturn's ports, so only the relayed path answers.
start_relay() {
    "${HOST[@]}" sysctl -qw net.ipv4.ip_local_port_range="50000 60999"
    "${HOST[@]}" "$(command -v turnserver || echo /usr/bin/turnserver)" -n --no-cli --no-tls --no-dtls \
        --log-file=stdout --listening-ip=$HOST_IP --relay-ip=$HOST_IP --min-port=$TURN_MIN_PORT \
        --max-port=$TURN_MAX_PORT --lt-cred-mech --user=bench:bench --realm=bench >"$WORK/turn.log" 2>&1 &
    PIDS+=($!)
    "${JOINER[@]}" nft -f - <<NFT
table inet lossybench {
    chain out {
        type filter hook output priority 0; policy accept;
        ip daddr $HOST_IP udp dport != { 3478, $TURN_MIN_PORT-$TURN_MAX_PORT } drop
    }
}
NFT
}
stop_relay() {
    "${JOINER[@]}" nft delete table inet lossybench 2>/dev/null || true
}
# link_game NAME PROFILE LATE-MS: the game and the map through the joiner's brindock NAME.
link_game() {
    local name=$1 p=$2 line before host_before
    BRINDOCK_LOG=$WORK/$name-joiner.log
    await_server_link 3000
    before=$(cpu_seconds "${PID[$name-joiner]}")
    host_before=$(cpu_seconds "${PID[$name-host]}")
    "${JOINER[@]}" "$TOOL" game 127.0.0.1:6112 "$DURATION" "$3" 0 >"$WORK/game.$name" 2>&1 ||
        { cat "$WORK/game.$name" >&2; exit 1; }
    line=$(grep '^game' "$WORK/game.$name")
    R[$name.$p.p50]=$(field p50-ms <<<"$line")
    R[$name.$p.p99]=$(field p99-ms <<<"$line")
    R[$name.$p.p999]=$(field p999-ms <<<"$line")
    R[$name.$p.late]=$(field late-per-min <<<"$line")
    R[$name.$p.cpu]=$(awk -v a="$(cpu_seconds "${PID[$name-joiner]}")" -v b="$before" -v m="$(field messages <<<"$line")" \
        'BEGIN { printf "%.1f", (a - b) * 1e6 / (3 * m) }')
    R[$name.$p.hostcpu]=$(awk -v a="$(cpu_seconds "${PID[$name-host]}")" -v b="$host_before" -v m="$(field messages <<<"$line")" \
        'BEGIN { printf "%.1f", (a - b) * 1e6 / (3 * m) }')
    await_server_link
    # Through a bottleneck, a direct TCP download at the same time: the two share it.
    [ "$RATE" = 0 ] || "${JOINER[@]}" "$TOOL" download $SERVER "$MAP" >"$WORK/beside.$name" &
    R[$name.$p.map]=$("${JOINER[@]}" "$TOOL" download 127.0.0.1:6112 "$MAP" | field seconds | awk '{ printf "%.1f", $1 }')
    if [ "$RATE" != 0 ]; then
        wait $!
        R[$name.$p.beside]=$(field seconds <"$WORK/beside.$name" | awk '{ printf "%.1f", $1 }')
    fi
    echo "bench: $p: $name: $(grep '^path: ' "$WORK/$name-joiner.log" | tail -1)" >&2
    BRINDOCK_LOG=$WORK/brindock.log
}
# start_link NAME [HOST ARGUMENTS...]: both brindocks of the link, up to the joiner's path; 1 with the
# reason in LINK_WHY when it does not come up.
start_link() {
    local name=$1 code
    shift
    start_brindock "$name-host" HOST --host --meet $HOST_IP "$@"
    if ! await_line "$WORK/$name-host.log" '^The link waits' 1000; then
        LINK_WHY="the host's brindock did not start its link: $(tail -3 "$WORK/$name-host.log" | tr '\n' ' ')"
        return 1
    fi
    # A host given a relay that it does not use: no joiner can find the relayed path.
    if [[ " $* " == *" --turn "* ]] && grep -q 'is not used yet' "$WORK/$name-host.log"; then
        LINK_WHY="the host's brindock does not use its relay yet (it says: $(grep -m1 'is not used yet' "$WORK/$name-host.log"))"
        return 1
    fi
    echo status >"$WORK/$name-host.in"
    await_line "$WORK/$name-host.log" '^code: ' 300 || true
    code=$(sed -n 's/^code: //p' "$WORK/$name-host.log" | tail -1)
    [ -n "$code" ] || { LINK_WHY="the host's status gave no code"; return 1; }
    start_brindock "$name-joiner" JOINER --server "$code" --meet $HOST_IP
    for _ in $(seq 60); do
        sleep 0.25
        echo status >"$WORK/$name-joiner.in"
        grep -Eq '^path: (direct|relayed)' "$WORK/$name-joiner.log" && return 0
    done
    LINK_WHY="no path within 15 s: $(grep '^path: ' "$WORK/$name-joiner.log" | tail -1)"
    return 1
}
LINK_WHY=
measure_link() { # PROFILE LATE-MS
    local why
    kill "${PID[brindock]}" 2>/dev/null || true
    wait "${PID[brindock]}" 2>/dev/null || true
    start_link_side_paths
    if start_link link; then
        link_game link "$1" "$2"
    else
        LINK_SKIP[link]=$LINK_WHY
        echo "bench: $1: the link not measured: $LINK_WHY" >&2
    fi
    kill "${PID[link-joiner]}" "${PID[link-host]}" 2>/dev/null || true
    wait "${PID[link-joiner]}" "${PID[link-host]}" 2>/dev/null || true

    start_relay
    why=
    if ! start_link link-relayed --turn bench:bench@$HOST_IP:3478; then
        why=$LINK_WHY
    elif ! grep -Eq '^path: relayed' "$WORK/link-relayed-joiner.log"; then
        why="the joiner's path is not the relay: $(grep '^path: ' "$WORK/link-relayed-joiner.log" | tail -1)"
    else
        link_game link-relayed "$1" "$2"
    fi
    if [ -n "$why" ]; then
        LINK_SKIP[link-relayed]="$why"
        echo "bench: $1: the relayed link not measured: $why" >&2
    fi
    stop_relay
}

for p in "${RUN_PROFILES[@]}"; do
    read -r delay jitter loss rtt <<<"${PROFILE[$p]}"
    late_ms=$((rtt + 250))
    echo "bench: $p (${TITLE[$p]}): ${delay} ms +-${jitter} ms each way, loss $loss each way" >&2
    start_line "$delay" "$jitter" "$loss"
    ping_out=$("${JOINER[@]}" ping -q -c 100 -i 0.02 -W 2 $HOST_IP || true)
    R[$p.ping]=$(sed -n 's|.*= [0-9.]*/\([0-9.]*\)/.*|\1|p' <<<"$ping_out")
    R[$p.pingloss]=$(sed -n 's/.* \([0-9.]*\)% packet loss.*/\1/p' <<<"$ping_out")
    start_paths

    if [ "$PATHS" = all ]; then
        # The game on the four paths at once, a quarter of the 100 ms period apart.
        declare -A CPU_BEFORE=()
        for n in brindock socat haproxy; do CPU_BEFORE[$n]=$(cpu_seconds "${PID[$n]}"); done
        await_server_link
        i=0
        for n in "${NAMES[@]}"; do
            "${JOINER[@]}" "$TOOL" game "${ADDR[$n]}" "$DURATION" $late_ms $((i * 25)) >"$WORK/game.$n" 2>&1 &
            GAMES[$i]=$!
            i=$((i + 1))
        done
        for g in "${GAMES[@]}"; do wait "$g" || { cat "$WORK"/game.* >&2; exit 1; }; done
        sleep 0.3
        for n in "${NAMES[@]}"; do
            line=$(grep '^game' "$WORK/game.$n")
            R[$n.$p.p50]=$(field p50-ms <<<"$line")
            R[$n.$p.p99]=$(field p99-ms <<<"$line")
            R[$n.$p.p999]=$(field p999-ms <<<"$line")
            R[$n.$p.late]=$(field late-per-min <<<"$line")
            if [ -n "${PID[$n]:-}" ]; then
                # Each game message of the joiner's brings the host's answer, and the host sends one of its
                # own: three messages relayed per 100 ms.
                R[$n.$p.cpu]=$(awk -v a="$(cpu_seconds "${PID[$n]}")" -v b="${CPU_BEFORE[$n]}" -v m="$(field messages <<<"$line")" \
                    'BEGIN { printf "%.1f", (a - b) * 1e6 / (3 * m) }')
            fi
        done

        # The map, one path after the other.
        for n in "${NAMES[@]}"; do
            [ "$n" = brindock ] && await_server_link
            R[$n.$p.map]=$("${JOINER[@]}" "$TOOL" download "${ADDR[$n]}" "$MAP" | field seconds | awk '{ printf "%.1f", $1 }')
        done
    fi
    measure_link "$p" $late_ms

    kill -USR1 "$FORWARDER"
    sleep 0.2
    echo "bench: $p: forwarder $(grep -- '-to-' "$WORK/forwarder.log" | tail -2 | tr '\n' ' ')" >&2
    stop_all
done

# ---- the table ----
ALL_NAMES=("${NAMES[@]}" "${LINK_NAMES[@]}")
cells() { # KEY PROFILE: the figure of each path, "a / b / c / d"
    local n out=
    for n in "${ALL_NAMES[@]}"; do out+="${out:+ / }${R[$n.$2.$1]:--}"; done
    echo "$out"
}
printf '\nBrindock lossy-path benchmark (%s; game %s s a profile, the paths at once; map %s; bottleneck %s)\n' \
    "$(date -u +%FT%TZ)" "$DURATION" "$MAP" "$([ "$RATE" = 0 ] && echo none || echo "$RATE Mbit/s")"
printf 'TCP congestion control: %s on the game server'\''s and the clients'\'' sockets, %s on the relays'\''\n' "$CC" "$RELAYS_CC"
printf 'paths: %s\n\n' "$(IFS=/; echo "${ALL_NAMES[*]}" | sed 's|/| / |g')"
header="| |"
rule="|---|"
for p in "${RUN_PROFILES[@]}"; do header+=" ${TITLE[$p]} |"; rule+="---|"; done
echo "$header"
echo "$rule"
row() { # LABEL KEY
    local line="| $1 |" p
    for p in "${RUN_PROFILES[@]}"; do line+=" $(cells "$2" "$p") |"; done
    echo "$line"
}
row "answer p50, ms" p50
row "answer p99, ms" p99
row "answer p99.9, ms" p999
row "answers later than RTT + 250 ms, per minute" late
row "$MAP map, s" map
if [ "$RATE" != 0 ]; then
    ALL_NAMES=("${LINK_NAMES[@]}")
    row "a direct TCP $MAP download at the same time as the link's map, s (link / link-relayed)" beside
fi
ALL_NAMES=(brindock socat haproxy "${LINK_NAMES[@]}")
row "relay CPU per message relayed, us (brindock / socat / haproxy / link / link-relayed: the joiner's)" cpu
ALL_NAMES=("${LINK_NAMES[@]}")
row "the host's brindock's CPU per message, us (link / link-relayed)" hostcpu
line="| ping RTT avg, ms (loss %) |"
for p in "${RUN_PROFILES[@]}"; do line+=" ${R[$p.ping]:--} (${R[$p.pingloss]:--}) |"; done
echo "$line"

# ---- the targets: the link's figures against direct TCP's, in this run ----
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
# target TEXT LINK-KEY DIRECT-KEY LIMIT: the link's figure over direct TCP's, at most LIMIT.
target() {
    local text=$1 lk=$2 dk=$3 limit=$4 n got base r verdict
    printf '  %s\n' "$text"
    for n in "${LINK_NAMES[@]}"; do
        base=${R[direct.$dk]:-}
        got=${R[$n.$lk]:-}
        if [ -z "$got" ] && [ -n "${LINK_SKIP[$n]:-}" ]; then
            printf '    %-13s not measured (why: below)\n' "$n:"
        elif [ -z "$got" ] || [ -z "$base" ]; then
            printf '    %-13s not measured in this run (profile left out)\n' "$n:"
        else
            r=$(ratio "$got" "$base")
            verdict=$(awk -v r="$r" -v l="$limit" 'BEGIN { print (r != "-" && r <= l) ? "met" : "MISSED" }')
            printf '    %-13s %s against %s: %sx (at most %sx): %s\n' "$n:" "$got" "$base" "$r" "$limit" "$verdict"
        fi
    done
}
# Answers late at 3 % loss: none at all (the count, not a ratio).
target_none_late() {
    local n got
    printf '  no answer later than RTT + 250 ms at 3 %% loss (over 10 minutes; this run: %s s)\n' "$DURATION"
    for n in "${LINK_NAMES[@]}"; do
        got=${R[$n.loss3.late]:-}
        if [ -z "$got" ] && [ -n "${LINK_SKIP[$n]:-}" ]; then
            printf '    %-13s not measured (why: below)\n' "$n:"
        elif [ -z "$got" ]; then
            printf '    %-13s not measured in this run (profile left out)\n' "$n:"
        else
            printf '    %-13s %s a minute (direct TCP: %s): %s\n' "$n:" "$got" "${R[direct.loss3.late]:--}" \
                "$(awk -v g="$got" 'BEGIN { print g == 0 ? "met" : "MISSED" }')"
        fi
    done
}
printf '\nTargets (the link, direct and relayed, against direct TCP in this run):\n'
target "answer p99 at 1 % loss at most 1.3x direct TCP's p99 without loss" loss1.p99 clean.p99 1.3
target "answer p99 at 3 % loss at most 1.6x direct TCP's p99 without loss" loss3.p99 clean.p99 1.6
target "answer p99.9 at 3 % loss at most 2x direct TCP's p99.9 without loss" loss3.p999 clean.p999 2
target_none_late
target "the map at 1 % loss in at most 0.25x direct TCP's time at 1 % loss" loss1.map loss1.map 0.25
target "the map without loss within 1.2x direct TCP's time" clean.map clean.map 1.2
target "answer p99 without loss within 1.1x direct TCP's" clean.p99 clean.p99 1.1
printf '  CPU per message at most 2x the address relay'\''s, without loss\n'
for n in "${LINK_NAMES[@]}"; do
    if [ -z "${R[$n.clean.cpu]:-}" ] && [ -n "${LINK_SKIP[$n]:-}" ]; then
        printf '    %-13s not measured (why: below)\n' "$n:"
    elif [ -n "${R[$n.clean.cpu]:-}" ] && [ -n "${R[brindock.clean.cpu]:-}" ]; then
        r=$(ratio "${R[$n.clean.cpu]}" "${R[brindock.clean.cpu]}")
        printf '    %-13s %s us against %s us: %sx (at most 2x): %s\n' "$n:" "${R[$n.clean.cpu]}" \
            "${R[brindock.clean.cpu]}" "$r" "$(awk -v r="$r" 'BEGIN { print (r != "-" && r <= 2) ? "met" : "MISSED" }')"
    else
        printf '    %-13s not measured in this run (profile left out)\n' "$n:"
    fi
done
for n in "${LINK_NAMES[@]}"; do
    [ -z "${LINK_SKIP[$n]:-}" ] || printf '\n(%s not measured: %s)\n' "$n" "${LINK_SKIP[$n]}"
done
