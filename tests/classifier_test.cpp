// The half-wave classifier and the bits it reads, over samples in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classifier.h"
#include "memory_decoder.h"
#include "voc_bytes.h"

namespace {

struct halfwave_case {
    const char *what;
    bytes samples;
    std::vector<int> results;  // of successive next_halfwave_long calls (1: long)
};

// A full-scale 0 cell pair: the envelope sees both levels.
bytes full_scale_start() { return runs({{255, 8}, {0, 8}}); }

const halfwave_case halfwave_cases[] = {
    // The first call counts up to and including the first high sample.
    {"first_sample_high", runs({{200, 1}, {0, 3}}), {0}},
    {"first_call_counts_from_level_0", runs({{0, 9}, {255, 1}, {0, 1}}), {1, 0}},
    // At full scale, 136 is high and 121 low; 122 and 135 keep the level in
    // force, high or low.
    {"hysteresis_band_from_high",
     runs({{136, 1}, {135, 3}, {122, 1}, {121, 1}, {122, 1}, {135, 1}, {136, 1}}), {0, 0, 0}},
    {"hysteresis_band_from_low", runs({{135, 7}, {122, 1}, {200, 1}, {0, 1}}), {1, 0}},
    {"band_never_ends_a_halfwave",
     runs({{200, 1}, {128, 2}, {200, 1}, {128, 3}, {0, 1}, {255, 1}}), {0, 1, 0}},
    // Each call measures the half-wave that began with the previous call's
    // last sample. Long from 6 samples up.
    {"five_short_six_long", runs({{255, 1}, {0, 5}, {255, 6}, {0, 1}}), {0, 0, 0, 1}},
    {"very_long_silence_is_long", runs({{255, 1}, {128, 30000}, {0, 1}}), {0, 1}},
    // The band follows the signal's own level: a square wave 42 dB below
    // full scale (one 8-bit step about the mid value) is read as well as a
    // loud one, once the envelope has fallen to it (the silence before it
    // ends in one change of level as the envelope closes in on it).
    {"quiet_signal_after_a_loud_one",
     concat({full_scale_start(), runs({{128, 2000}, {129, 4}, {127, 4}, {129, 8}, {127, 8},
                                       {129, 4}})}),
     {0, 1, 1, 1, 0, 1, 1, 0}},
    // ... and a signal off the mid value by more than its own swing.
    {"signal_off_centre",
     concat({full_scale_start(), runs({{180, 2000}, {200, 4}, {160, 4}, {200, 8}, {160, 8},
                                       {200, 4}})}),
     {0, 1, 1, 1, 0, 1, 1, 0}},
};

class halfwave_test : public testing::TestWithParam<halfwave_case> {};

TEST_P(halfwave_test, lengths)
{
    const halfwave_case &c = GetParam();
    bytes samples = c.samples;
    samples.push_back(0x80);
    memory_decoder m(samples);
    std::vector<int> got;
    for (size_t i = 0; i < c.results.size(); ++i) got.push_back(next_halfwave_long(m.d));
    EXPECT_EQ(got, c.results);
}

INSTANTIATE_TEST_SUITE_P(classifier, halfwave_test, testing::ValuesIn(halfwave_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(classifier, read_bit_pairs_short_halfwaves)
{
    // After the first (one-sample) call: long; short short; short long; long.
    memory_decoder m(runs({{255, 8}, {0, 4}, {255, 4}, {0, 4}, {255, 8}, {0, 8}, {255, 1}}));
    EXPECT_FALSE(next_halfwave_long(m.d));
    EXPECT_EQ(read_bit(m.d), 0);
    EXPECT_EQ(read_bit(m.d), 1);
    EXPECT_EQ(read_bit(m.d), 1);
    EXPECT_EQ(read_bit(m.d), 0);
}

TEST(classifier, after_the_end_halfwaves_are_short_and_bits_1)
{
    memory_decoder m(runs({{255, 3}}));
    EXPECT_FALSE(next_halfwave_long(m.d));  // the first high sample
    EXPECT_FALSE(next_halfwave_long(m.d));  // 2 samples and the mid value after the end: 3, short
    EXPECT_TRUE(m.d.ended);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(next_halfwave_long(m.d));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(read_bit(m.d), 1);
}

}  // namespace
