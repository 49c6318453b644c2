// The speed of a recording, measured on its first tape header, and the
// test of whether a signal looks like tape at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speed.h"
#include "test_signal.h"

namespace {

// The speed measured on a header: a tape's bits as a square wave whose cells
// last 8 / speed samples, sampled at the middle of each sample.
struct speed_case {
    const char *what;
    double speed;
    int header_cells;   // alternating bits, before random data
    int amplitude;
    int offset;
    int noise;          // the largest value of uniform noise added
    bool found;
};

const speed_case speed_cases[] = {
    {"nominal", 1.0, 2040, 20000, 0, 0, true},
    {"slowest_measured", 0.55, 2040, 20000, 0, 0, true},
    {"a_quarter_slow", 0.75, 2040, 20000, 0, 0, true},
    {"three_percent_slow", 0.97, 2040, 20000, 0, 0, true},
    {"twelve_percent_fast", 1.12, 2040, 20000, 0, 0, true},
    {"a_fifth_fast", 1.2, 2040, 20000, 0, 0, true},
    {"fastest_measured", 1.8, 2040, 20000, 0, 0, true},
    {"quiet_off_centre_and_noisy", 1.15, 2040, 300, 2000, 120, true},
    {"no_header_only_data", 1.0, 0, 20000, 0, 0, false},
    {"header_too_short", 1.0, 100, 20000, 0, 0, false},
    {"noise_alone", 1.0, 0, 0, 0, 8000, false},
};

// The header's alternating bits, then random data, 500 samples of silence
// on either side.
std::vector<sample_t> recording(const speed_case &c)
{
    signal_shape shape;
    shape.cell = 8 / c.speed;
    shape.high = c.amplitude + c.offset;
    shape.low = -c.amplitude + c.offset;
    shape.silence = c.offset;
    shape.before = shape.after = 500;
    shape.noise = c.noise;
    return tape_samples(joined(header_bits(static_cast<size_t>(c.header_cells)), random_bits(3000, 12345)),
                        shape);
}

class speed_test : public testing::TestWithParam<speed_case> {};

TEST_P(speed_test, measured_on_the_header)
{
    const speed_case &c = GetParam();
    const std::vector<sample_t> signal = recording(c);
    const double got = header_speed(signal.data(), signal.size());
    if (c.found)
        EXPECT_NEAR(got, c.speed, 0.003 * c.speed);
    else
        EXPECT_EQ(got, 0);
}

INSTANTIATE_TEST_SUITE_P(speed, speed_test, testing::ValuesIn(speed_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// Whether a signal looks like tape: a tape signal does also when AC
// coupling has made its header unreadable; hiss and a step do not.
struct look_case {
    const char *what;
    std::vector<sample_t> (*signal)();
    bool tape;
};

std::vector<sample_t> hiss()
{
    std::vector<sample_t> out(coupling_signal(12000).size());
    unsigned seed = 7;
    for (sample_t &v : out) v = static_cast<sample_t>(static_cast<int>(next_random(seed) >> 1 & 0x3FFF) - 0x2000);
    return out;
}

const look_case look_cases[] = {
    {"coupled_2_poles_400_hz", [] { return high_pass(coupling_signal(12000), 2, 400); }, true},
    {"coupled_2_poles_600_hz", [] { return high_pass(coupling_signal(12000), 2, 600); }, true},
    {"coupled_1_pole_1200_hz", [] { return high_pass(coupling_signal(12000), 1, 1200); }, true},
    {"hiss", hiss, false},
    {"step_through_2_poles_400_hz",
     [] { return high_pass(std::vector<sample_t>(40000, 9000), 2, 400); }, false},
    {"step_through_1_pole_1200_hz",
     [] { return high_pass(std::vector<sample_t>(40000, 9000), 1, 1200); }, false},
};

class look_test : public testing::TestWithParam<look_case> {};

TEST_P(look_test, tape_like)
{
    const std::vector<sample_t> signal = GetParam().signal();
    EXPECT_EQ(tape_like(signal.data(), signal.size()), GetParam().tape);
}

INSTANTIATE_TEST_SUITE_P(speed, look_test, testing::ValuesIn(look_cases),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
