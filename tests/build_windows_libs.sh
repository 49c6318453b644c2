#!/usr/bin/env bash
# Builds the libraries that voc2tape needs as static Windows libraries with
# the project's mingw-w64 toolchain: libsndfile with FLAC, Ogg, Vorbis and
# Opus, and libsoxr. Debian ships no mingw build of them, so they are built
# from Debian's own source packages (tests/debian_sources.sh fetches them).
#
#   tests/build_windows_libs.sh [folder]     (default: build-windows-libs)
#
# The libraries end up in <folder>/prefix; a second run reuses them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(realpath -m "${1:-build-windows-libs}")
prefix=$root/prefix
if [ -f "$prefix/lib/libsndfile.a" ] && [ -f "$prefix/lib/libsoxr.a" ]; then
  echo "Windows libraries already in $prefix"
  exit 0
fi
toolchain=$PWD/cmake/mingw-w64.cmake
tests/debian_sources.sh "$root" libogg flac libvorbis opus libsndfile libsoxr
cd "$root/src"
dir_of() { ls -d "$1"-[0-9]*/ | head -n 1; }

export TAPE_WINDOWS_PREFIX=$prefix
common=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF)
jobs=$(nproc)
log=$root/build.log
: > "$log"
trap 'echo "building the Windows libraries failed; the end of $log:"; tail -n 30 "$log"' ERR
cmake_build() {  # source folder, build folder, options...
  local src=$1 build=$2
  shift 2
  echo "building $src"
  cmake -S "$src" -B "$build" "${common[@]}" "$@" >>"$log" 2>&1
  cmake --build "$build" -j "$jobs" >>"$log" 2>&1
  cmake --install "$build" >>"$log" 2>&1
}
cmake_build "$(dir_of libogg)" b-ogg -DBUILD_TESTING=OFF -DINSTALL_DOCS=OFF
cmake_build "$(dir_of flac)" b-flac -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=ON
cmake_build "$(dir_of libvorbis)" b-vorbis
# Opus's CMake files are incomplete in its release tarball; its configure works.
opus=$PWD/$(dir_of opus)
mkdir -p b-opus
echo "building $opus"
(cd b-opus && "${opus}configure" --host=x86_64-w64-mingw32 --prefix="$prefix" \
   --enable-static --disable-shared --disable-doc --disable-extra-programs \
   --disable-stack-protector && make -j "$jobs" && make install) >>"$log" 2>&1
# FLAC's header must not declare its functions as imported from a DLL.
cmake_build "$(dir_of libsndfile)" b-sndfile -DCMAKE_C_FLAGS=-DFLAC__NO_DLL -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF -DENABLE_MPEG=OFF -DINSTALL_MANPAGES=OFF \
  -DBUILD_REGTEST=OFF -DENABLE_EXTERNAL_LIBS=ON
cmake_build "$(dir_of libsoxr)" b-soxr -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF \
  -DWITH_LSR_BINDINGS=OFF
echo "Windows libraries built in $prefix"
