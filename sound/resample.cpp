#include "resample.h"

#include "sound_libs.h"

bool resampler_start(resampler &rs, const sound_format &format, std::string &why)
{
    resampler_stop(rs);
    const soxr_api *api = soxr_library(why);
    if (api == nullptr) return false;
    rs.api = api;
    soxr_io_spec_t io = api->io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    // Medium quality keeps the decoder's noise margin; a converter without
    // an anti-alias filter would not.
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
    rs.api->process(static_cast<soxr_t>(rs.handle), in, in ? in_frames : 0, &idone, out,
                    out_frames, &odone);
    *used = idone;
    return odone;
}

void resampler_stop(resampler &rs)
{
    if (rs.handle) rs.api->destroy(static_cast<soxr_t>(rs.handle));
    rs.handle = nullptr;
}
