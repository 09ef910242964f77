#!/usr/bin/env bash
# The router lab: a home network and a piece of internet in network namespaces, with Debian's
# miniupnpd-nftables as the router's daemon (UPnP IGD, NAT-PMP and PCP) and coturn as the STUN server.
# Needs root (ip netns, nftables). Every lab has a name prefix of its own, so labs run side by side.
#
#   router_lab.sh up PREFIX [--double-nat]   make the namespaces and links; prints nothing
#   router_lab.sh down PREFIX                end the lab's processes, remove its namespaces
#   router_lab.sh exec PREFIX ROLE CMD...    run CMD in ROLE's namespace (ROLE below)
#   router_lab.sh daemon PREFIX [OPTIONS]    start miniupnpd in the router (stopped first if running)
#       --no-upnp --no-natpmp                switch one side off (--no-natpmp: no NAT-PMP nor PCP)
#       --min-lifetime S --max-lifetime S    PCP lease bounds (default 120 and 86400)
#   router_lab.sh kill-daemon PREFIX         end miniupnpd at once (SIGKILL: its rules stay)
#   router_lab.sh rules PREFIX               the rules in miniupnpd's chains, one a line
#   router_lab.sh clear-rules PREFIX         empty miniupnpd's chains
#   router_lab.sh stun PREFIX                start coturn (STUN only) on the internet side
#   router_lab.sh turn PREFIX [OPTIONS...]   start coturn as STUN and TURN server on the internet side
#                                            (long-term credentials: LAB_TURN_USER, LAB_TURN_PASSWORD,
#                                            LAB_TURN_REALM; relayed ports 49152-49999), with coturn's
#                                            OPTIONS added (--stale-nonce=S, --user-quota=N, ...); and
#                                            two peers' addresses on the internet, LAB_PEER and LAB_PEER2
#   router_lab.sh hairpin PREFIX             make the router loop back: the game's port on its WAN
#                                            address, asked from the LAN, reaches the host's 6112
#   router_lab.sh stop PREFIX NAME           end what `start` (or `stun`: turnserver) started
#   router_lab.sh start PREFIX NAME ROLE CMD...  start CMD in ROLE's namespace in the background,
#                                            output in the lab's NAME.log; `down` ends it
#   router_lab.sh env PREFIX                 the addresses as shell assignments (LAB_HOST=...)
#   router_lab.sh with PREFIX [--double-nat] [--in ROLE] CMD...  up, run CMD (in ROLE's namespace,
#                                            with PREFIX, the addresses and LAB_SCRIPT in its environment),
#                                            down: also when CMD fails or is killed. PREFIX "auto" makes a
#                                            unique one. Not root: exits 77 (skipped) with the reason.
#
# Roles and addresses (the internet's ranges are not reserved, so miniupnpd maps with them; they live
# only between these namespaces, with no route out of them):
#   host     the host's machine, 192.168.77.10, default route via the router
#   lan2     a second machine on the same LAN, 192.168.77.23
#   router   br0 192.168.77.1 (the LAN bridge), wan0 44.100.0.2 (or 45.100.0.2 behind the second
#            NAT), masquerades from the LAN to wan0
#   carrier  with --double-nat only: a second NAT between the router and the internet (45.100.0.1
#            towards the router, 44.100.0.2 on the internet, masquerading)
#   net      the internet: 44.100.0.1, coturn on UDP 3478, a joining player; with `turn`, also
#            44.100.0.77 and 44.100.0.78, the addresses of a relay's peers
# Every namespace's name server is 44.100.0.99, where nothing answers: names are not found there.
# The lab's files (configurations, logs, process ids) are in /tmp/brindock-lab-PREFIX.
set -euo pipefail

readonly LAB_LAN_NET=192.168.77
readonly LAB_ROUTER_LAN=$LAB_LAN_NET.1
readonly LAB_HOST=$LAB_LAN_NET.10
readonly LAB_LAN2=$LAB_LAN_NET.23
readonly LAB_NET=44.100.0.1
readonly LAB_WAN=44.100.0.2
readonly LAB_INNER_WAN=45.100.0.2
readonly LAB_CARRIER_INNER=45.100.0.1
readonly LAB_PEER=44.100.0.77
readonly LAB_PEER2=44.100.0.78
readonly LAB_TURN_USER=lab-host
readonly LAB_TURN_PASSWORD=lab-relay-password
readonly LAB_TURN_REALM=relay.lab.test

