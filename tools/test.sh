#!/usr/bin/env bash
# Builds Dorvane with its tests and runs every test, twice: as built normally (build-test/), and
# built with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), where the first fault
# (a use of freed memory, a leak, undefined behaviour) fails the test that made it; then the
# Windows build's tests under Wine (build-windows/). Needs no display: widget tests run on Qt's
# offscreen platform, and servers are started by the tests themselves on 127.0.0.1. Options after
# the command go to every ctest run (-R mainwindow).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/deps.sh" test
status=0

cmake -S "$root" -B "$root/build-test" -DCMAKE_BUILD_TYPE=Debug \
      -DDORVANE_BUILD_TESTS=ON -DDORVANE_BUILD_BENCH=ON
cmake --build "$root/build-test" -j "$(nproc)"
(cd "$root/build-test" && ctest --output-on-failure --timeout 600 "$@") || status=1

# DORVANE_SANITIZE_TESTS=0 leaves the sanitizer build out.
if [ "${DORVANE_SANITIZE_TESTS:-1}" != 0 ]; then
    cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DDORVANE_SANITIZE=ON \
          -DDORVANE_BUILD_TESTS=ON -DDORVANE_BUILD_BENCH=OFF
    cmake --build "$root/build-asan" -j "$(nproc)"
    (cd "$root/build-asan" \
        && ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" \
           LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp" \
           UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
           ctest --output-on-failure --timeout 600 "$@") || status=1
fi

# Then the Windows build (tools/windows.sh): Qt and the libraries cross-built into a prefix kept
# outside the clone (the first run's 20 minutes on 2 cores; reused afterwards), the program, its
# zip and its installer in build-windows/, and its tests run there under Wine. DORVANE_WINDOWS=0
# leaves it out.
if [ "${DORVANE_WINDOWS:-1}" != 0 ]; then
    bash "$root/tools/windows.sh" test "$@" || status=1
fi

# Then every fuzz harness for a short time in its own clang build (build-fuzz/), so that each
# keeps building and finding. DORVANE_FUZZ_SECONDS sets the time per harness; 0 leaves it out.
fuzz_seconds="${DORVANE_FUZZ_SECONDS:-20}"
if [ "$fuzz_seconds" != 0 ]; then
    bash "$root/tools/fuzz.sh" "$fuzz_seconds" || status=1
fi
exit "$status"
