#!/usr/bin/env bash
# The NAT lab: two sides of a link, each a machine behind a home router and a carrier, on a piece of
# internet with coturn (STUN and TURN) and mosquitto, in network namespaces. Each side's NAT kind is
# set in a moment (`kind`), so one lab runs a whole table of cases. Built from the router lab's pieces
# (tests/host/router_lab.sh). Needs root (ip netns, nftables).
#
#   nat_lab.sh up PREFIX                     make the namespaces and links, both sides public
#   nat_lab.sh down PREFIX                   end the lab's processes, remove its namespaces
#   nat_lab.sh exec PREFIX ROLE CMD...       run CMD in ROLE's namespace
#   nat_lab.sh kind PREFIX SIDE KIND [ipv6]  give SIDE (a or b) the NAT kind KIND, with IPv6 or without:
#       public               the machine sits on the internet, no NAT, no filter
#       full-cone            endpoint-independent mapping and filtering
#       address-restricted   endpoint-independent mapping, address-dependent filtering
#       port-restricted      endpoint-independent mapping, address-and-port-dependent filtering
#       symmetric            a port per destination, address-and-port-dependent filtering
#       symmetric-upnp       symmetric, and the router runs miniupnpd (UPnP IGD, NAT-PMP and PCP):
#                            what it maps on request comes in, and goes out from the mapped port
#       carrier              a port-restricted home router behind a carrier's NAT that keeps ports
#     IPv6 is routed without NAT; every router but a public one's drops what comes in unasked.
#   nat_lab.sh turn PREFIX [OPTIONS...]      coturn as STUN and TURN on the internet (router_lab.sh turn)
#   nat_lab.sh broker PREFIX                 mosquitto on the internet, port 1883, anonymous
#   nat_lab.sh env PREFIX                    the addresses as shell assignments
#   nat_lab.sh upnp-rules PREFIX SIDE        the rules miniupnpd holds in SIDE's router, one a line
#   nat_lab.sh with PREFIX [--in ROLE] CMD...  up, run CMD (with the addresses and LAB_SCRIPT in its
#                                            environment), down, also when CMD fails. PREFIX "auto"
#                                            makes a unique one. Not root: exits 77 (skipped).
#
# Roles (SIDE is a or b, N is 1 for a and 2 for b):
#   net          the internet: 44.100.0.1 and 2001:db8::1 on its bridge; coturn, mosquitto
#   SIDE-carrier 44.100.0.1N on the internet, 45.100.N.1 towards the router; NATs only for `carrier`
#   SIDE-router  45.100.N.2 (its WAN, wan0), 192.168.N.1 on its LAN (lan0); IPv6 2001:db8:N:1::2 and
#                2001:db8:N:2::1
#   SIDE-host    the side's machine: 192.168.N.10 and 2001:db8:N:2::10 behind the router, or, when
#                public, 44.100.0.2N and 2001:db8::2N on the internet (pub0)
set -euo pipefail

# shellcheck source=../host/router_lab.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../host" && pwd)/router_lab.sh"

readonly NAT_LAB_KINDS="public full-cone address-restricted port-restricted symmetric symmetric-upnp carrier"

lab_ns() {
    local prefix=$1 role=$2
    case $role in
        net | a-host | a-router | a-carrier | b-host | b-router | b-carrier) echo "$prefix-$role" ;;
        *) echo "nat_lab: no role '$role' (net, a-host, a-router, a-carrier, b-...)" >&2; return 2 ;;
    esac
}

readonly NAT_LAB_ROLES="net a-host a-router a-carrier b-host b-router b-carrier"

side_number() {
    case $1 in
        a) echo 1 ;;
        b) echo 2 ;;
        *) echo "nat_lab: no side '$1' (a, b)" >&2; return 2 ;;
    esac
}

