#!/usr/bin/env bash
# Runs a command beside a real MQTT broker: Debian's mosquitto, anonymous, on 127.0.0.1 at a free
# port, with BRINDOCK_TEST_BROKER=127.0.0.1:PORT in the command's environment; ends the broker after.
#   with-broker.sh <command> [arguments...]
# Run inside the test's network namespace (and, for a Windows program under Wine, in the namespace
# of its wineserver), so that the program reaches the broker on the loopback.
set -euo pipefail

mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
[ -x "$mosquitto" ] || { echo "with-broker: no mosquitto (scripts/setup.sh installs it)" >&2; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/brindock-broker-XXXXXX")
pid=
finish() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$dir"
}
trap finish EXIT

# A port taken by something else makes the broker exit at once: another port is tried.
listening=0
for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser %s\n' "$port" "$(id -un)" >"$dir/mosquitto.conf"
    "$mosquitto" -c "$dir/mosquitto.conf" >"$dir/broker.log" 2>&1 &
    pid=$!
    for _ in $(seq 50); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            listening=1
            break 2
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
done
if [ "$listening" -ne 1 ]; then
    echo "with-broker: mosquitto did not start listening:" >&2
    cat "$dir/broker.log" >&2
    exit 1
fi
status=0
BRINDOCK_TEST_BROKER=127.0.0.1:$port "$@" || status=$?
exit "$status"
