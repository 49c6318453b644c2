// The length of a cell measured again from the changes of level after a
// boundary (where the deck's speed stepped), on small clean signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "format.h"
#include "half_waves.h"
#include "test_signal.h"

namespace {

const std::vector<int> MIXED = {0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0};

struct wave_case {
    const char *what;
    std::vector<int> bits;
    double cell;       // the signal's cells, in samples
    double clock;      // the length the clock had
    int boundary;      // the cell at whose start the measure begins
    double at_offset;  // (where the edge was found, against that boundary)
    int measured;      // 1: a length is measured, 0: none is, -1: may be (then the right one)
    int noise;         // the largest value of uniform noise added
    double high_pass = 0;  // a 2-pole high-pass at this many Hz (0: none)
};

const wave_case wave_cases[] = {
    // A step down of a fifth of the cell's length and one up: each fits.
    {"cells_a_fifth_shorter", MIXED, 8, 10, 4, 0, true, 0},
    {"cells_a_fifth_longer", MIXED, 10, 8, 4, 0, true, 0},
    {"cells_a_quarter_shorter_at_six_samples", MIXED, 6, 8, 4, 0, true, 0},
    // (The edge found a little off its boundary changes nothing.)
    {"edge_found_half_a_sample_off", MIXED, 7.3, 9, 3, 0.5, true, 0},
    // Where every interval is alike, the clock's length tells halves from
    // wholes: a header's alternating bits, all zeros, all ones.
    {"alternating_bits", header_bits(24), 7, 8, 4, 0, true, 0},
    {"all_zeros", std::vector<int>(24, 0), 7, 8, 4, 0, true, 0},
    {"all_ones", std::vector<int>(24, 1), 9.2, 8, 4, 0, true, 0},
    // Light noise moves the changes little.
    {"light_noise", MIXED, 8, 10, 4, 0, true, 1500},
    // The sag of AC coupling (a 2-pole high-pass at 400 Hz) moves the
    // crossings of the middle: a length measured is the right one, or none.
    {"sagging_through_a_high_pass", MIXED, 8, 8, 4, 0, -1, 0, 400},
    {"zeros_sagging_through_a_high_pass", std::vector<int>(24, 0), 8, 8, 4, 0, -1, 0, 400},
    {"cells_a_fifth_shorter_sagging", MIXED, 8, 10, 4, 0, -1, 0, 400},
    // Cells half the clock's length, or twice it, are no step it may follow.
    {"cells_half_the_clock", MIXED, 8, 16, 4, 0, false, 0},
    {"cells_twice_the_clock", MIXED, 16, 8, 4, 0, false, 0},
    // Begun at the middle of a cell of a 1, not at a boundary: a 0's whole
    // cell after it would begin half a cell off.
    {"begun_at_a_middle", MIXED, 8, 8, 1, 4, false, 0},
};

class half_waves_test : public testing::TestWithParam<wave_case> {};

TEST_P(half_waves_test, length_of_a_cell)
{
    const wave_case &c = GetParam();
    signal_shape shape;
    shape.cell = c.cell;
    shape.before = shape.after = 100;
    shape.noise = c.noise;
    std::vector<int> bits = c.bits;
    while (bits.size() < 40) bits.push_back(bits[bits.size() % c.bits.size()]);
    shape.high = 8000;
    shape.low = -8000;
    std::vector<sample_t> signal = tape_samples(bits, shape);
    // (Two poles: two 1-pole high-passes in a row.)
    for (int pole = 0; pole < 2 && c.high_pass > 0; ++pole) {
        const double a = 1 / (1 + 2 * 3.141592653589793 * c.high_pass / TAPE_RATE);
        double y = 0, last = 0;
        for (sample_t &v : signal) {
            y = a * (y + v - last);
            last = v;
            v = static_cast<sample_t>(std::max(-32768L, std::min(32767L, std::lround(y))));
        }
    }
    memory_feed feed(signal.data(), signal.size());
    sample_line line;
    line_start(line, feed);
    const double at = 100 + c.boundary * c.cell + c.at_offset;
    ASSERT_TRUE(line_reach(line, static_cast<long long>(at) + 200));
    const long long u = static_cast<long long>(at);
    const double sign = line_sample(line, u + 1) > line_sample(line, u - 2) ? 1 : -1;
    double length = 0;
    const bool measured = measured_period(line, at, sign, c.clock, &length);
    if (c.measured >= 0) {
        EXPECT_EQ(measured, c.measured == 1);
    }
    if (measured) {
        // (Two levels held sample by sample tell each change to the sample.)
        EXPECT_NEAR(length, c.cell, 0.25);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, half_waves_test, testing::ValuesIn(wave_cases),
                         [](const testing::TestParamInfo<wave_case> &i) { return std::string(i.param.what); });

// The half-wave after a boundary: a whole cell before a 0, half of one
// before a 1 (to the sample, on two levels held sample by sample); 0 where
// the level does not change that way.
TEST(first_half_wave, whole_or_half_a_cell)
{
    signal_shape shape;
    shape.cell = 9;
    shape.before = shape.after = 100;
    const std::vector<sample_t> signal = tape_samples(MIXED, shape);
    memory_feed feed(signal.data(), signal.size());
    sample_line line;
    line_start(line, feed);
    ASSERT_TRUE(line_reach(line, static_cast<long long>(signal.size()) - 1));
    for (size_t k = 1; k + 2 < MIXED.size(); ++k) {
        const double at = 100 + static_cast<double>(k) * shape.cell;
        const long long u = static_cast<long long>(at);
        const double sign = line_sample(line, u + 1) > line_sample(line, u - 2) ? 1 : -1;
        EXPECT_NEAR(first_half_wave(line, at, sign, 9), MIXED[k] ? 4.5 : 9, 0.51) << "cell " << k;
        // (The other direction: no change of that way begins there.)
        EXPECT_EQ(first_half_wave(line, at, -sign, 9), 0) << "cell " << k;
    }
}

}  // namespace
