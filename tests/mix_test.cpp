// The mixer of channels: one channel, or two added in step, one of them
// inverted or late; and the names of the mixes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "mix.h"

namespace {

channel_mix make_mix(int first, int second, int sign, int delay)
{
    channel_mix m;
    m.first = first;
    m.second = second;
    m.sign = sign;
    m.delay = delay;
    return m;
}

// The frames come in chunks of the given sizes, in turn: a delay reaches
// back across the chunks' boundaries into the frames before, and at the end
// the early channel's last frames come alone.
struct mixer_case {
    const char *what;
    channel_mix mix;
    int channels;
    std::vector<size_t> chunks;
};

const mixer_case mixer_cases[] = {
    {"one_channel", make_mix(1, -1, 1, 0), 2, {7}},
    {"sum_in_step", make_mix(0, 1, 1, 0), 2, {5}},
    {"second_inverted", make_mix(0, 1, -1, 0), 2, {3, 1000}},
    {"second_late_by_1_in_chunks_of_1", make_mix(0, 1, 1, 1), 2, {1}},
    {"second_late_by_11_in_small_chunks", make_mix(0, 1, 1, 11), 2, {1, 2, 3, 5, 8}},
    {"second_late_by_11_in_a_chunk_shorter_than_it", make_mix(0, 1, -1, 11), 2, {4, 4096}},
    {"second_early_by_5", make_mix(0, 1, 1, -5), 2, {2, 9}},
    {"second_early_by_11_of_three_channels", make_mix(2, 0, -1, -11), 3, {10, 1, 7}},
};

class mixer_test : public testing::TestWithParam<mixer_case> {};

TEST_P(mixer_test, same_as_mixing_the_whole_signal_at_once)
{
    const mixer_case &c = GetParam();
    const size_t n = 3000, C = static_cast<size_t>(c.channels);
    std::vector<sample_t> frames(n * C);
    for (size_t i = 0; i < n; ++i)
        for (size_t ch = 0; ch < C; ++ch)
            frames[i * C + ch] = static_cast<sample_t>(static_cast<int>((i * (7 + 4 * ch)) % 2001) - 1000);
    // The mix written out: the early channel waits for the late one; before
    // the first frame every channel is 0.
    auto sample = [&](long long i, int ch) -> int {
        return i < 0 ? 0 : frames[static_cast<size_t>(i) * C + static_cast<size_t>(ch)];
    };
    const channel_mix &m = c.mix;
    std::vector<int> want(n);
    for (size_t i = 0; i < n; ++i) {
        const long long t = static_cast<long long>(i);
        if (m.second < 0) {
            want[i] = sample(t, m.first);
        } else {
            const long long first_at = m.delay > 0 ? t - m.delay : t;
            const long long second_at = m.delay < 0 ? t + m.delay : t;
            want[i] = (sample(first_at, m.first) + m.sign * sample(second_at, m.second)) / 2;
        }
    }
    mixer mx;
    mixer_start(mx, m, c.channels);
    std::vector<sample_t> out(n);
    size_t done = 0;
    for (size_t k = 0; done < n; ++k) {
        const size_t chunk = std::min(c.chunks[k % c.chunks.size()], n - done);
        mixer_run(mx, frames.data() + done * C, chunk, out.data() + done);
        done += chunk;
    }
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], want[i]) << "frame " << i;
    // At the end of the sound the early channel's last |delay| frames come
    // alone (a recording cut at its last cell keeps it), taken in pieces
    // of 3, then nothing more.
    const size_t d = m.second < 0 ? 0 : static_cast<size_t>(std::abs(m.delay));
    std::vector<sample_t> tail(d + 5);
    size_t got = 0;
    for (size_t k; (k = mixer_tail(mx, tail.data() + got, std::min<size_t>(3, tail.size() - got))) > 0;) got += k;
    ASSERT_EQ(got, d);
    for (size_t i = 0; i < d; ++i) {
        const long long t = static_cast<long long>(n - d + i);
        const int early = m.delay > 0 ? sample(t, m.first) : m.sign * sample(t, m.second);
        EXPECT_EQ(tail[i], early) << "tail frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(mix, mixer_test, testing::ValuesIn(mixer_cases),
                         [](const auto &info) { return std::string(info.param.what); });

struct name_case {
    const char *what;
    channel_mix mix;
    int channels;
    const char *name;
};

const name_case name_cases[] = {
    {"left", make_mix(0, -1, 1, 0), 2, "left"},
    {"right", make_mix(1, -1, 1, 0), 2, "right"},
    {"sum", make_mix(0, 1, 1, 0), 2, "left + right"},
    {"difference_right_late", make_mix(0, 1, -1, 4), 2, "left - right, right 0.36 ms late"},
    {"left_late", make_mix(1, 0, 1, 11), 2, "right + left, left 1.00 ms late"},
    {"early_is_the_other_late", make_mix(0, 1, 1, -2), 2, "left + right, left 0.18 ms late"},
    {"of_four_channels", make_mix(3, 1, 1, 0), 4, "channel 4 + channel 2"},
};

class name_test : public testing::TestWithParam<name_case> {};

TEST_P(name_test, mix_name)
{
    const name_case &c = GetParam();
    EXPECT_EQ(mix_name(c.mix, c.channels, TAPE_RATE), c.name);
}

INSTANTIATE_TEST_SUITE_P(mix, name_test, testing::ValuesIn(name_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(mix, delay_scaled_to_another_rate)
{
    EXPECT_EQ(mix_at_rate(make_mix(0, 1, -1, 5), TAPE_RATE, 44100).delay, 20);
    EXPECT_EQ(mix_at_rate(make_mix(0, 1, -1, -11), TAPE_RATE, 48000).delay, -48);
}

}  // namespace
