#!/usr/bin/env bash
# Cross-compiles both programs for Windows with mingw-w64, with libsndfile,
# libsoxr and FFmpeg's libraries built from Debian's source packages
# (tests/build_windows_libs.sh), and runs the command-line tests and the
# sound-file table (MP3 and AAC included) on them under wine. TAPE_JOBS
# limits the builds at the same time (all cores by default).
set -euo pipefail
cd "$(dirname "$0")/.."
tests/build_windows_libs.sh build-windows-libs
export TAPE_WINDOWS_PREFIX=$PWD/build-windows-libs/prefix
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTAPE_TESTS=OFF \
  >/dev/null
cmake --build build-windows -j "${TAPE_JOBS:-$(nproc)}"
# tape2voc never reads through FFmpeg: none of it is linked in (voc2tape's
# copy names its libraries, "libavformat"), and the program stays small.
size=$(stat -c %s build-windows/tape2voc.exe)
if grep -qa libavformat build-windows/tape2voc.exe || ! grep -qa libavformat build-windows/voc2tape.exe ||
   [ "$size" -ge 1048576 ]; then
  echo "tape2voc.exe ($size bytes) carries FFmpeg or is 1 MiB or more"
  exit 1
fi
echo "tape2voc.exe: $size bytes, no FFmpeg; imports: $(x86_64-w64-mingw32-objdump -p build-windows/tape2voc.exe |
  sed -n 's/.*DLL Name: //p' | tr '\n' ' ')"
export WINEDEBUG=-all
python3 tests/cli/run_cli_tests.py --prefix wine --windows \
  --tape2voc build-windows/tape2voc.exe --voc2tape build-windows/voc2tape.exe
python3 tests/interop/run_interop.py --prefix wine --formats-only \
  --tape2voc build-windows/tape2voc.exe --voc2tape build-windows/voc2tape.exe
