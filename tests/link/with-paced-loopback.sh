#!/usr/bin/env bash
# Runs a command with the loopback of the test's own network namespace paced by a token bucket
# (tc's tbf, 50 Mbit/s): what a socket sends waits in the queue and counts against its send buffer,
# so that a burst fills the buffer and the socket must wait for room, as on a slow uplink.
#   with-paced-loopback.sh <command> [arguments...]
set -euo pipefail
if ! tc qdisc replace dev lo root tbf rate 50mbit burst 16kb limit 4mb 2>/dev/null; then
    echo "with-paced-loopback: the loopback cannot be paced here (no private namespace or no tbf)" >&2
    exit 77
fi
export BRINDOCK_PACED_LOOPBACK=50mbit
exec "$@"
