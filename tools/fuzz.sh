#!/usr/bin/env bash
# Builds the fuzz harnesses (fuzz/fuzz_*.cpp) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, and runs each for a given time, as many at once as
# there are cores. Each starts from the inputs kept in fuzz/corpus/<harness>/ and from what earlier
# runs found in build-fuzz/corpus/<harness>/. An input that breaks a harness is copied into
# fuzz/corpus/<harness>/ (commit it: the ordinary test run replays every input there).
#
#   bash tools/fuzz.sh [seconds per harness, default 60] [harness ...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
build="$root/build-fuzz"

bash "$root/tools/deps.sh" fuzz
mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DDORVANE_FUZZ=ON -DDORVANE_BUILD_TESTS=OFF -DDORVANE_BUILD_BENCH=OFF > "$build/configure.log" \
    || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" --target dorvane_fuzzers -j "$(nproc)"

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
    for source in "$root"/fuzz/fuzz_*.cpp; do
        harnesses+=("$(basename "$source" .cpp)")
    done
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run() {
    local harness="$1" work="$build/corpus/$1" found="$build/found/$1"
    mkdir -p "$work" "$found"
    "$build/fuzz/$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$found/" "$work" "$root/fuzz/corpus/$harness" \
        > "$build/$harness.log" 2>&1
}

# Up to one harness per core at a time.
declare -A pids=()
for harness in "${harnesses[@]}"; do
    [ -x "$build/fuzz/$harness" ] || { echo "no such harness: $harness" >&2; exit 2; }
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do
        wait -n || true
    done
    run "$harness" &
    pids[$harness]=$!
done

passed=0
failed=0
for harness in "${harnesses[@]}"; do
    status=0
    wait "${pids[$harness]}" || status=$?
    log="$build/$harness.log"
    figure() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
    runs="$(figure number_of_executed_units)"
    if [ "$status" -eq 0 ]; then
        passed=$((passed + 1))
        printf '%-22s passed: %s runs, %s per second, %s new inputs, %s MB at most\n' "$harness" \
            "${runs:-?}" "$(figure average_exec_per_sec)" "$(figure new_units_added)" "$(figure peak_rss_mb)"
    else
        failed=$((failed + 1))
        printf '%-22s FAILED after %s runs (exit %s):\n' "$harness" "${runs:-?}" "$status"
        grep -E 'property does not hold|ERROR|SUMMARY|runtime error' "$log" | head -5 || true
        for input in "$build/found/$harness"/*; do
            [ -f "$input" ] || continue
            kept="$root/fuzz/corpus/$harness/found-$(basename "$input")"
            cp "$input" "$kept"
            echo "  input kept as ${kept#"$root"/} (hex: $(od -An -tx1 -v "$input" | tr -d ' \n' | cut -c1-400))"
            rm -f "$input"
        done
        echo "  log: $log"
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
