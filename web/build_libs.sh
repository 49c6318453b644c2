#!/usr/bin/env bash
# Builds the libraries that the page's decoder links as static WebAssembly
# libraries with Debian's emscripten: libsndfile with FLAC, Ogg, Vorbis and
# Opus, libsoxr, and FFmpeg's demuxers and decoders of what phones record,
# from Debian's own source packages (tests/debian_sources.sh fetches them),
# as the Windows build does with mingw-w64. The page then reads every
# recording (WAV, FLAC, Ogg, MP3, M4A/AAC, ...) through the same libraries
# and resampler as the command line, streaming it from the file.
#
#   web/build_libs.sh [folder]     (default: build-web-libs)
#
# The libraries end up in <folder>/prefix; a second run reuses them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(realpath -m "${1:-build-web-libs}")
prefix=$root/prefix
if [ -f "$prefix/lib/libsndfile.a" ] && [ -f "$prefix/lib/libsoxr.a" ] &&
   [ -f "$prefix/lib/libavformat.a" ]; then
  echo "WebAssembly libraries already in $prefix"
  exit 0
fi
# emscripten's tools run on node and need Debian's node modules when
# another node comes first on the path.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
tests/debian_sources.sh "$root" libogg flac libvorbis opus libsndfile libsoxr ffmpeg
cd "$root/src"
dir_of() { ls -d "$1"-[0-9]*/ | head -n 1; }

common=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix"
        -DCMAKE_FIND_ROOT_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF
        # The configure checks run their test programs on node, whose own
        # fetch (node 18 and later) cannot load the .wasm from a path;
        # emcmake's choice of flags fails there too.
        -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v node);--no-experimental-fetch")
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
log=$root/build.log
: > "$log"
trap 'echo "building the WebAssembly libraries failed; the end of $log:"; tail -n 30 "$log"' ERR
built() { [ -f "$prefix/lib/$1" ]; }  # what a run before this one left
cmake_build() {  # source folder, build folder, options...
  local src=$1 build=$2
  shift 2
  echo "building $src"
  emcmake cmake -S "$src" -B "$build" "${common[@]}" "$@" >>"$log" 2>&1
  cmake --build "$build" -j "$jobs" >>"$log" 2>&1
  cmake --install "$build" >>"$log" 2>&1
}
built libogg.a || cmake_build "$(dir_of libogg)" b-ogg -DBUILD_TESTING=OFF -DINSTALL_DOCS=OFF
built libFLAC.a || cmake_build "$(dir_of flac)" b-flac -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=ON -DWITH_STACK_PROTECTOR=OFF
built libvorbis.a || cmake_build "$(dir_of libvorbis)" b-vorbis
# Opus's CMake files are incomplete in its release tarball; its configure works.
opus=$PWD/$(dir_of opus)
mkdir -p b-opus
built libopus.a || { echo "building $opus"
(cd b-opus && emconfigure "${opus}configure" --host=wasm32 --prefix="$prefix" \
   --enable-static --disable-shared --disable-doc --disable-extra-programs \
   --disable-stack-protector --disable-rtcd --disable-intrinsics && emmake make -j "$jobs" && make install) >>"$log" 2>&1; }
built libsndfile.a || cmake_build "$(dir_of libsndfile)" b-sndfile -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF -DENABLE_MPEG=OFF -DINSTALL_MANPAGES=OFF \
  -DBUILD_REGTEST=OFF -DENABLE_EXTERNAL_LIBS=ON -DENABLE_EXPERIMENTAL=OFF
# soxr with the SIMD code that the command line runs, its SSE as
# WebAssembly SIMD, so that its output is the command line's (its scalar
# FFT is called through function pointers of other signatures than its own,
# which WebAssembly traps at the call). Its SIMD files choose SSE by the
# processor's macros; `i386` is the one that no other code looks at.
built libsoxr.a || cmake_build "$(dir_of libsoxr)" b-soxr -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF \
  -DWITH_LSR_BINDINGS=OFF -DWITH_CR32=OFF -DWITH_CR32S=ON -DSIMD32_C_FLAGS="-msimd128 -msse -Di386" \
  -DWITH_CR64=OFF -DWITH_CR64S=OFF -DWITH_VR32=OFF
# FFmpeg with what voc2tape reads (MP3, AAC in MP4/3GP/ADTS, ALAC, AMR, Opus
# and Vorbis in WebM, WMA) and nothing else, as in the Windows build: it
# reads through the decoder's own input (the user's file, slice by slice),
# so no protocol, no network, no device, no thread, no assembler code.
ffmpeg=$PWD/$(dir_of ffmpeg)
mkdir -p b-ffmpeg
built libavformat.a || { echo "building $ffmpeg"
(cd b-ffmpeg && emconfigure "${ffmpeg}configure" --prefix="$prefix" --target-os=none --arch=x86_32 \
   --enable-cross-compile --cc=emcc --cxx=em++ --ar=emar --ranlib=emranlib --nm=emnm \
   --pkg-config=false --enable-static --disable-shared --disable-asm --disable-inline-asm \
   --disable-x86asm --disable-pthreads --disable-w32threads --disable-os2threads \
   --disable-runtime-cpudetect --disable-stripping \
   --disable-programs --disable-doc --disable-debug --disable-autodetect --disable-network \
   --disable-everything --disable-avdevice --disable-avfilter --disable-swscale \
   --disable-postproc --enable-swresample \
   --enable-demuxer=mp3,aac,mov,amr,matroska,asf \
   --enable-decoder=mp3,mp3float,mp2,mp2float,aac,aac_latm,alac,amrnb,amrwb,opus,vorbis,flac,wmav1,wmav2 \
   --enable-parser=mpegaudio,aac,aac_latm,opus,vorbis,flac \
   && emmake make -j "$jobs" && make install) >>"$log" 2>&1; }
echo "WebAssembly libraries built in $prefix"
