// Frozen stretches: a run of held frames inserted into a recording that
// varies from frame to frame is taken out, whatever chunks the frames come
// in; runs that a recording holds as it is (exact levels, clipping, digital
// silence, a run too short to matter) and a held value that stood in for
// lost frames pass as they came.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frozen.h"

namespace {

const double RATE = 44100;

// A tape-like signal with hiss: a square wave of 1,378 Hz at about 1,600,
// through a gentle low-pass, plus noise of up to 100 either way (so that no
// run of four alike comes by chance).
std::vector<sample_t> hissy(size_t frames, int channels, unsigned seed)
{
    std::vector<sample_t> x(frames * static_cast<size_t>(channels));
    double y = 0;
    unsigned r = seed;
    for (size_t i = 0; i < frames; ++i) {
        const double square = (static_cast<long long>(i / 16) & 1) ? 1600 : -1600;
        y += (square - y) * 0.5;
        for (int c = 0; c < channels; ++c) {
            r = r * 1103515245 + 12345;
            const double noise = static_cast<double>((r >> 16) % 201) - 100;
            x[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = static_cast<sample_t>(std::lrint(y + noise));
        }
    }
    return x;
}

// `x` with frame `at` held for `copies` more frames (inserted).
std::vector<sample_t> hold(const std::vector<sample_t> &x, int channels, size_t at, size_t copies)
{
    const size_t C = static_cast<size_t>(channels);
    std::vector<sample_t> y(x.begin(), x.begin() + static_cast<long>((at + 1) * C));
    for (size_t k = 0; k < copies; ++k) y.insert(y.end(), x.begin() + static_cast<long>(at * C), x.begin() + static_cast<long>((at + 1) * C));
    y.insert(y.end(), x.begin() + static_cast<long>((at + 1) * C), x.end());
    return y;
}

// `x` with frames [from, from + n) of channel `channel` (-1: all) held at
// the value before them, in place of what they were.
std::vector<sample_t> held_over(const std::vector<sample_t> &x, int channels, size_t from, size_t n, int channel)
{
    const size_t C = static_cast<size_t>(channels);
    std::vector<sample_t> y = x;
    for (size_t i = from; i < from + n; ++i)
        for (size_t c = 0; c < C; ++c)
            if (channel < 0 || static_cast<size_t>(channel) == c) y[i * C + c] = x[(from - 1) * C + c];
    return y;
}

// The frames through a cut, in chunks of the sizes given (in turn).
std::vector<sample_t> through(const std::vector<sample_t> &x, int channels, const std::vector<size_t> &chunks,
                              long long *cut_runs)
{
    frozen_cut f;
    frozen_start(f, channels, RATE);
    const size_t C = static_cast<size_t>(channels), frames = x.size() / C;
    std::vector<sample_t> out;
    std::vector<sample_t> room;
    size_t at = 0, k = 0;
    while (at < frames) {
        const size_t n = std::min(chunks[k++ % chunks.size()], frames - at);
        room.resize((n + static_cast<size_t>(f.longest)) * C);
        const size_t got = frozen_run(f, x.data() + at * C, n, room.data());
        out.insert(out.end(), room.begin(), room.begin() + static_cast<long>(got * C));
        at += n;
    }
    room.resize(static_cast<size_t>(f.longest) * C);
    const size_t got = frozen_flush(f, room.data());
    out.insert(out.end(), room.begin(), room.begin() + static_cast<long>(got * C));
    *cut_runs = f.cut_runs;
    return out;
}

struct frozen_case {
    const char *what;
    int channels;
    std::vector<size_t> chunks;
};

const frozen_case chunkings[] = {
    {"mono_in_one_chunk", 1, {1 << 20}},
    {"mono_in_small_chunks", 1, {1, 7, 13, 4096}},
    {"stereo_in_chunks", 2, {5, 4096}},
};

class frozen_chunks : public ::testing::TestWithParam<frozen_case> {};

TEST_P(frozen_chunks, InsertedHoldTakenOutOthersKept)
{
    const frozen_case &c = GetParam();
    const std::vector<sample_t> x = hissy(44100, c.channels, 7);
    long long cut = 0;
    // Held 27 frames on a level, half a second in: taken out, exactly.
    EXPECT_EQ(through(hold(x, c.channels, 22050 + 5, 27), c.channels, c.chunks, &cut), x);
    EXPECT_EQ(cut, 1);
    // Too short to matter (4 frames), too long for a freeze (a dropout's
    // 10 ms): as they came.
    for (size_t copies : {3, 441}) {
        const std::vector<sample_t> y = hold(x, c.channels, 22050 + 5, copies);
        EXPECT_EQ(through(y, c.channels, c.chunks, &cut), y) << copies;
        EXPECT_EQ(cut, 0);
    }
    // Too soon after the start to know the recording varies.
    const std::vector<sample_t> early = hold(x, c.channels, 400 + 5, 27);
    EXPECT_EQ(through(early, c.channels, c.chunks, &cut), early);
    EXPECT_EQ(cut, 0);
    // A held value that stood in for lost frames: what follows does not go on
    // from it (the wave turned meanwhile).
    const std::vector<sample_t> lost = held_over(x, c.channels, 22070, 20, -1);
    EXPECT_EQ(through(lost, c.channels, c.chunks, &cut), lost);
    EXPECT_EQ(cut, 0);
    if (c.channels == 2) {
        // One channel held, the other going on: no freeze of the recorder.
        const std::vector<sample_t> one = held_over(x, 2, 22050 + 5, 9, 0);
        EXPECT_EQ(through(one, 2, c.chunks, &cut), one);
        EXPECT_EQ(cut, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(frozen, frozen_chunks, ::testing::ValuesIn(chunkings),
                         [](const ::testing::TestParamInfo<frozen_case> &i) { return std::string(i.param.what); });

// Recordings that hold values as they are: a signal of exact levels, one
// that clips at full scale, digital silence after the signal, 8-bit sound
// (widened to 16 bits) with a hold in it.
TEST(frozen, RecordingsThatHoldValuesPassAsTheyCame)
{
    std::vector<sample_t> exact(44100), clipped = hissy(44100, 1, 3), silent = hissy(44100, 1, 5);
    for (size_t i = 0; i < exact.size(); ++i) exact[i] = (i / 20) & 1 ? 3000 : -3000;
    for (sample_t &s : clipped) s = static_cast<sample_t>(std::max(-32768, std::min(32767, s * 30)));
    for (size_t i = 30000; i < silent.size(); ++i) silent[i] = 0;
    std::vector<sample_t> coarse = hissy(44100, 1, 9);
    for (sample_t &s : coarse) s = static_cast<sample_t>(s * 16 / 256 * 256);
    coarse = hold(coarse, 1, 22050 + 5, 27);
    for (const std::vector<sample_t> *x : {&exact, &clipped, &silent, &coarse}) {
        long long cut = 0;
        EXPECT_EQ(through(*x, 1, {1000}, &cut), *x);
        EXPECT_EQ(cut, 0);
    }
}

}  // namespace
