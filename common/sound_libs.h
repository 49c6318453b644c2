// The functions of libsndfile and libsoxr that the programs use, and the
// provider of the command line that gives them. Where the libraries are
// shared (Linux), they are loaded only when a run first needs them, so that
// a run that reads or writes VOC files alone does not pay for loading them
// and theirs (a tenth of tape2voc's whole time); where they are linked in
// (Windows), these are the linked functions.
#ifndef COMMON_SOUND_LIBS_H
#define COMMON_SOUND_LIBS_H

#include <sndfile.h>
#include <soxr.h>

#include <string>

#include "sound_libraries.h"
#if TAPE_FFMPEG
#include "ffmpeg_api.h"
#endif

struct sndfile_api {
    decltype(&sf_open_virtual) open_virtual;
    decltype(&sf_close) close;
    decltype(&sf_command) command;
    decltype(&sf_error) error;
    decltype(&sf_error_number) error_number;
    decltype(&sf_strerror) strerror;
    decltype(&sf_readf_short) readf_short;
    decltype(&sf_readf_float) readf_float;
    decltype(&sf_write_short) write_short;
    decltype(&sf_write_raw) write_raw;
    decltype(&sf_seek) seek;
};

struct soxr_api {
    decltype(&soxr_create) create;
    decltype(&soxr_delete) destroy;
    decltype(&soxr_process) process;
    decltype(&soxr_io_spec) io_spec;
    decltype(&soxr_quality_spec) quality_spec;
    decltype(&soxr_runtime_spec) runtime_spec;
};

#if TAPE_FFMPEG && !defined(TAPE_LOAD_SOUND_LIBS)
// Where FFmpeg is linked in (Windows), the program that reads through it
// sets this to link_ffmpeg (common/ffmpeg_linked.cpp) before a run; left
// nullptr, FFmpeg is not to be had, and none of it is linked.
extern void (*ffmpeg_linker)(ffmpeg_api &api);
void link_ffmpeg(ffmpeg_api &api);
#endif

// Each library loaded the first time it is asked for; the same answer
// every time after (the functions, or nullptr with the reason).
class loaded_sound_libraries : public sound_libraries {
public:
    const sndfile_api *sndfile(std::string &why) override;
    const soxr_api *soxr(std::string &why) override;
#if TAPE_FFMPEG
    // Their log is silenced when they are loaded.
    const ffmpeg_api *ffmpeg(std::string &why) override;
#endif

private:
    template <class Api>
    struct loaded {
        Api api{};
        bool tried = false;
        std::string failure;  // empty when it loaded
    };
    loaded<sndfile_api> sndfile_;
    loaded<soxr_api> soxr_;
#if TAPE_FFMPEG
    loaded<ffmpeg_api> ffmpeg_;

public:
    using loaded_ffmpeg = loaded<ffmpeg_api>;
#endif
};

#endif