lab_dir() { echo "/tmp/brindock-lab-$1"; }

lab_ns() {
    local prefix=$1 role=$2
    case $role in
        host | lan2 | router | carrier | net) echo "$prefix-$role" ;;
        *) echo "router_lab: no role '$role' (host, lan2, router, carrier, net)" >&2; return 2 ;;
    esac
}

lab_in() {
    local ns
    ns=$(lab_ns "$1" "$2")
    shift 2
    ip netns exec "$ns" "$@"
}

lab_env() {
    local prefix=$1 wan=$LAB_WAN
    [ -e "$(lab_dir "$prefix")/double-nat" ] && wan=$LAB_INNER_WAN
    cat <<EOF
LAB_PREFIX=$prefix
LAB_DIR=$(lab_dir "$prefix")
LAB_HOST=$LAB_HOST
LAB_LAN2=$LAB_LAN2
LAB_ROUTER_LAN=$LAB_ROUTER_LAN
LAB_ROUTER_WAN=$wan
LAB_PUBLIC=$LAB_WAN
LAB_NET=$LAB_NET
LAB_PEER=$LAB_PEER
LAB_PEER2=$LAB_PEER2
LAB_TURN_USER=$LAB_TURN_USER
LAB_TURN_PASSWORD=$LAB_TURN_PASSWORD
LAB_TURN_REALM=$LAB_TURN_REALM
EOF
}

# lab_attach_to_net PREFIX ROLE ADDRESS: ROLE's wan0, with ADDRESS, on the internet's bridge.
lab_attach_to_net() {
    local prefix=$1 role=$2 address=$3
    ip -n "$(lab_ns "$prefix" net)" link add "up-$role" type veth peer name wan0 netns "$(lab_ns "$prefix" "$role")"
    ip -n "$(lab_ns "$prefix" net)" link set "up-$role" master br0 up
    lab_in "$prefix" "$role" ip addr add "$address/24" dev wan0
    lab_in "$prefix" "$role" ip link set wan0 up
}

lab_up() {
    local prefix=$1 double_nat=0
    [ "${2:-}" = "--double-nat" ] && double_nat=1
    local dir
    dir=$(lab_dir "$prefix")
    rm -rf "$dir"
    mkdir -p "$dir"
    [ "$double_nat" -eq 1 ] && touch "$dir/double-nat"
    local role roles=(host lan2 router net)
    [ "$double_nat" -eq 1 ] && roles+=(carrier)
    for role in "${roles[@]}"; do
        ip netns add "$(lab_ns "$prefix" "$role")"
        lab_in "$prefix" "$role" ip link set lo up
        # A name server that never answers (no machine has its address): `ip netns exec` gives this
        # file to the lab's programs instead of the machine's own.
        mkdir -p "/etc/netns/$(lab_ns "$prefix" "$role")"
        echo "nameserver 44.100.0.99" >"/etc/netns/$(lab_ns "$prefix" "$role")/resolv.conf"
    done
    local router host lan2 net carrier
    router=$(lab_ns "$prefix" router)
    host=$(lab_ns "$prefix" host)
    lan2=$(lab_ns "$prefix" lan2)
    net=$(lab_ns "$prefix" net)

    # The LAN: a bridge in the router, one link to each machine. Bridged frames skip the router's
    # netfilter (br_netfilter would send them through its forward filter).
    lab_in "$prefix" router ip link add br0 type bridge
    lab_in "$prefix" router ip addr add "$LAB_ROUTER_LAN/24" dev br0
    lab_in "$prefix" router ip link set br0 up
    local sysctl
    for sysctl in bridge-nf-call-iptables bridge-nf-call-ip6tables bridge-nf-call-arptables; do
        lab_in "$prefix" router sh -c "[ ! -e /proc/sys/net/bridge/$sysctl ] || echo 0 >/proc/sys/net/bridge/$sysctl"
    done
    local machine address port
    for machine in host lan2; do
        [ "$machine" = host ] && address=$LAB_HOST || address=$LAB_LAN2
        port=lan-$machine
        ip -n "$router" link add "$port" type veth peer name eth0 netns "$(lab_ns "$prefix" "$machine")"
        ip -n "$router" link set "$port" master br0 up
        lab_in "$prefix" "$machine" ip addr add "$address/24" dev eth0
        lab_in "$prefix" "$machine" ip link set eth0 up
        lab_in "$prefix" "$machine" ip route add default via "$LAB_ROUTER_LAN"
    done

    # The WAN: straight to the internet, or through the carrier's NAT.
    lab_in "$prefix" net ip link add br0 type bridge
    lab_in "$prefix" net ip addr add "$LAB_NET/24" dev br0
    lab_in "$prefix" net ip link set br0 up
    if [ "$double_nat" -eq 1 ]; then
        carrier=$(lab_ns "$prefix" carrier)
        lab_attach_to_net "$prefix" carrier "$LAB_WAN"
        ip -n "$carrier" link add lan0 type veth peer name wan0 netns "$router"
        lab_in "$prefix" carrier ip addr add "$LAB_CARRIER_INNER/24" dev lan0
        lab_in "$prefix" carrier ip link set lan0 up
        lab_in "$prefix" carrier ip route add default via "$LAB_NET"
        lab_in "$prefix" carrier sysctl -qw net.ipv4.ip_forward=1
        lab_in "$prefix" carrier nft -f - <<EOF
table ip nat {
    chain postrouting { type nat hook postrouting priority 100; oifname "wan0" masquerade; }
}
EOF
        lab_in "$prefix" router ip addr add "$LAB_INNER_WAN/24" dev wan0
        lab_in "$prefix" router ip link set wan0 up
        lab_in "$prefix" router ip route add default via "$LAB_CARRIER_INNER"
    else
        lab_attach_to_net "$prefix" router "$LAB_WAN"
        lab_in "$prefix" router ip route add default via "$LAB_NET"
    fi

    # The router: forwards and masquerades from the LAN; the tables and chains miniupnpd fills.
    lab_in "$prefix" router sysctl -qw net.ipv4.ip_forward=1
    lab_in "$prefix" router nft -f - <<EOF
table inet filter {
    chain forward {
        type filter hook forward priority 0; policy drop;
        ct state established,related accept
        iifname "br0" oifname "wan0" accept
        jump miniupnpd
    }
    chain miniupnpd { }
    chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        jump postrouting_miniupnpd
        oifname "wan0" masquerade
    }
    chain prerouting_miniupnpd { }
    chain postrouting_miniupnpd { }
}
EOF
}

