#!/usr/bin/env bash
# scripts/fuzz.sh SECONDS [TARGET...]: fuzzes each target (all of them by default) for SECONDS with
# libFuzzer. Installs what is missing, builds the targets with clang into build-fuzz/, runs them side
# by side (BRINDOCK_FUZZ_JOBS at a time, default: all), starting from tests/fuzz/seeds/<target> (made
# by hand from real files and packets) and tests/fuzz/corpus/<target>. Each new input that finds new
# code goes into the corpus, and the corpus is minimised again with -merge=1, so it stays small. Every
# crash is kept in tests/fuzz/crashes/<target>. Exits 1 when a target crashed, so that the crash is
# looked at and mended; the kept inputs run in every ctest run from then on.
set -euo pipefail
source "$(dirname "$0")/setup.sh"

seconds=${1:-}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "usage: scripts/fuzz.sh SECONDS [TARGET...]" >&2
    exit 2
fi
shift
brindock_install_packages "${BRINDOCK_BUILD_PACKAGES[@]}" "${BRINDOCK_FUZZ_PACKAGES[@]}"

fuzz_dir=$BRINDOCK_ROOT/tests/fuzz
build=$BRINDOCK_ROOT/build-fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for f in "$fuzz_dir"/fuzz_*.cpp; do
        name=$(basename "$f" .cpp)
        targets+=("${name#fuzz_}")
    done
fi

CC=clang-14 CXX=clang++-14 cmake -S "$BRINDOCK_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=OFF -DBRINDOCK_FUZZ=ON >/dev/null
cmake --build "$build" --parallel "${BRINDOCK_FUZZ_JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}"

# The longest input each target makes up: a datagram fits one UDP packet; the others stay small so
# that the corpus does (the command input makes its long lines from short inputs; longer seeds still
# run whole in ctest).
max_len() {
    case $1 in
    datagrams) echo 1500 ;;
    router_answers) echo 2048 ;;
    *) echo 1024 ;;
    esac
}

fuzz_one() {
    local name=$1 exe=$build/tests/fuzz/fuzz_$1 seeds=$fuzz_dir/seeds/$1 corpus=$fuzz_dir/corpus/$1
    local crashes=$fuzz_dir/crashes/$1 work=$build/runs/$1 len
    len=$(max_len "$name")
    rm -rf "$work"
    mkdir -p "$work/new" "$work/kept" "$seeds" "$corpus" "$crashes"
    # Fork mode goes on after a crash, so one run finds more than the first fault.
    "$exe" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -timeout=10 -rss_limit_mb=2048 \
        -max_len="$len" -max_total_time="$seconds" -artifact_prefix="$crashes/" \
        "$work/new" "$seeds" "$corpus" >"$work/fuzz.log" 2>&1 || true
    # The corpus anew: the fewest (and smallest) inputs that reach code the seeds do not. Counted by
    # code reached, not by how often (-use_counters=0), so that it stays a few dozen inputs a target.
    cp -rp "$seeds/." "$work/kept/"
    if "$exe" -merge=1 -use_counters=0 -max_len="$len" "$work/kept" "$corpus" "$work/new" \
        >"$work/merge.log" 2>&1; then
        find "$corpus" -type f -delete
        for f in "$work/kept"/*; do
            [ -e "$seeds/$(basename "$f")" ] || cp -p "$f" "$corpus/"
        done
    fi
}

mkdir -p "$fuzz_dir/crashes"
find "$fuzz_dir/crashes" -type f | sort >"$build/crashes-before"
for name in "${targets[@]}"; do
    fuzz_one "$name" &
    while [ "$(jobs -rp | wc -l)" -ge "${BRINDOCK_FUZZ_JOBS:-${#targets[@]}}" ]; do
        wait -n || true
    done
done
wait

# Fork mode writes a crash each time it meets it again: of the new crashes with the same report
# (the broken property, or the sanitizer's summary), the smallest is kept.
find "$fuzz_dir/crashes" -type f | sort | comm -13 "$build/crashes-before" - >"$build/crashes-new"
declare -A seen=()
new_crashes=0
while read -r _ file; do
    name=$(basename "$(dirname "$file")")
    report=$("$build/tests/fuzz/fuzz_$name" "$file" 2>&1 | grep -m1 -E 'property broken|SUMMARY:' || true)
    key="$name ${report:-$(basename "$file")}"
    if [ -n "${seen[$key]:-}" ]; then
        rm -f "$file"
        continue
    fi
    seen[$key]=1
    new_crashes=$((new_crashes + 1))
    echo "fuzz: crash kept: ${file#"$BRINDOCK_ROOT"/}: ${report:-no report when run again}" >&2
done < <(xargs -r stat -c '%s %n' <"$build/crashes-new" | sort -n)
printf '%-14s %8s %14s %8s %8s\n' target seconds executions corpus crashes
for name in "${targets[@]}"; do
    log=$build/runs/$name/fuzz.log
    # The fork mode's last status line: "#<executions>: cov: ... corp: <inputs> ..."
    execs=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#')
    printf '%-14s %8s %14s %8s %8s\n' "$name" "$seconds" "${execs:-?}" \
        "$(find "$fuzz_dir/corpus/$name" -type f | wc -l)" "$(find "$fuzz_dir/crashes/$name" -type f | wc -l)"
done
if [ "$new_crashes" -gt 0 ]; then
    echo "fuzz: $new_crashes new crash input(s) in tests/fuzz/crashes; logs in build-fuzz/runs" >&2
    exit 1
fi
