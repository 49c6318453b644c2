#include "resample.h"

#include "sound_libs.h"

bool resampler_start(resampler &rs, const sound_format &format, sound_libraries *libs,
                     std::string &why)
{
    resampler_stop(rs);
    if (libs == nullptr) {
        why = "no resampler was given";
        return false;
    }
    const soxr_api *api = libs->soxr(why);
    if (api == nullptr) return false;
    rs.api = api;
    // Float out, rounded here: the library's own rounding to 16 bits stops
    // at every sample that clips (as the overshoot of a full-scale square
    // wave does), which made it ten times slower than the filter itself.
    soxr_io_spec_t io = api->io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
    io.flags |= SOXR_NO_DITHER;
    // The low-quality filter keeps the decoder's noise margin; a converter
    // without an anti-alias filter would not.
    const soxr_quality_spec_t quality = api->quality_spec(SOXR_LQ, 0);
    const soxr_runtime_spec_t runtime = api->runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t s = api->create(format.rate, TAPE_RATE, static_cast<unsigned>(format.channels), &error,
                           &io, &quality, &runtime);
    if (s == nullptr || error) {
        why = error ? error : "soxr_create failed";
        if (s) api->destroy(s);
        return false;
    }
    rs.handle = s;
    rs.channels = format.channels;
    return true;
}

size_t resampler_process(resampler &rs, const sample_t *in, size_t in_frames, size_t *used,
                         sample_t *out, size_t out_frames)
{
    size_t idone = 0, odone = 0;
    const size_t C = static_cast<size_t>(rs.channels);
    if (rs.converted.size() < out_frames * C) rs.converted.resize(out_frames * C);
    rs.api->process(static_cast<soxr_t>(rs.handle), in, in ? in_frames : 0, &idone,
                    rs.converted.data(), out_frames, &odone);
    *used = idone;
    // Rounded to the nearest, ties to even, and clipped: what the library
    // does when it writes 16-bit samples itself. The rounding is written
    // out so that the compiler makes vector instructions of the loop
    // (lrintf is a call): adding and taking away 1.5 * 2^23 rounds a float
    // as the processor rounds, for any value the converter gives (its
    // output stays within a few times full scale, far below 2^22).
    const float *from = rs.converted.data();
    const float round = 12582912.0f;
    for (size_t i = 0; i < odone * C; ++i) {
        const int v = static_cast<int>((from[i] * 32768.0f + round) - round);
        out[i] = static_cast<sample_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
    return odone;
}

void resampler_stop(resampler &rs)
{
    if (rs.handle) rs.api->destroy(static_cast<soxr_t>(rs.handle));
    rs.handle = nullptr;
}