lab_pid_alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

# lab_start PREFIX NAME ROLE CMD...: CMD in the background in ROLE's namespace; its id in NAME.pid.
lab_start() {
    local prefix=$1 name=$2 role=$3
    shift 3
    local dir
    dir=$(lab_dir "$prefix")
    lab_ns "$prefix" "$role" >/dev/null
    # ip netns exec becomes the command, so the id is the command's.
    setsid ip netns exec "$(lab_ns "$prefix" "$role")" "$@" >"$dir/$name.log" 2>&1 </dev/null &
    echo $! >"$dir/$name.pid"
}

lab_stop() {
    local pidfile
    pidfile="$(lab_dir "$1")/$2.pid"
    if lab_pid_alive "$pidfile"; then
        kill "${3:--TERM}" "$(cat "$pidfile")" 2>/dev/null || true
        local i
        for i in $(seq 50); do
            lab_pid_alive "$pidfile" || break
            sleep 0.1
        done
        lab_pid_alive "$pidfile" && kill -KILL "$(cat "$pidfile")" 2>/dev/null || true
    fi
    rm -f "$pidfile"
}

# Waits until CMD succeeds, at most 5 s.
lab_wait_for() {
    local i
    for i in $(seq 50); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

lab_daemon() {
    local prefix=$1
    shift
    local upnp=yes natpmp=yes min_lifetime=120 max_lifetime=86400
    while [ $# -gt 0 ]; do
        case $1 in
            --no-upnp) upnp=no ;;
            --no-natpmp) natpmp=no ;;
            --min-lifetime) min_lifetime=$2; shift ;;
            --max-lifetime) max_lifetime=$2; shift ;;
            *) echo "router_lab: unknown daemon option $1" >&2; return 2 ;;
        esac
        shift
    done
    local dir
    dir=$(lab_dir "$prefix")
    lab_stop "$prefix" miniupnpd
    cat >"$dir/miniupnpd.conf" <<EOF
