#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (any error stops the program) and runs the whole test suite on it, on all
# cores, each test with a time limit.
set -euo pipefail
cd "$(dirname "$0")/.."
# Leaks inside libvorbis, which are not ours, are suppressed (tests/lsan.supp).
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
cmake -S . -B build-sanitize -DTAPE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-sanitize -j "$(nproc)"
# The web page is WebAssembly, which this build does not reach: its test runs
# in the plain build.
ctest --test-dir build-sanitize -j "$(nproc)" --timeout 900 --output-on-failure -LE web
