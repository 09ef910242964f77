#!/usr/bin/env bash
# bench/link/link_throughput.sh [MIB]: throughput and CPU per GiB of one stream through the link's
# QUIC connection on loopback, beside a plain TCP pair, MIB mebibytes each (default 512), in a
# private network namespace. After a build into build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bench=$root/build/bench/link/bench_link_throughput
[ -x "$bench" ] || { echo "link_throughput: build first (cmake --build build)" >&2; exit 2; }
exec "$root/tests/support/netns-run.sh" "$bench" --size "${1:-512}"
