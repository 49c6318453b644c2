// The sample window and the bit decision on it: the bit, the level, and
// where the window moves, over samples in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decision.h"
#include "memory_decoder.h"
#include "test_signal.h"

namespace {

// New samples that the window reads after a decision are marked with this
// window value, so the number of marked entries is the shift.
const int marker = 50;

std::vector<int> fill(std::initializer_list<std::pair<int, int>> list)
{
    std::vector<int> out;
    for (auto [value, count] : list) out.insert(out.end(), static_cast<size_t>(count), value);
    return out;
}

// Sets the window to 8-bit window values (sample minus 128).
void load(decoder &d, const std::vector<int> &entries)
{
    for (int i = 0; i < WINDOW; ++i) window(d)[i] = static_cast<sample_t>(entries[i] * 256);
}

int entry(decoder &d, int i) { return window(d)[i] / 256; }

struct decision_case {
    const char *what;
    std::vector<int> window;
    int high_in;
    int result, high_out, shift;
};

const decision_case decision_cases[] = {
    // The clean bit cells, one row each of the worked examples.
    {"one_from_high", fill({{127, 4}, {-128, 4}, {127, 4}}), 1, 1, 1, 8},
    {"zero_from_high", fill({{127, 8}, {-128, 4}}), 1, 0, 0, 8},
    {"one_from_low", fill({{-128, 4}, {127, 4}, {-128, 4}}), 0, 1, 0, 8},
    {"zero_from_low", fill({{-128, 8}, {127, 4}}), 0, 0, 1, 8},
    {"uneven_one", {95, 88, 84, 80, -92, -85, -80, -76, 97, 90, 86, 81}, 1, 1, 1, 8},
    {"change_one_sample_late", {96, 90, 85, 81, 77, 74, 71, 69, 66, -95, -89, -84}, 1, 0, 0, 9},
    {"wrong_level_on_entry", fill({{127, 4}, {-128, 4}, {127, 4}}), 0, 0, 1, 8},
    {"zero_window", fill({{0, 12}}), 0, 0, 1, 8},
    // Any level other than 0 is high; after a toggle it is 0.
    {"high_of_seven", fill({{127, 8}, {-128, 4}}), 7, 0, 0, 8},
    // Entries 0 to 4 and 8 carry no weight.
    {"unweighted_entries", {-128, -128, -128, -128, -128, 127, 127, 127, -128, -128, -128, -128},
     1, 0, 0, 8},
    // Re-alignment to the crossing toward the next cell's level.
    {"crossing_two_late", fill({{100, 10}, {-100, 2}}), 1, 0, 0, 10},
    {"crossing_three_late", fill({{100, 11}, {-100, 1}}), 1, 0, 0, 11},
    {"crossing_two_early", fill({{100, 6}, {-100, 6}}), 1, 0, 0, 6},
    {"crossing_three_early", fill({{100, 5}, {-100, 7}}), 1, 0, 0, 5},
    {"crossing_at_entry_4_is_too_early", fill({{-100, 4}, {100, 8}}), 0, 0, 1, 8},
    {"nearest_crossing_wins", {-9, -9, -9, -9, -9, -9, 9, -9, -9, 9, 9, 9}, 0, 0, 1, 9},
    {"earlier_crossing_wins_a_tie", {9, 9, 9, 9, -9, -9, -9, 9, -9, 9, 9, 9}, 1, 1, 1, 7},
    // A sum of 0 says the next cell begins high: the crossing to low is not its start.
    {"crossing_away_from_next_level_ignored",
     {1, 1, 1, 1, 100, -100, -100, -100, -100, -100, -100, -100}, 0, 0, 1, 8},
    // Noise of one step on the levels does not pull the window off.
    {"one_step_noise", {127, 126, 127, 126, -128, -127, -128, -127, 126, 127, 127, 126}, 1, 1, 1, 8},
    {"one_step_noise_low", {-127, -128, -127, -128, -128, -127, -127, -128, 126, 127, 126, 127}, 0,
     0, 1, 8},
};

class decision_test : public testing::TestWithParam<decision_case> {};

TEST_P(decision_test, bit_level_and_shift)
{
    const decision_case &c = GetParam();
    memory_decoder m(bytes(16, 128 + marker));
    load(m.d, c.window);
    int high = c.high_in;
    EXPECT_EQ(decide_bit(m.d, &high), c.result);
    EXPECT_EQ(high, c.high_out);
    int shift = 0;
    for (int i = 0; i < WINDOW; ++i) shift += entry(m.d, i) == marker;
    EXPECT_EQ(shift, c.shift);
    // The old entries from shift on now start the window.
    for (int i = 0; i < 12 - c.shift; ++i) EXPECT_EQ(entry(m.d, i), c.window[c.shift + i]);
}

INSTANTIATE_TEST_SUITE_P(decision, decision_test, testing::ValuesIn(decision_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(window, advance_by_0_and_by_12)
{
    bytes samples;
    for (int i = 1; i <= 12; ++i) samples.push_back(static_cast<unsigned char>(i));
    memory_decoder m(samples);
    load(m.d, fill({{5, 12}}));
    advance(m.d, 0);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(entry(m.d, i), 5);
    advance(m.d, 12);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(entry(m.d, i), 1 + i - 128);
    EXPECT_FALSE(m.d.ended);
    advance(m.d, 1);  // past the end: the mid value
    EXPECT_TRUE(m.d.ended);
    EXPECT_EQ(entry(m.d, 11), 0);
}

// The silence test of the data loop: quiet when the window's entries lie
// within 1 % of the tape's swing of each other (less than 3 steps of a
// full-scale 8-bit tape). One row per entry that alone is loud, and the edges.
struct quiet_case {
    const char *what;
    std::vector<int> window;
    bool quiet;
};

std::vector<int> one_loud(int at, int value)
{
    std::vector<int> w(12, 0);
    w[static_cast<size_t>(at)] = value;
    return w;
}

const quiet_case quiet_cases[] = {
    {"all_mid", std::vector<int>(12, 0), true},
    {"one_step_above_and_below", {1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1}, true},
    {"off_the_mid_value_but_still", std::vector<int>(12, 40), true},
    {"three_above_in_entry_0", one_loud(0, 3), false},
    {"three_below_in_entry_1", one_loud(1, -3), false},
    {"three_in_entry_5", one_loud(5, 3), false},
    {"three_below_in_entry_9", one_loud(9, -3), false},
    {"three_in_entry_10", one_loud(10, 3), false},
    {"three_below_in_entry_10", one_loud(10, -3), false},
    {"three_in_entry_11", one_loud(11, 3), false},
};

class quiet_test : public testing::TestWithParam<quiet_case> {};

TEST_P(quiet_test, window_quiet)
{
    const quiet_case &c = GetParam();
    memory_decoder m(bytes(4, 128));
    load(m.d, c.window);
    EXPECT_EQ(window_quiet(m.d), c.quiet);
}

INSTANTIATE_TEST_SUITE_P(window, quiet_test, testing::ValuesIn(quiet_cases),
                         [](const auto &info) { return std::string(info.param.what); });

struct levels_case {
    const char *what;
    unsigned char low, high;
    bool first_bit_may_differ;
};

const levels_case levels_cases[] = {
    {"full_levels", 0x00, 0xFF, false},
    {"levels_0x40_0xC0", 0x40, 0xC0, false},
    {"inverted", 0xFF, 0x00, true},
    {"inverted_0xC0_0x40", 0xC0, 0x40, true},
};

class levels_test : public testing::TestWithParam<levels_case> {};

TEST_P(levels_test, decisions_follow_the_bits_one_cell_per_call)
{
    const levels_case &c = GetParam();
    const bytes sent = {0xAA, 0x66, 0x00, 0xFF, 0x5A, 0x01, 0x80, 0xA5, 0xFF, 0xFF};
    signal_shape shape;
    shape.high = wide(c.high);
    shape.low = wide(c.low);
    shape.first_high = false;
    memory_decoder m(tape_samples(bits_of(sent), shape));
    // As after the header search: the first sample of a cell has been read.
    next_sample(m.d);
    advance(m.d, 11);
    int high = 0;
    // The last byte gives the read-ahead of the final decisions.
    for (size_t n = 0; n + 1 < sent.size(); ++n)
        for (int bit = 7; bit >= 0; --bit) {
            const int want = sent[n] >> bit & 1;
            const int got = decide_bit(m.d, &high);
            if (n == 0 && bit == 7 && c.first_bit_may_differ) continue;
            ASSERT_EQ(got, want) << "byte " << n << " bit " << bit;
        }
}

INSTANTIATE_TEST_SUITE_P(window, levels_test, testing::ValuesIn(levels_cases),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
