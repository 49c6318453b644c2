// The channel choice: which channel, or which sum of two, carries the tape
// best, over recordings held in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channels.h"
#include "memory_recording.h"
#include "test_signal.h"

namespace {

// A channel of a recording: a tape of 300 random bytes at `amplitude`
// (negative: inverted), `late` samples after the others, with noise of its
// own; amplitude 0 is a channel with noise alone.
struct channel_spec {
    int amplitude;
    int late;
    int noise;
};

std::vector<sample_t> channel(const channel_spec &c, unsigned seed)
{
    std::vector<unsigned char> tape(300);
    unsigned data_seed = 17;
    for (unsigned char &b : tape) b = static_cast<unsigned char>(next_random(data_seed));
    signal_shape shape;
    shape.high = c.amplitude;
    shape.low = -c.amplitude;
    shape.before = 2000 + static_cast<size_t>(c.late);
    shape.after = 2000 - static_cast<size_t>(c.late);
    shape.noise = c.noise;
    shape.seed = seed;
    return tape_samples(program_bits(tape), shape);
}

struct choice_case {
    const char *what;
    std::vector<channel_spec> channels;
    const char *chosen;  // its name
};

const choice_case choice_cases[] = {
    {"left_alone", {{12000, 0, 0}, {0, 0, 0}}, "left"},
    {"right_alone", {{0, 0, 0}, {12000, 0, 0}}, "right"},
    {"left_hiss_only", {{0, 0, 3000}, {9000, 0, 300}}, "right"},
    {"right_louder_than_the_noisy_left", {{6000, 0, 5000}, {9000, 0, 200}}, "right"},
    {"both_noisy_added", {{8000, 0, 6000}, {8000, 0, 7000}}, "left + right"},
    {"right_inverted_and_half_a_millisecond_late",
     {{8000, 0, 7000}, {-8000, 5, 7000}},
     "left - right, right 0.46 ms late"},
    {"left_late", {{8000, 3, 7000}, {8000, 0, 7000}}, "left + right, left 0.27 ms late"},
    {"third_of_three", {{0, 0, 2000}, {0, 0, 0}, {10000, 0, 500}}, "channel 3"},
};

class choice_test : public testing::TestWithParam<choice_case> {};

TEST_P(choice_test, chosen_by_its_header)
{
    const choice_case &c = GetParam();
    std::vector<std::vector<sample_t>> channels;
    for (size_t k = 0; k < c.channels.size(); ++k)
        channels.push_back(channel(c.channels[k], static_cast<unsigned>(7 + 13 * k)));
    const int count = static_cast<int>(channels.size());
    memory_recording recording(memory_recording::interleaved(channels), count);
    mono_source mono;
    mono_start(mono, recording.source());
    header_measure measure;
    std::vector<sample_t> room;
    const channel_mix mix = choose_channels(mono, measure, room);
    EXPECT_EQ(mix_name(mix, count, TAPE_RATE), c.chosen);
}

INSTANTIATE_TEST_SUITE_P(channels, choice_test, testing::ValuesIn(choice_cases),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
