#!/bin/sh
# Times the start and end steps on a large user.reg and prints their peak memory.
# Usage: bench/large_user_reg.sh [MB] [runs]   (after a build into build/)
root=$(cd "$(dirname "$0")/.." && pwd)
exec "$root/tests/support/netns-run.sh" "$root/build/bench/bench_large_user_reg" "$@"
