#!/usr/bin/env bash
# Builds the libraries that the page's decoder links as static WebAssembly
# libraries with Debian's emscripten: libsndfile with FLAC, Ogg, Vorbis and
# Opus, and libsoxr, from Debian's own source packages
# (tests/debian_sources.sh fetches them), as the Windows build does with
# mingw-w64. The page then reads WAV, FLAC and Ogg files through the same
# library and resampler as the command line, streaming them from the file.
#
#   web/build_libs.sh [folder]     (default: build-web-libs)
#
# The libraries end up in <folder>/prefix; a second run reuses them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(realpath -m "${1:-build-web-libs}")
prefix=$root/prefix
if [ -f "$prefix/lib/libsndfile.a" ] && [ -f "$prefix/lib/libsoxr.a" ]; then
  echo "WebAssembly libraries already in $prefix"
  exit 0
fi
# emscripten's tools run on node and need Debian's node modules when
# another node comes first on the path.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
tests/debian_sources.sh "$root" libogg flac libvorbis opus libsndfile libsoxr
cd "$root/src"
dir_of() { ls -d "$1"-[0-9]*/ | head -n 1; }

common=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix"
        -DCMAKE_FIND_ROOT_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF
        # The configure checks run their test programs on node, whose own
        # fetch (node 18 and later) cannot load the .wasm from a path;
        # emcmake's choice of flags fails there too.
        -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v node);--no-experimental-fetch")
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
log=$root/build.log
: > "$log"
trap 'echo "building the WebAssembly libraries failed; the end of $log:"; tail -n 30 "$log"' ERR
cmake_build() {  # source folder, build folder, options...
  local src=$1 build=$2
  shift 2
  echo "building $src"
  emcmake cmake -S "$src" -B "$build" "${common[@]}" "$@" >>"$log" 2>&1
  cmake --build "$build" -j "$jobs" >>"$log" 2>&1
  cmake --install "$build" >>"$log" 2>&1
}
cmake_build "$(dir_of libogg)" b-ogg -DBUILD_TESTING=OFF -DINSTALL_DOCS=OFF
cmake_build "$(dir_of flac)" b-flac -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=ON -DWITH_STACK_PROTECTOR=OFF
cmake_build "$(dir_of libvorbis)" b-vorbis
# Opus's CMake files are incomplete in its release tarball; its configure works.
opus=$PWD/$(dir_of opus)
mkdir -p b-opus
echo "building $opus"
(cd b-opus && emconfigure "${opus}configure" --host=wasm32 --prefix="$prefix" \
   --enable-static --disable-shared --disable-doc --disable-extra-programs \
   --disable-stack-protector --disable-rtcd --disable-intrinsics && emmake make -j "$jobs" && make install) >>"$log" 2>&1
cmake_build "$(dir_of libsndfile)" b-sndfile -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF -DENABLE_MPEG=OFF -DINSTALL_MANPAGES=OFF \
  -DBUILD_REGTEST=OFF -DENABLE_EXTERNAL_LIBS=ON -DENABLE_EXPERIMENTAL=OFF
# soxr with the SIMD code that the command line runs, its SSE as
# WebAssembly SIMD, so that its output is the command line's (its scalar
# FFT is called through function pointers of other signatures than its own,
# which WebAssembly traps at the call). Its SIMD files choose SSE by the
# processor's macros; `i386` is the one that no other code looks at.
cmake_build "$(dir_of libsoxr)" b-soxr -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF \
  -DWITH_LSR_BINDINGS=OFF -DWITH_CR32=OFF -DWITH_CR32S=ON -DSIMD32_C_FLAGS="-msimd128 -msse -Di386" \
  -DWITH_CR64=OFF -DWITH_CR64S=OFF -DWITH_VR32=OFF
echo "WebAssembly libraries built in $prefix"
