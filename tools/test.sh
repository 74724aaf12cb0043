#!/usr/bin/env bash
# Builds Dorvane with its tests and runs every test. Needs no display: widget tests run on
# Qt's offscreen platform, and servers are started by the tests themselves on 127.0.0.1.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/deps.sh"
cmake -S "$root" -B "$root/build-test" -DCMAKE_BUILD_TYPE=Debug \
      -DDORVANE_BUILD_TESTS=ON -DDORVANE_BUILD_BENCH=ON
cmake --build "$root/build-test" -j "$(nproc)"
cd "$root/build-test"
ctest --output-on-failure --timeout 600 "$@"

# Then every fuzz harness for a short time in its own clang build (build-fuzz/), so that each
# keeps building and finding. DORVANE_FUZZ_SECONDS sets the time per harness; 0 leaves it out.
fuzz_seconds="${DORVANE_FUZZ_SECONDS:-20}"
if [ "$fuzz_seconds" != 0 ]; then
    bash "$root/tools/fuzz.sh" "$fuzz_seconds"
fi