nat_env() {
    cat <<EOF
LAB_PREFIX=$1
LAB_DIR=$(lab_dir "$1")
LAB_NET=$LAB_NET
LAB_NET6=2001:db8::1
LAB_TURN_USER=$LAB_TURN_USER
LAB_TURN_PASSWORD=$LAB_TURN_PASSWORD
LAB_TURN_REALM=$LAB_TURN_REALM
EOF
}

# veth_pair PREFIX ROLE1 NAME1 ROLE2 NAME2
veth_pair() {
    ip -n "$(lab_ns "$1" "$2")" link add "$3" type veth peer name "$5" netns "$(lab_ns "$1" "$4")"
}

nat_up() {
    local prefix=$1 dir role
    dir=$(lab_dir "$prefix")
    rm -rf "$dir"
    mkdir -p "$dir"
    for role in $NAT_LAB_ROLES; do
        ip netns add "$(lab_ns "$prefix" "$role")"
        lab_in "$prefix" "$role" ip link set lo up
        mkdir -p "/etc/netns/$(lab_ns "$prefix" "$role")"
        echo "nameserver 44.100.0.99" >"/etc/netns/$(lab_ns "$prefix" "$role")/resolv.conf"
        lab_in "$prefix" "$role" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
    done
    lab_in "$prefix" net ip link add br0 type bridge
    lab_in "$prefix" net ip addr add "$LAB_NET/24" dev br0
    lab_in "$prefix" net ip addr add 2001:db8::1/64 dev br0 nodad
    lab_in "$prefix" net ip link set br0 up
    lab_in "$prefix" net sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1 \
        net.ipv4.conf.all.send_redirects=0 net.ipv4.conf.br0.send_redirects=0
    local sysctl
    for sysctl in bridge-nf-call-iptables bridge-nf-call-ip6tables bridge-nf-call-arptables; do
        lab_in "$prefix" net sh -c "[ ! -e /proc/sys/net/bridge/$sysctl ] || echo 0 >/proc/sys/net/bridge/$sysctl"
    done
    local side n
    for side in a b; do
        n=$(side_number "$side")
        # The carrier on the internet.
        lab_attach_to_net "$prefix" "$side-carrier" "44.100.0.1$n"
        lab_in "$prefix" "$side-carrier" ip addr add "2001:db8::1$n/64" dev wan0 nodad
        lab_in "$prefix" "$side-carrier" ip route add default via "$LAB_NET"
        lab_in "$prefix" "$side-carrier" ip -6 route add default via 2001:db8::1
        lab_in "$prefix" net ip route add "45.100.$n.0/24" via "44.100.0.1$n"
        lab_in "$prefix" net ip -6 route add "2001:db8:$n::/48" via "2001:db8::1$n"
        # The router behind the carrier.
        veth_pair "$prefix" "$side-carrier" lan0 "$side-router" wan0
        lab_in "$prefix" "$side-carrier" ip addr add "45.100.$n.1/24" dev lan0
        lab_in "$prefix" "$side-carrier" ip addr add "2001:db8:$n:1::1/64" dev lan0 nodad
        lab_in "$prefix" "$side-carrier" ip link set lan0 up
        lab_in "$prefix" "$side-carrier" ip -6 route add "2001:db8:$n:2::/64" via "2001:db8:$n:1::2"
        lab_in "$prefix" "$side-router" ip addr add "45.100.$n.2/24" dev wan0
        lab_in "$prefix" "$side-router" ip addr add "2001:db8:$n:1::2/64" dev wan0 nodad
        lab_in "$prefix" "$side-router" ip link set wan0 up
        lab_in "$prefix" "$side-router" ip route add default via "45.100.$n.1"
        lab_in "$prefix" "$side-router" ip -6 route add default via "2001:db8:$n:1::1"
        # The machine: on the router's LAN, and a second link to the internet for when it is public.
        veth_pair "$prefix" "$side-router" lan0 "$side-host" eth0
        lab_in "$prefix" "$side-router" ip addr add "192.168.$n.1/24" dev lan0
        lab_in "$prefix" "$side-router" ip addr add "2001:db8:$n:2::1/64" dev lan0 nodad
        lab_in "$prefix" "$side-router" ip link set lan0 up
        ip -n "$(lab_ns "$prefix" net)" link add "pub-$side" type veth peer name pub0 netns "$(lab_ns "$prefix" "$side-host")"
        ip -n "$(lab_ns "$prefix" net)" link set "pub-$side" master br0 up
        for role in "$side-carrier" "$side-router"; do
            lab_in "$prefix" "$role" sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
        done
        nat_kind "$prefix" "$side" public
    done
}

