// The sound libraries that some readers and the rate conversion need
// (libsndfile, libsoxr, FFmpeg's), as the caller provides them: the command line
// loads them when a run first asks for them, a static build links them in.
// The sources never load a library themselves.
#ifndef SOUND_SOUND_LIBRARIES_H
#define SOUND_SOUND_LIBRARIES_H

#include <string>

struct sndfile_api;  // the functions of each, in sound_libs.h
struct soxr_api;
struct ffmpeg_api;   // in ffmpeg_api.h

class sound_libraries {
public:
    virtual ~sound_libraries() = default;
    // The library's functions, or nullptr with the reason in `why` when it
    // cannot be had.
    virtual const sndfile_api *sndfile(std::string &why) = 0;
    virtual const soxr_api *soxr(std::string &why) = 0;
    // FFmpeg's libraries, for what libsndfile does not read (MP3, AAC):
    // none unless the provider has them.
    virtual const ffmpeg_api *ffmpeg(std::string &why)
    {
        why = "this build does not read it";
        return nullptr;
    }
};

#endif
