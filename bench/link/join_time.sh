#!/usr/bin/env bash
# bench/link/join_time.sh [--runs N] [--size MIB]: the link between the two built programs in the NAT
# lab (tests/link/nat_lab.sh, needs root): the time from a joiner's start to the host's game in its
# LAN list, N starts (default 9) against one host, direct (both public; both behind port-restricted
# NATs) and relayed (both symmetric, the host naming the lab's coturn with --turn); then a MIB
# download (default 256) through the link beside the address path, CPU seconds per GiB of each
# program. After a build into build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bench=$root/build/bench/link/bench_link_join
[ -x "$bench" ] || { echo "join_time: build first (cmake --build build)" >&2; exit 2; }
exec "$root/tests/link/nat_lab.sh" with auto "$bench" "$@"
