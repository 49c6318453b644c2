#include "sound_libs.h"

#include <cstring>

#include "platform.h"

#if defined(TAPE_LOAD_SOUND_LIBS)

namespace {

// Looks up every function of an api struct in the loaded library.
template <class F>
bool find(void *library, const char *name, F &function, std::string &why)
{
    void *address = platform_symbol(library, name);
    if (address == nullptr) {
        why = std::string("no ") + name + " in it";
        return false;
    }
    // A function's address from the loader's object pointer, as POSIX allows.
    static_assert(sizeof function == sizeof address, "function pointers of object size");
    std::memcpy(&function, &address, sizeof function);
    return true;
}

// Loads the library `name` the first time and fills an Api with `lookup`;
// the same answer every time after: the Api, or nullptr with the reason.
template <class Api, class Lookup>
const Api *load_once(const char *name, Lookup lookup, std::string &why)
{
    static Api api;
    static bool loaded = false;
    static std::string failure;
    if (!loaded) {
        loaded = true;
        void *lib = platform_load_library(name, failure);
        if (lib == nullptr || !lookup(lib, api, failure))
            failure = std::string("can't load ") + name + ": " + failure;
    }
    if (!failure.empty()) {
        why = failure;
        return nullptr;
    }
    return &api;
}

}  // namespace

const sndfile_api *sndfile_library(std::string &why)
{
    return load_once<sndfile_api>(
        "libsndfile.so.1",
        [](void *lib, sndfile_api &api, std::string &failure) {
            return find(lib, "sf_open_virtual", api.open_virtual, failure) &&
                   find(lib, "sf_close", api.close, failure) &&
                   find(lib, "sf_command", api.command, failure) &&
                   find(lib, "sf_error", api.error, failure) &&
                   find(lib, "sf_error_number", api.error_number, failure) &&
                   find(lib, "sf_strerror", api.strerror, failure) &&
                   find(lib, "sf_readf_short", api.readf_short, failure) &&
                   find(lib, "sf_write_short", api.write_short, failure) &&
                   find(lib, "sf_write_raw", api.write_raw, failure) &&
                   find(lib, "sf_seek", api.seek, failure);
        },
        why);
}

const soxr_api *soxr_library(std::string &why)
{
    return load_once<soxr_api>(
        "libsoxr.so.0",
        [](void *lib, soxr_api &api, std::string &failure) {
            return find(lib, "soxr_create", api.create, failure) &&
                   find(lib, "soxr_delete", api.destroy, failure) &&
                   find(lib, "soxr_process", api.process, failure) &&
                   find(lib, "soxr_io_spec", api.io_spec, failure) &&
                   find(lib, "soxr_quality_spec", api.quality_spec, failure) &&
                   find(lib, "soxr_runtime_spec", api.runtime_spec, failure);
        },
        why);
}

#else

const sndfile_api *sndfile_library(std::string &)
{
    static const sndfile_api api = {sf_open_virtual, sf_close,    sf_command,
                                    sf_error,        sf_error_number, sf_strerror,
                                    sf_readf_short,  sf_write_short,  sf_write_raw,
                                    sf_seek};
    return &api;
}

const soxr_api *soxr_library(std::string &)
{
    static const soxr_api api = {soxr_create,  soxr_delete,       soxr_process,
                                 soxr_io_spec, soxr_quality_spec, soxr_runtime_spec};
    return &api;
}

#endif
