#!/usr/bin/env bash
# Builds Dorvane optimised and runs the benchmarks; each prints its figures.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/deps.sh" bench
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release \
      -DDORVANE_BUILD_TESTS=OFF -DDORVANE_BUILD_BENCH=ON
cmake --build "$root/build-bench" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
for b in "$root"/build-bench/bench/bench_*; do
    [ -f "$b" ] && [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b"
done
