#!/bin/sh
# Runs a test program in a private network namespace with its own loopback, so that it can use the
# program's real ports without meeting anything else on the machine. Where the kernel refuses an
# unprivileged namespace, the test runs on the host's loopback.
#
# Where a private mount namespace can be had too, the host name remote-host.test names 127.0.0.2
# there (the machine's /etc/hosts and that line, bound over /etc/hosts inside), so that a test can
# give the remote host by name; elsewhere the name is unknown and such a test says it is skipped.
if unshare -rnm true 2>/dev/null; then
    exec unshare -rnm sh -c '
        ip link set lo up 2>/dev/null || ifconfig lo up 2>/dev/null
        hosts=$(mktemp) && chmod 644 "$hosts" && { cat /etc/hosts; echo "127.0.0.2 remote-host.test"; } >"$hosts" &&
            mount --bind "$hosts" /etc/hosts 2>/dev/null
        rm -f "$hosts"
        exec "$@"' netns-run "$@"
fi
if unshare -rn true 2>/dev/null; then
    exec unshare -rn sh -c 'ip link set lo up 2>/dev/null || ifconfig lo up 2>/dev/null; exec "$@"' netns-run "$@"
fi
echo "netns-run: no private network namespace here; using the host's loopback" >&2
exec "$@"