# The host's links for the kind: on the internet (pub0) when public, else behind the router (eth0).
nat_host_links() {
    local prefix=$1 side=$2 kind=$3 ipv6=$4 n up down address address6 gateway gateway6
    n=$(side_number "$side")
    if [ "$kind" = public ]; then
        up=pub0 down=eth0 address="44.100.0.2$n" address6="2001:db8::2$n" gateway=$LAB_NET gateway6=2001:db8::1
    else
        up=eth0 down=pub0 address="192.168.$n.10" address6="2001:db8:$n:2::10" gateway="192.168.$n.1"
        gateway6="2001:db8:$n:2::1"
    fi
    local h=("$side-host")
    lab_in "$prefix" "${h[@]}" ip link set "$down" down
    lab_in "$prefix" "${h[@]}" ip addr flush dev "$down"
    lab_in "$prefix" "${h[@]}" sysctl -qw "net.ipv6.conf.$down.disable_ipv6=1"
    lab_in "$prefix" "${h[@]}" ip addr flush dev "$up"
    if [ "$ipv6" = ipv6 ]; then
        lab_in "$prefix" "${h[@]}" sysctl -qw "net.ipv6.conf.$up.disable_ipv6=0" "net.ipv6.conf.$up.accept_dad=0"
    else
        lab_in "$prefix" "${h[@]}" sysctl -qw "net.ipv6.conf.$up.disable_ipv6=1"
    fi
    lab_in "$prefix" "${h[@]}" ip link set "$up" up
    lab_in "$prefix" "${h[@]}" ip addr add "$address/24" dev "$up"
    lab_in "$prefix" "${h[@]}" ip route replace default via "$gateway" dev "$up"
    if [ "$ipv6" = ipv6 ]; then
        lab_in "$prefix" "${h[@]}" ip addr add "$address6/64" dev "$up" nodad
        lab_in "$prefix" "${h[@]}" ip -6 route replace default via "$gateway6" dev "$up"
    fi
}

# What every router and NATing carrier does: drop what comes to it unasked on its WAN side (else a
# peer's early probe takes the port a masquerade then cannot keep), and, for IPv6, let in only
# what answers what went out.
nat_firewall6() {
    cat <<EOF
table ip6 fw6 {
    chain input {
        type filter hook input priority 0; policy accept;
        iifname "wan0" meta l4proto ipv6-icmp accept
        iifname "wan0" ct state established,related accept
        iifname "wan0" drop
    }
    chain forward {
        type filter hook forward priority 0; policy drop;
        meta l4proto ipv6-icmp icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert, nd-router-solicit, nd-router-advert } accept
        ct state established,related accept
        iifname "lan0" oifname "wan0" accept
    }
}
EOF
}

# The IPv4 ruleset of a router (or a carrier) that NATs: $1 the kind, $2 its WAN address, $3 the
# machine behind it.
nat_ruleset4() {
    local kind=$1 wan=$2 machine=$3
    local nat forward_in=""
    case $kind in
        port-restricted) nat='oifname "wan0" masquerade' ;;
        symmetric) nat='oifname "wan0" masquerade random' ;;
        symmetric-upnp)
            nat='oifname "wan0" masquerade random'
            # What miniupnpd forwards (its chains in nat_upnp_tables) passes here too.
            forward_in='iifname "wan0" ct status dnat accept'
            ;;
        full-cone | address-restricted)
            nat="oifname \"wan0\" snat ip to $wan"
            forward_in='iifname "wan0" ct status dnat accept'
            [ "$kind" = address-restricted ] && forward_in='iifname "wan0" ct status dnat ip saddr @out_peers accept'
            ;;
        *) echo "nat_lab: no NAT kind '$kind'" >&2; return 2 ;;
    esac
    cat <<EOF
