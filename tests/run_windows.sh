#!/usr/bin/env bash
# Cross-compiles both programs for Windows with mingw-w64 and runs the
# command-line tests on them under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTAPE_TESTS=OFF \
  >/dev/null
cmake --build build-windows -j "$(nproc)"
python3 tests/cli/run_cli_tests.py --prefix wine --windows \
  --tape2voc build-windows/tape2voc.exe --voc2tape build-windows/voc2tape.exe
