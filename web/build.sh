#!/usr/bin/env bash
# Builds the web page with Debian's emscripten into the folder OUT:
# index.html beside its script, the Web Worker and tape.js/tape.wasm.
#
#   web/build.sh OUT
#
# The WebAssembly libraries are built once into build-web-libs (or
# $TAPE_WEB_LIBS), the module in build-web (or $TAPE_WEB_BUILD).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: web/build.sh OUT"; exit 1; }
out=$(realpath -m "$1")
libs=$(realpath -m "${TAPE_WEB_LIBS:-build-web-libs}")
build=$(realpath -m "${TAPE_WEB_BUILD:-build-web}")
command -v emcc >/dev/null || { echo "web/build.sh: emcc not found (apt-get install emscripten)"; exit 1; }
# emscripten's tools run on node and need Debian's node modules when
# another node comes first on the path.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
web/build_libs.sh "$libs"
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
mkdir -p "$build"
# The decoder's SSE2 code as WebAssembly SIMD, as soxr's (web/build_libs.sh):
# the page runs the code that the command line runs.
emcmake cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAPE_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="-msimd128 -msse2" \
  -DCMAKE_FIND_ROOT_PATH="$libs/prefix" >"$build/configure.log" 2>&1 ||
  { tail -n 30 "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target tape_page
mkdir -p "$out"
cp web/index.html web/page.js web/worker.js "$build/web/tape.js" "$build/web/tape.wasm" "$out/"
echo "web page built in $out"