table ip nat4 {
    set out_ports { type inet_service; flags dynamic,timeout; timeout 120s; }
    set out_peers { type ipv4_addr; flags dynamic,timeout; timeout 120s; }
    chain input {
        type filter hook input priority 0; policy accept;
        iifname "wan0" ct state established,related accept
        iifname "wan0" drop
    }
    chain forward {
        type filter hook forward priority 0; policy drop;
        iifname "lan0" oifname "wan0" meta l4proto udp update @out_ports { udp sport }
        iifname "lan0" oifname "wan0" update @out_peers { ip daddr }
        ct state established,related accept
        iifname "lan0" oifname "wan0" accept
        $forward_in
    }
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
EOF
    if [ -n "$forward_in" ] && [ "$kind" != symmetric-upnp ]; then
        echo "        iifname \"wan0\" udp dport @out_ports dnat ip to $machine"
    fi
    cat <<EOF
    }
    chain postrouting { type nat hook postrouting priority 100; policy accept; $nat; }
}
EOF
}

# The chains miniupnpd fills, in a table of their own: its DNAT before the router's prerouting, its
# SNAT (a mapped port goes out as itself) before the router's masquerade.
nat_upnp_tables() {
    cat <<EOF
table inet filter {
    chain forward { type filter hook forward priority -10; policy accept; jump miniupnpd; }
    chain miniupnpd { }
    chain prerouting { type nat hook prerouting priority -110; policy accept; jump prerouting_miniupnpd; }
    chain postrouting { type nat hook postrouting priority 90; policy accept; jump postrouting_miniupnpd; }
    chain prerouting_miniupnpd { }
    chain postrouting_miniupnpd { }
}
EOF
}

# miniupnpd in SIDE's router, as the router lab runs it (tests/host/router_lab.sh daemon).
nat_upnp_daemon() {
    local prefix=$1 side=$2 n dir
    n=$(side_number "$side")
    dir=$(lab_dir "$prefix")
    cat >"$dir/miniupnpd-$side.conf" <<EOF
ext_ifname=wan0
listening_ip=lan0
http_port=5000
enable_upnp=yes
enable_natpmp=yes
min_lifetime=120
max_lifetime=86400
secure_mode=yes
system_uptime=no
notify_interval=60
uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07$n
upnp_table_name=filter
upnp_nat_table_name=filter
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
allow 1024-65535 192.168.$n.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
EOF
    lab_start "$prefix" "miniupnpd-$side" "$side-router" miniupnpd -d -4 -f "$dir/miniupnpd-$side.conf" \
        -P "$dir/miniupnpd-$side.daemon.pid"
    if ! lab_wait_for sh -c "ip netns exec '$(lab_ns "$prefix" "$side-router")' ss -Haln '( sport = :5351 )' | grep -q ."; then
        echo "nat_lab: miniupnpd did not start:" >&2
        cat "$dir/miniupnpd-$side.log" >&2
        return 1
    fi
}

nat_upnp_rules() {
    local prefix=$1 side=$2 chain
    side_number "$side" >/dev/null
    for chain in miniupnpd prerouting_miniupnpd postrouting_miniupnpd; do
        lab_in "$prefix" "$side-router" nft list chain inet filter "$chain" 2>/dev/null |
            sed -n "s/^[[:space:]]*\(.* \(accept\|dnat\|snat\|masquerade\).*\)$/$chain: \1/p"
    done
}

