#include "sound_libs.h"

#include <cstring>

#include "platform.h"

namespace {

#if defined(TAPE_LOAD_SOUND_LIBS)

// Looks up one function of an api struct in the loaded library.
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

// Loads the library `name` into `api` on the first call.
template <class Loaded>
bool load(Loaded &state, const char *name)
{
    if (!state.tried) {
        state.tried = true;
        void *lib = platform_load_library(name, state.failure);
        if (lib == nullptr || !find_all(lib, state.api, state.failure))
            state.failure = std::string("can't load ") + name + ": " + state.failure;
    }
    return state.failure.empty();
}

#else

// Linked in: the functions themselves.
void link(sndfile_api &api)
{
    api = {sf_open_virtual, sf_close,       sf_command,     sf_error,
           sf_error_number, sf_strerror,    sf_readf_short, sf_readf_float,
           sf_write_short,  sf_write_raw,   sf_seek};
}

void link(soxr_api &api)
{
    api = {soxr_create,  soxr_delete,       soxr_process,
           soxr_io_spec, soxr_quality_spec, soxr_runtime_spec};
}

template <class Loaded>
bool load(Loaded &state, const char *)
{
    link(state.api);
    return true;
}

#endif

}  // namespace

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
