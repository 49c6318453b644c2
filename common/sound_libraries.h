// The sound libraries that some readers and the rate conversion need
// (libsndfile and libsoxr), as the caller provides them: the command line
// loads them when a run first asks for them, a static build links them in.
// The sources never load a library themselves.
#ifndef SOUND_SOUND_LIBRARIES_H
#define SOUND_SOUND_LIBRARIES_H

#include <string>

struct sndfile_api;  // the functions of each, in sound_libs.h
struct soxr_api;

class sound_libraries {
public:
    virtual ~sound_libraries() = default;
    // The library's functions, or nullptr with the reason in `why` when it
    // cannot be had.
    virtual const sndfile_api *sndfile(std::string &why) = 0;
    virtual const soxr_api *soxr(std::string &why) = 0;
};

#endif
