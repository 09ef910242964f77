#!/bin/sh
# Runs a test program in a private network namespace with its own loopback, so that it can use the
# program's real ports without meeting anything else on the machine. Where the kernel refuses an
# unprivileged namespace, the test runs on the host's loopback.
if unshare -rn true 2>/dev/null; then
    exec unshare -rn sh -c 'ip link set lo up 2>/dev/null || ifconfig lo up 2>/dev/null; exec "$@"' netns-run "$@"
fi
echo "netns-run: no private network namespace here; using the host's loopback" >&2
exec "$@"
