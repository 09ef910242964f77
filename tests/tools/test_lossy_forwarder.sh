#!/bin/sh
# The lossy line of bench/lossy.sh keeps order and drops about the share it is asked to: 2000
# numbered datagrams, sent far closer together than the jitter is wide, cross the forwarder with 10 %
# loss each way; every one that arrives comes after the one before it, the forwarder's drop count is
# within five standard deviations of 200, and every datagram it passed on arrives. Counts only: how
# long anything takes does not matter, so load on the machine cannot fail it. Runs as root or in a
# namespace of its own (netns-run.sh); skipped where there is no TUN device or namespace.
#   test_lossy_forwarder.sh FORWARDER
set -eu
forwarder=$1
skip() { echo "skipped: $1"; exit 77; }
[ -c /dev/net/tun ] || skip "no /dev/net/tun"
command -v python3 >/dev/null || skip "no python3"
unshare -n true 2>/dev/null || skip "no network namespaces here"
work=$(mktemp -d)
pids=
trap 'for p in $pids; do kill $p 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"' EXIT

unshare -n sleep 1000 &
a=$!
unshare -n sleep 1000 &
b=$!
pids="$a $b"
sleep 0.2
"$forwarder" --a /proc/$a/ns/net:lossy0 --b /proc/$b/ns/net:lossy0 --delay 5 --jitter 5 --loss 0.1 --seed 7 \
    >"$work/forwarder.log" 2>&1 &
fw=$!
pids="$pids $fw"
i=0
until grep -q '^ready' "$work/forwarder.log"; do
    i=$((i + 1))
    [ $i -lt 500 ] || { cat "$work/forwarder.log"; exit 1; }
    sleep 0.02
done
for side in "$a 10.30.0.1 10.30.0.2" "$b 10.30.0.2 10.30.0.1"; do
    set -- $side
    nsenter --net=/proc/$1/ns/net sh -c "ip link set lo up && sysctl -qw net.ipv6.conf.lossy0.disable_ipv6=1 &&
        ip addr add $2 peer $3 dev lossy0 && ip link set lossy0 up"
done

# The receiver writes the numbers it gets, in the order it gets them, until "end" comes.
nsenter --net=/proc/$b/ns/net python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
s.bind(("10.30.0.2", 9000))
print("ready", flush=True)
with open(sys.argv[1], "w") as out:
    while True:
        data = s.recv(64)
        if data == b"end":
            break
        out.write(data.decode() + "\n")
' "$work/received" >"$work/receiver.log" 2>&1 &
receiver=$!
pids="$pids $receiver"
i=0
until grep -q ready "$work/receiver.log"; do
    i=$((i + 1))
    [ $i -lt 500 ] || { cat "$work/receiver.log"; exit 1; }
    sleep 0.02
done
# 2000 numbered datagrams a few at a time (each a fraction of a millisecond after the last, so that
# a jitter of +-5 ms would reorder them), then "end" until the receiver has it.
nsenter --net=/proc/$a/ns/net python3 -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for n in range(2000):
    s.sendto(str(n).encode(), ("10.30.0.2", 9000))
    if n % 10 == 9:
        time.sleep(0.002)
'
i=0
while kill -0 $receiver 2>/dev/null; do
    nsenter --net=/proc/$a/ns/net python3 -c '
import socket
socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"end", ("10.30.0.2", 9000))'
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "the receiver never got the end"; exit 1; }
    sleep 0.1
done
kill -TERM $fw
wait $fw || true

counters=$(grep '^a-to-b' "$work/forwarder.log")
echo "forwarder: $counters"
dropped=$(echo "$counters" | sed 's/.* dropped=\([0-9]*\).*/\1/')
sent=$(echo "$counters" | sed 's/.* sent=\([0-9]*\).*/\1/')
ends=$(echo "$counters" | sed 's/.* received=\([0-9]*\).*/\1/')
ends=$((ends - 2000))
received=$(wc -l <"$work/received")
echo "received $received datagrams; the forwarder dropped $dropped of 2000 and passed on $sent (with $ends end datagrams)"
fail=0
python3 - "$work/received" <<'PY' || fail=1
import sys
numbers = [int(line) for line in open(sys.argv[1])]
out_of_order = sum(1 for x, y in zip(numbers, numbers[1:]) if y <= x)
print(f"out of order: {out_of_order}")
sys.exit(1 if out_of_order else 0)
PY
# Binomial(2000, 0.1): mean 200, standard deviation 13.4. The end datagrams may be dropped too.
[ "$dropped" -ge 133 ] && [ "$dropped" -le $((267 + ends)) ] || { echo "FAIL: $dropped dropped, not about 200"; fail=1; }
# What the forwarder passed on, less the end datagrams, all arrived.
passed=$(awk -v s="$sent" -v r="$received" 'BEGIN { print s - r }')
[ "$passed" -ge 1 ] && [ "$passed" -le "$ends" ] || { echo "FAIL: passed on $sent, $received arrived"; fail=1; }
[ $fail -eq 0 ] && echo "ok: in order, $dropped of 2000 dropped"
exit $fail
