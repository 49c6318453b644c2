// The rate conversion with libsoxr.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "resample.h"
#include "sound_libs.h"
#include "test_signal.h"

namespace {

// The converter rounds the library's float output itself; it must give the
// samples that the library's own 16-bit output gives, clipped overshoot
// included (a full-scale square wave overshoots at every edge).
TEST(resampler, rounds_and_clips_as_the_library_does)
{
    // A second of full-scale tape signal at 44.1 kHz, noisy, clipped.
    signal_shape shape;
    shape.cell = 8 * 44100 / TAPE_RATE;
    shape.high = 32767;
    shape.low = -32768;
    shape.noise = 306;
    const std::vector<sample_t> in = tape_samples(random_bits(1373, 3), shape);
    sound_format f;
    f.rate = 44100;
    f.channels = 1;
    std::string why;
    resampler rs;
    loaded_sound_libraries libs;
    ASSERT_TRUE(resampler_start(rs, f, &libs, why)) << why;
    std::vector<sample_t> ours(20000);
    size_t used = 0, n = resampler_process(rs, in.data(), in.size(), &used, ours.data(), ours.size());
    n += resampler_process(rs, nullptr, 0, &used, ours.data() + n, ours.size() - n);
    resampler_stop(rs);

    const soxr_api *api = libs.soxr(why);
    ASSERT_NE(api, nullptr) << why;
    soxr_io_spec_t io = api->io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = api->quality_spec(SOXR_LQ, 0);
    const soxr_runtime_spec_t runtime = api->runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t lib = api->create(44100, TAPE_RATE, 1, &error, &io, &quality, &runtime);
    ASSERT_TRUE(lib != nullptr && !error);
    std::vector<sample_t> theirs(20000);
    size_t idone = 0, odone = 0, m = 0;
    api->process(lib, in.data(), in.size(), &idone, theirs.data(), theirs.size(), &odone);
    m += odone;
    api->process(lib, nullptr, 0, &idone, theirs.data() + m, theirs.size() - m, &odone);
    m += odone;
    api->destroy(lib);

    ASSERT_EQ(n, m);
    ASSERT_GT(n, 10000u);
    EXPECT_TRUE(std::count(ours.begin(), ours.begin() + static_cast<long>(n), 32767) > 100);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(ours[i], theirs[i]) << "sample " << i;
}

}  // namespace
