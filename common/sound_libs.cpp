/*
 * Tables of library functions are handed out through one set of methods, filled in one of two ways
 * chosen at compile time by TAPE_LOAD_SOUND_LIBS: by looking symbols up in shared libraries at run
 * time, or by taking the addresses of functions linked in. Both variants define load with the same
 * signature, so the methods at the end need no conditions of their own. Each library has a state
 * with its table, a failure text and a tried flag; when loading at run time, the first attempt
 * decides the answer for all later calls.
 */
#include "sound_libs.h"

#include <cstdarg>
#include <cstring>

#include "platform.h"

namespace {

#if TAPE_FFMPEG
using loaded_ffmpeg = loaded_sound_libraries::loaded_ffmpeg;
#endif

#if defined(TAPE_LOAD_SOUND_LIBS)

// Looks up one function of an api struct in the loaded library.
template <class F>
bool find(void *library, const char *name, F &function, std::string &why)
{
    // A symbol that is absent leaves `function` untouched and puts its name in `why`, for example
    // "no soxr_create in it".
    void *address = platform_symbol(library, name);
    if (address == nullptr) {
        why = std::string("no ") + name + " in it";
        return false;
    }
    // A function's address from the loader's object pointer, as POSIX allows.
    static_assert(sizeof function == sizeof address, "function pointers of object size");
    // The bytes are copied because C++ does not promise that a cast from an object pointer to a
    // function pointer works; the assertion above ensures that the sizes agree.
    std::memcpy(&function, &address, sizeof function);
    return true;
}

// The chain stops at the first symbol not found, so `failure` names that one and the later fields
// stay unfilled. A table is fit for use only after true. The overloads let load pick the right
// list from the type of the state's api.
bool find_all(void *lib, sndfile_api &api, std::string &failure)
{
    return find(lib, "sf_open_virtual", api.open_virtual, failure) &&
           find(lib, "sf_close", api.close, failure) &&
           find(lib, "sf_command", api.command, failure) &&
           find(lib, "sf_error", api.error, failure) &&
           find(lib, "sf_error_number", api.error_number, failure) &&
           find(lib, "sf_strerror", api.strerror, failure) &&
           find(lib, "sf_readf_short", api.readf_short, failure) &&
           find(lib, "sf_readf_float", api.readf_float, failure) &&
           find(lib, "sf_write_short", api.write_short, failure) &&
           find(lib, "sf_write_raw", api.write_raw, failure) &&
           find(lib, "sf_seek", api.seek, failure);
}

bool find_all(void *lib, soxr_api &api, std::string &failure)
{
    return find(lib, "soxr_create", api.create, failure) &&
           find(lib, "soxr_delete", api.destroy, failure) &&
           find(lib, "soxr_process", api.process, failure) &&
           find(lib, "soxr_io_spec", api.io_spec, failure) &&
           find(lib, "soxr_quality_spec", api.quality_spec, failure) &&
           find(lib, "soxr_runtime_spec", api.runtime_spec, failure);
}

#if TAPE_FFMPEG
// The names of the shared libraries whose headers the program was built
// with (another major version may lay out its structs otherwise).
#define TAPE_STRING(x) #x
// The version macro is expanded before TAPE_STRING turns it into text, and adjacent literals join:
// a major version of 60 for "avcodec" gives "libavcodec.so.60".
#define TAPE_SONAME(lib, major) "lib" lib ".so." TAPE_STRING(major)
// The order is fixed: find_all takes the handles by index, as avutil, avcodec, avformat and
// swresample. A library moved here must move there too.
const char *const FFMPEG_NAMES[] = {
    TAPE_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
    TAPE_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    TAPE_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
    TAPE_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
};

bool find_all(void *const libs[4], ffmpeg_api &api, std::string &failure)
{
    void *util = libs[0], *codec = libs[1], *format = libs[2], *swr = libs[3];
    return find(util, "av_log_set_level", api.log_set_level, failure) &&
           find(util, "av_log_set_callback", api.log_set_callback, failure) &&
           find(util, "av_strerror", api.strerror, failure) &&
           find(util, "av_malloc", api.malloc, failure) &&
           find(util, "av_free", api.free, failure) &&
           find(util, "av_frame_alloc", api.frame_alloc, failure) &&
           find(util, "av_frame_free", api.frame_free, failure) &&
           find(codec, "avcodec_alloc_context3", api.codec_alloc, failure) &&
           find(codec, "avcodec_free_context", api.codec_free, failure) &&
           find(codec, "avcodec_parameters_to_context", api.codec_parameters, failure) &&
           find(codec, "avcodec_open2", api.codec_open, failure) &&
           find(codec, "avcodec_send_packet", api.send_packet, failure) &&
           find(codec, "avcodec_receive_frame", api.receive_frame, failure) &&
           find(codec, "av_packet_alloc", api.packet_alloc, failure) &&
           find(codec, "av_packet_free", api.packet_free, failure) &&
           find(codec, "av_packet_unref", api.packet_unref, failure) &&
           find(codec, "av_packet_get_side_data", api.packet_side_data, failure) &&
           find(format, "avformat_alloc_context", api.format_alloc, failure) &&
           find(format, "av_probe_input_buffer2", api.probe_input, failure) &&
           find(format, "avformat_open_input", api.open_input, failure) &&
           find(format, "avformat_find_stream_info", api.find_stream_info, failure) &&
           find(format, "av_find_best_stream", api.find_best_stream, failure) &&
           find(format, "av_read_frame", api.read_frame, failure) &&
           find(format, "avformat_close_input", api.close_input, failure) &&
           find(format, "avio_alloc_context", api.io_alloc, failure) &&
           find(format, "avio_context_free", api.io_free, failure) &&
           find(swr, "swr_alloc_set_opts2", api.resampler_alloc, failure) &&
           find(swr, "swr_init", api.resampler_init, failure) &&
           find(swr, "swr_convert", api.resampler_convert, failure) &&
           find(swr, "swr_free", api.resampler_free, failure);
}

// An empty failure text stands for success, both inside the loop and as the result, so later calls
// return the first outcome without loading again.
bool load_ffmpeg(loaded_ffmpeg &state)
{
    if (!state.tried) {
        state.tried = true;
        void *libs[4] = {};
        // The loop ends at the first library that cannot be loaded, and the symbol lookup is then
        // skipped, so find_all never gets a null handle from here.
        for (int i = 0; i < 4 && state.failure.empty(); ++i) {
            libs[i] = platform_load_library(FFMPEG_NAMES[i], state.failure);
            if (libs[i] == nullptr)
                state.failure = std::string("can't load ") + FFMPEG_NAMES[i] + ": " + state.failure;
        }
        if (state.failure.empty() && !find_all(libs, state.api, state.failure))
            state.failure = "can't load FFmpeg's libraries: " + state.failure;
    }
    return state.failure.empty();
}
#endif

// Loads the library `name` into `api` on the first call.
template <class Loaded>
bool load(Loaded &state, const char *name)
{
    if (!state.tried) {
        // Set before the attempt, so that a failed load is not repeated: the stored reason is
        // given again instead.
        state.tried = true;
        void *lib = platform_load_library(name, state.failure);
        // A null handle short-circuits the lookup. Either failure gets the same prefix, as in
        // "can't load libsoxr.so.0: no soxr_create in it".
        if (lib == nullptr || !find_all(lib, state.api, state.failure))
            state.failure = std::string("can't load ") + name + ": " + state.failure;
    }
    return state.failure.empty();
}

#else

// Linked in: the functions themselves.
void link(sndfile_api &api)
{
    // The list is positional and must follow the order of the struct's fields. The compiler cannot
    // catch every swap: sf_close and sf_error have the same signature.
    api = {sf_open_virtual, sf_close,       sf_command,     sf_error,
           sf_error_number, sf_strerror,    sf_readf_short, sf_readf_float,
           sf_write_short,  sf_write_raw,   sf_seek};
}

void link(soxr_api &api)
{
    api = {soxr_create,  soxr_delete,       soxr_process,
           soxr_io_spec, soxr_quality_spec, soxr_runtime_spec};
}

// The name is ignored and the result is always true. Each call writes the same addresses again,
// which leaves pointers given out earlier valid.
template <class Loaded>
bool load(Loaded &state, const char *)
{
    link(state.api);
    return true;
}

#if TAPE_FFMPEG
bool load_ffmpeg(loaded_ffmpeg &state)
{
    // Nothing in this variant tests the flag; it is set for loaded_sound_libraries::ffmpeg, which
    // reads it to recognise the first call.
    state.tried = true;
    if (ffmpeg_linker == nullptr) {
        state.failure = "this program reads no MP3 or AAC";
        return false;
    }
    ffmpeg_linker(state.api);
    return true;
}
#endif

#endif

}  // namespace