ext_ifname=wan0
listening_ip=br0
http_port=5000
enable_upnp=$upnp
enable_natpmp=$natpmp
min_lifetime=$min_lifetime
max_lifetime=$max_lifetime
secure_mode=yes
system_uptime=no
notify_interval=60
uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b
upnp_table_name=filter
upnp_nat_table_name=filter
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
allow 1024-65535 $LAB_LAN_NET.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
EOF
    lab_start "$prefix" miniupnpd router miniupnpd -d -4 -f "$dir/miniupnpd.conf" -P "$dir/miniupnpd.daemon.pid"
    # Ready when it listens: UDP 5351 for NAT-PMP and PCP, else TCP 5000 for UPnP.
    local ready="sport = :5351"
    [ "$natpmp" = no ] && ready="sport = :5000"
    if ! lab_wait_for sh -c "ip netns exec '$(lab_ns "$prefix" router)' ss -Haln '( $ready )' | grep -q ."; then
        echo "router_lab: miniupnpd did not start:" >&2
        cat "$dir/miniupnpd.log" >&2
        return 1
    fi
}

lab_rules() {
    local chain
    for chain in miniupnpd prerouting_miniupnpd postrouting_miniupnpd; do
        lab_in "$1" router nft list chain inet filter "$chain" | sed -n "s/^[[:space:]]*\(.* \(accept\|dnat\|snat\|masquerade\).*\)$/$chain: \1/p"
    done
}

lab_clear_rules() {
    local chain
    for chain in miniupnpd prerouting_miniupnpd postrouting_miniupnpd; do
        lab_in "$1" router nft flush chain inet filter "$chain"
    done
}

lab_stun() {
    local prefix=$1 dir
    dir=$(lab_dir "$prefix")
    : >"$dir/turnuserdb.conf"
    lab_stop "$prefix" turnserver
    lab_start "$prefix" turnserver net turnserver -n --stun-only --no-cli --no-tls --no-dtls \
        --log-file=stdout --userdb="$dir/turnuserdb.conf" --listening-ip="$LAB_NET" --listening-port=3478 \
        --pidfile="$dir/turnserver.daemon.pid"
    if ! lab_wait_for sh -c "ip netns exec '$(lab_ns "$prefix" net)' ss -Huln 'sport = :3478' | grep -q ."; then
        echo "router_lab: coturn did not start:" >&2
        cat "$dir/turnserver.log" >&2
        return 1
    fi
}

lab_turn() {
    local prefix=$1 dir
    shift
    dir=$(lab_dir "$prefix")
    local peer
    for peer in "$LAB_PEER" "$LAB_PEER2"; do
        lab_in "$prefix" net ip addr replace "$peer/24" dev br0
    done
    : >"$dir/turnuserdb.conf"
    lab_stop "$prefix" turnserver
    lab_start "$prefix" turnserver net turnserver -n --no-cli --no-tls --no-dtls --log-file=stdout \
        --userdb="$dir/turnuserdb.conf" --listening-ip="$LAB_NET" --listening-port=3478 --relay-ip="$LAB_NET" \
        --min-port=49152 --max-port=49999 --lt-cred-mech --user="$LAB_TURN_USER:$LAB_TURN_PASSWORD" \
        --realm="$LAB_TURN_REALM" --pidfile="$dir/turnserver.daemon.pid" "$@"
    if ! lab_wait_for sh -c "ip netns exec '$(lab_ns "$prefix" net)' ss -Huln 'sport = :3478' | grep -q ."; then
        echo "router_lab: coturn did not start:" >&2
        cat "$dir/turnserver.log" >&2
        return 1
    fi
}

lab_hairpin() {
    local prefix=$1 wan=$LAB_WAN
    [ -e "$(lab_dir "$prefix")/double-nat" ] && wan=$LAB_INNER_WAN
    lab_in "$prefix" router nft insert rule inet filter prerouting iifname "br0" ip daddr "$wan" udp dport 6112 dnat ip to "$LAB_HOST:6112"
    lab_in "$prefix" router nft insert rule inet filter prerouting iifname "br0" ip daddr "$wan" tcp dport 6112 dnat ip to "$LAB_HOST:6112"
    lab_in "$prefix" router nft insert rule inet filter postrouting ip saddr "$LAB_LAN_NET.0/24" ip daddr "$LAB_HOST" th dport 6112 masquerade
    lab_in "$prefix" router nft insert rule inet filter forward iifname "br0" oifname "br0" accept
}

