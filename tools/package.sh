#!/usr/bin/env bash
# Builds Dorvane optimised and packs it as a Debian package: build-package/dorvane_<version>_<arch>.deb.
# Install it with: sudo apt install ./build-package/dorvane_*.deb
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/deps.sh" package
cmake -S "$root" -B "$root/build-package" -DCMAKE_BUILD_TYPE=Release \
      -DDORVANE_BUILD_TESTS=OFF -DDORVANE_BUILD_BENCH=OFF
cmake --build "$root/build-package" -j "$(nproc)"
cd "$root/build-package"
cpack -G DEB
ls "$root"/build-package/dorvane_*.deb
