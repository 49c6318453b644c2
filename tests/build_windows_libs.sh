#!/usr/bin/env bash
# Builds the libraries that voc2tape needs as static Windows libraries with
# the project's mingw-w64 toolchain: libsndfile with FLAC, Ogg, Vorbis and
# Opus (static, and as a DLL that the programs import), libsoxr, and FFmpeg's libavformat, libavcodec, libavutil and
# libswresample with only the demuxers and decoders of what phones record
# (no encoders, no network, no programs). Debian ships no mingw build of
# them, so they are built from Debian's own source packages
# (tests/debian_sources.sh fetches them).
#
#   tests/build_windows_libs.sh [folder]     (default: build-windows-libs)
#
# The libraries end up in <folder>/prefix; a second run reuses them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(realpath -m "${1:-build-windows-libs}")
prefix=$root/prefix
if [ -f "$prefix/lib/libsndfile.a" ] && [ -f "$prefix/lib/libsndfile.dll.a" ] &&
   [ -f "$prefix/lib/libsoxr.a" ] && [ -f "$prefix/lib/libavformat.a" ]; then
  echo "Windows libraries already in $prefix"
  exit 0
fi
toolchain=$PWD/cmake/mingw-w64.cmake
tests/debian_sources.sh "$root" libogg flac libvorbis opus libsndfile libsoxr ffmpeg
cd "$root/src"
dir_of() { ls -d "$1"-[0-9]*/ | head -n 1; }

export TAPE_WINDOWS_PREFIX=$prefix
common=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF)
jobs=${TAPE_JOBS:-$(nproc)}  # builds at the same time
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
built() { [ -f "$prefix/lib/$1" ]; }  # what a run before this one left
built libogg.a ||
cmake_build "$(dir_of libogg)" b-ogg -DBUILD_TESTING=OFF -DINSTALL_DOCS=OFF
built libFLAC.a ||
cmake_build "$(dir_of flac)" b-flac -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=ON
built libvorbis.a || cmake_build "$(dir_of libvorbis)" b-vorbis
# Opus's CMake files are incomplete in its release tarball; its configure works.
opus=$PWD/$(dir_of opus)
mkdir -p b-opus
built libopus.a || { echo "building $opus"
(cd b-opus && "${opus}configure" --host=x86_64-w64-mingw32 --prefix="$prefix" \
   --enable-static --disable-shared --disable-doc --disable-extra-programs \
   --disable-stack-protector && make -j "$jobs" && make install) >>"$log" 2>&1; }
# FLAC's header must not declare its functions as imported from a DLL.
built libsndfile.a ||
cmake_build "$(dir_of libsndfile)" b-sndfile -DCMAKE_C_FLAGS=-DFLAC__NO_DLL -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF -DENABLE_MPEG=OFF -DINSTALL_MANPAGES=OFF \
  -DBUILD_REGTEST=OFF -DENABLE_EXTERNAL_LIBS=ON
# libsndfile once more as a DLL, with FLAC, Ogg, Vorbis and Opus inside it,
# which both programs import: so tape2voc, which links nothing else of
# size, stays small (libssp linked into the DLL, for Opus's fortified
# string functions).
built libsndfile.dll.a ||
cmake_build "$(dir_of libsndfile)" b-sndfile-dll -DBUILD_SHARED_LIBS=ON -DCMAKE_C_FLAGS=-DFLAC__NO_DLL \
  -DCMAKE_BUILD_TYPE=MinSizeRel "-DCMAKE_SHARED_LINKER_FLAGS=-static-libgcc -s" \
  -DCMAKE_C_STANDARD_LIBRARIES=-l:libssp.a -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF -DENABLE_MPEG=OFF -DINSTALL_MANPAGES=OFF \
  -DBUILD_REGTEST=OFF -DENABLE_EXTERNAL_LIBS=ON
built libsoxr.a ||
cmake_build "$(dir_of libsoxr)" b-soxr -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF \
  -DWITH_LSR_BINDINGS=OFF
# FFmpeg with what voc2tape reads (MP3, AAC in MP4/3GP/ADTS, ALAC, AMR, Opus
# and Vorbis in WebM, WMA) and nothing else: it reads through the program's
# own input, so no protocol; no hardware, no external library. Its
# assembler code needs nasm, which the build does without where it is missing.
ffmpeg=$PWD/$(dir_of ffmpeg)
mkdir -p b-ffmpeg
asm=()
command -v nasm >/dev/null || asm=(--disable-x86asm)
echo "building $ffmpeg"
(cd b-ffmpeg && "${ffmpeg}configure" --prefix="$prefix" --target-os=mingw32 --arch=x86_64 \
   --cross-prefix=x86_64-w64-mingw32- --pkg-config=false --enable-static --disable-shared \
   --disable-programs --disable-doc --disable-debug --disable-autodetect --disable-network \
   --disable-everything --disable-avdevice --disable-avfilter --disable-swscale \
   --disable-postproc --enable-swresample "${asm[@]}" \
   --enable-demuxer=mp3,aac,mov,amr,matroska,asf \
   --enable-decoder=mp3,mp3float,mp2,mp2float,aac,aac_latm,alac,amrnb,amrwb,opus,vorbis,flac,wmav1,wmav2 \
   --enable-parser=mpegaudio,aac,aac_latm,opus,vorbis,flac \
   && make -j "$jobs" && make install) >>"$log" 2>&1
echo "Windows libraries built in $prefix"