lab_down() {
    local prefix=$1 dir pidfile
    dir=$(lab_dir "$prefix")
    if [ -d "$dir" ]; then
        for pidfile in "$dir"/*.pid; do
            [ -e "$pidfile" ] || continue
            case $pidfile in *.daemon.pid) continue ;; esac
            lab_stop "$prefix" "$(basename "$pidfile" .pid)"
        done
    fi
    local role ns pid
    for role in host lan2 router carrier net; do
        ns=$(lab_ns "$prefix" "$role")
        ip netns list | grep -q "^$ns\( \|$\)" || continue
        # Whatever a test left running inside the lab's own namespaces.
        for pid in $(ip netns pids "$ns" 2>/dev/null); do
            kill -KILL "$pid" 2>/dev/null || true
        done
        ip netns del "$ns" 2>/dev/null || true
    done
    for role in host lan2 router carrier net; do
        rm -rf "/etc/netns/$(lab_ns "$prefix" "$role")"
    done
    rm -rf "$dir"
}

# lab_run_with STEM TAG LAB TOOLS UP_OPTIONS PREFIX [UP_OPTION | --in ROLE]... CMD...: the `with`
# command of the lab that STEM_up makes, STEM_down removes and STEM_env tells the addresses of: up,
# run CMD (in ROLE's namespace, with PREFIX, the addresses and LAB_SCRIPT, the calling script, in its
# environment), down, also when CMD fails or is killed. UP_OPTIONS are the options STEM_up takes
# after PREFIX. TAG begins the names of the probe namespace and of the "auto" prefixes. Where the lab
# cannot be made (not root, a program of TOOLS missing, no namespaces) it says why in LAB's name and
# exits 77 (skipped).
lab_run_with() {
    local stem=$1 tag=$2 lab=$3 tools=$4 up_options=$5 prefix=$6 script
    shift 6
    script="$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)/$(basename "${BASH_SOURCE[1]}")"
    if [ "$(id -u)" -ne 0 ]; then
        echo "skipped: the $lab needs root (network namespaces, nftables)"
        return 77
    fi
    local tool
    for tool in $tools; do
        if ! command -v "$tool" >/dev/null; then
            echo "skipped: the $lab needs $tool (scripts/setup.sh installs the test packages)"
            return 77
        fi
    done
    if ! ip netns add "${tag}probe$$" 2>/dev/null; then
        echo "skipped: network namespaces cannot be made here (ip netns add failed)"
        return 77
    fi
    ip netns del "${tag}probe$$"
    [ "$prefix" = auto ] && prefix="$tag$$$RANDOM"
    local up_args=() in=()
    while [ $# -gt 0 ]; do
        case " $up_options " in
            *" $1 "*) up_args+=("$1"); shift; continue ;;
        esac
        case $1 in
            --in) in=(ip netns exec "$(lab_ns "$prefix" "$2")"); shift ;;
            *) break ;;
        esac
        shift
    done
    LAB_WITH_PREFIX=$prefix
    # shellcheck disable=SC2064
    trap "${stem}_down \"\$LAB_WITH_PREFIX\"" EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    "${stem}_up" "$prefix" "${up_args[@]}"
    local status=0
    # shellcheck disable=SC2046
    "${in[@]}" env $("${stem}_env" "$prefix") LAB_SCRIPT="$script" "$@" || status=$?
    return "$status"
}

lab_with() { lab_run_with lab bl "router lab" "miniupnpd turnserver nft upnpc ss" --double-nat "$@"; }

main() {
    local command=${1:-}
    [ $# -ge 2 ] || { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d' >&2; return 2; }
    shift
    case $command in
        up) lab_up "$@" ;;
        down) lab_down "$@" ;;
        exec) lab_in "$@" ;;
        daemon) lab_daemon "$@" ;;
        kill-daemon) lab_stop "$1" miniupnpd -KILL ;;
        rules) lab_rules "$@" ;;
        clear-rules) lab_clear_rules "$@" ;;
        stun) lab_stun "$@" ;;
        turn) lab_turn "$@" ;;
        hairpin) lab_hairpin "$@" ;;
        start) lab_start "$@" ;;
        stop) lab_stop "$1" "$2" ;;
        env) lab_env "$@" ;;
        with) lab_with "$@" ;;
        *) echo "router_lab: unknown command $command" >&2; return 2 ;;
    esac
}

# Sourced (tests/link/nat_lab.sh builds its lab from these pieces), it only defines them.
[ "${BASH_SOURCE[0]}" != "$0" ] || main "$@"