#if TAPE_FFMPEG && !defined(TAPE_LOAD_SOUND_LIBS)
// Null means that ffmpeg() reports failure. A program that wants these formats assigns a function
// that fills the table, before the first call of ffmpeg(), since only that call turns the log off.
void (*ffmpeg_linker)(ffmpeg_api &api) = nullptr;
#endif

// The pointer leads into the stored state, not to a copy, so it must not be used after that state
// is gone. `why` is written only on failure.
const sndfile_api *loaded_sound_libraries::sndfile(std::string &why)
{
    if (load(sndfile_, "libsndfile.so.1")) return &sndfile_.api;
    why = sndfile_.failure;
    return nullptr;
}

const soxr_api *loaded_sound_libraries::soxr(std::string &why)
{
    if (load(soxr_, "libsoxr.so.0")) return &soxr_.api;
    why = soxr_.failure;
    return nullptr;
}

#if TAPE_FFMPEG
namespace {
// The libraries' log: nowhere. A damaged file would otherwise fill the
// terminal; the reader says in one line what went wrong.
void no_log(void *, int, const char *, va_list) {}
}  // namespace

const ffmpeg_api *loaded_sound_libraries::ffmpeg(std::string &why)
{
    // Read before load_ffmpeg, which sets the flag; afterwards every call would look like a later
    // one.
    const bool first = !ffmpeg_.tried;
    if (!load_ffmpeg(ffmpeg_)) {
        why = ffmpeg_.failure;
        return nullptr;
    }
    // The log level and callback are global to FFmpeg within the process, so setting them once is
    // enough, and they hold for any other user of the same libraries. They are reached through the
    // table, hence only after a successful load.
    if (first) {
        ffmpeg_.api.log_set_level(AV_LOG_QUIET);
        ffmpeg_.api.log_set_callback(no_log);
    }
    return &ffmpeg_.api;
}
#endif
