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
