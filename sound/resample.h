// Rate conversion to the tape signal's rate with libsoxr, at the precision
// of the source (16-bit samples in and out, no dither, so that a run
// repeats exactly).
#ifndef SOUND_RESAMPLE_H
#define SOUND_RESAMPLE_H

#include <cstddef>
#include <string>
#include <vector>

#include "sound_format.h"
#include "sound_libraries.h"

struct resampler {
    const soxr_api *api = nullptr;  // the library's functions
    void *handle = nullptr;  // the library's soxr_t
    int channels = 1;
    std::vector<float> converted;  // the library's output before it is rounded
};

#if TAPE_SOUND_LIBS

// Starts a conversion from `format` to TAPE_RATE with the libsoxr of `libs`
// (nullptr: none to be had); false with the reason in `why`.
bool resampler_start(resampler &rs, const sound_format &format, sound_libraries *libs,
                     std::string &why);

// Takes up to in_frames frames from `in` (nullptr: the input has ended, so
// the rest is drained) and writes up to out_frames frames to `out`. Returns
// the frames written; *used says how many were taken.
size_t resampler_process(resampler &rs, const sample_t *in, size_t in_frames, size_t *used,
                         sample_t *out, size_t out_frames);

void resampler_stop(resampler &rs);

#else
// Built without the sound libraries: no rate but the tape's is read.
inline bool resampler_start(resampler &, const sound_format &, sound_libraries *,
                            std::string &why)
{
    why = "this build converts no rate";
    return false;
}
inline size_t resampler_process(resampler &, const sample_t *, size_t, size_t *used,
                                sample_t *, size_t)
{
    *used = 0;
    return 0;
}
inline void resampler_stop(resampler &) {}
#endif

#endif
