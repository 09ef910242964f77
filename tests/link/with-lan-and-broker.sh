#!/usr/bin/env bash
# Runs a command beside a real MQTT broker (with-broker.sh) on a machine that has a LAN address, as a
# player's has: a veth pair, one end with 10.77.0.1/24, in the test's own network namespace, so that the
# link's candidates (which leave out the loopback) have an address both sides reach.
#   with-lan-and-broker.sh <command> [arguments...]
set -euo pipefail
if ! ip link add brindock-lan type veth peer name brindock-lan1 2>/dev/null; then
    echo "with-lan-and-broker: no interface can be made here (not in a private namespace)" >&2
    exit 77
fi
ip addr add 10.77.0.1/24 dev brindock-lan
ip link set brindock-lan up
ip link set brindock-lan1 up
exec "$(dirname "$0")/with-broker.sh" "$@"