nat_kind() {
    local prefix=$1 side=$2 kind=$3 ipv6=${4:-}
    local n
    n=$(side_number "$side")
    case " $NAT_LAB_KINDS " in
        *" $kind "*) ;;
        *) echo "nat_lab: no NAT kind '$kind' ($NAT_LAB_KINDS)" >&2; return 2 ;;
    esac
    lab_stop "$prefix" "miniupnpd-$side"
    lab_in "$prefix" "$side-router" nft flush ruleset
    lab_in "$prefix" "$side-carrier" nft flush ruleset
    case $kind in
        public) ;;
        carrier)
            { nat_ruleset4 port-restricted "45.100.$n.2" "192.168.$n.10"; nat_firewall6; } |
                lab_in "$prefix" "$side-router" nft -f -
            nat_ruleset4 port-restricted "44.100.0.1$n" "45.100.$n.2" | lab_in "$prefix" "$side-carrier" nft -f -
            ;;
        *)
            { nat_ruleset4 "$kind" "45.100.$n.2" "192.168.$n.10"; nat_firewall6; } |
                lab_in "$prefix" "$side-router" nft -f -
            ;;
    esac
    nat_host_links "$prefix" "$side" "$kind" "$ipv6"
    if [ "$kind" = symmetric-upnp ]; then
        nat_upnp_tables | lab_in "$prefix" "$side-router" nft -f -
        nat_upnp_daemon "$prefix" "$side"
    fi
    echo "$kind $ipv6" >"$(lab_dir "$prefix")/kind-$side"
}

nat_broker() {
    local prefix=$1 dir
    dir=$(lab_dir "$prefix")
    printf 'listener 1883 %s\nallow_anonymous true\npersistence false\n' "$LAB_NET" >"$dir/mosquitto.conf"
    lab_stop "$prefix" mosquitto
    lab_start "$prefix" mosquitto net mosquitto -c "$dir/mosquitto.conf"
    if ! lab_wait_for sh -c "ip netns exec '$(lab_ns "$prefix" net)' ss -Htln 'sport = :1883' | grep -q ."; then
        echo "nat_lab: mosquitto did not start:" >&2
        cat "$dir/mosquitto.log" >&2
        return 1
    fi
}

nat_down() {
    local prefix=$1 dir pidfile role ns pid
    dir=$(lab_dir "$prefix")
    if [ -d "$dir" ]; then
        for pidfile in "$dir"/*.pid; do
            [ -e "$pidfile" ] || continue
            case $pidfile in *.daemon.pid) continue ;; esac
            lab_stop "$prefix" "$(basename "$pidfile" .pid)"
        done
    fi
    for role in $NAT_LAB_ROLES; do
        ns=$(lab_ns "$prefix" "$role")
        ip netns list | grep -q "^$ns\( \|$\)" || continue
        for pid in $(ip netns pids "$ns" 2>/dev/null); do
            kill -KILL "$pid" 2>/dev/null || true
        done
        ip netns del "$ns" 2>/dev/null || true
        rm -rf "/etc/netns/$ns"
    done
    rm -rf "$dir"
}

nat_with() { lab_run_with nat nl "NAT lab" "turnserver mosquitto miniupnpd nft ss" "" "$@"; }

nat_main() {
    local command=${1:-}
    [ $# -ge 2 ] || { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d' >&2; return 2; }
    shift
    case $command in
        up) nat_up "$@" ;;
        down) nat_down "$@" ;;
        exec) lab_in "$@" ;;
        kind) nat_kind "$@" ;;
        turn) lab_turn "$@" ;;
        broker) nat_broker "$@" ;;
        start) lab_start "$@" ;;
        stop) lab_stop "$1" "$2" ;;
        env) nat_env "$@" ;;
        upnp-rules) nat_upnp_rules "$@" ;;
        with) nat_with "$@" ;;
        *) echo "nat_lab: unknown command $command" >&2; return 2 ;;
    esac
}

nat_main "$@"
