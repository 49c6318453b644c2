#!/usr/bin/env bash
# Builds the web page with Debian's emscripten into the folder OUT:
# index.html beside its script, the Web Worker, tape.js/tape.wasm, the
# service worker that keeps them for offline use, and the manifest and icon
# that make the page installable. The service worker's cache is named after
# the build's files, so that a new build replaces the old one.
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
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
mkdir -p "$build"
# The decoder's SSE2 code as WebAssembly SIMD, as soxr's (web/build_libs.sh):
# the page runs the code that the command line runs.
emcmake cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAPE_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="-msimd128 -msse2" -DTAPE_FFMPEG=ON \
  -DCMAKE_FIND_ROOT_PATH="$libs/prefix" >"$build/configure.log" 2>&1 ||
  { tail -n 30 "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target tape_page
mkdir -p "$out"
files=(index.html page.js worker.js manifest.webmanifest icon.svg)
for f in "${files[@]}"; do cp "web/$f" "$out/$f"; done
cp "$build/web/tape.js" "$build/web/tape.wasm" "$out/"
version=$(cat "${files[@]/#/$out/}" "$out/tape.js" "$out/tape.wasm" web/sw.js | sha256sum | cut -c1-16)
sed "s/@VERSION@/$version/" web/sw.js > "$out/sw.js.tmp" && mv "$out/sw.js.tmp" "$out/sw.js"
echo "web page built in $out"
