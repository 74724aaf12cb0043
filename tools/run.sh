#!/usr/bin/env bash
# Builds Dorvane and starts it. Arguments are passed to the program (for example: UserId 2).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/deps.sh" run
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DDORVANE_BUILD_TESTS=OFF -DDORVANE_BUILD_BENCH=OFF
cmake --build "$root/build" --target dorvane -j "$(nproc)"
exec "$root/build/dorvane" "$@"
