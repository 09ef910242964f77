#!/bin/sh
# Times the three start steps on a scratch Wine prefix, with and without a running wineserver.
# Usage: bench/settings_steps.sh [runs]   (after a build into build/)
root=$(cd "$(dirname "$0")/.." && pwd)
exec "$root/tests/support/netns-run.sh" "$root/build/bench/bench_settings_steps" "$@"
