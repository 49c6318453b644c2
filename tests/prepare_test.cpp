// The choices before decoding, on recordings held in memory: the speed and
// reading again at the nominal speed, the channels, and undoing AC coupling.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "memory_recording.h"
#include "prepare.h"
#include "test_libraries.h"
#include "test_signal.h"

namespace {

std::vector<sample_t> program_at(double speed, int amplitude)
{
    std::vector<unsigned char> tape(500);
    unsigned seed = 5;
    for (unsigned char &b : tape) b = static_cast<unsigned char>(next_random(seed));
    signal_shape shape;
    shape.cell = 8 / speed;
    shape.high = amplitude;
    shape.low = -amplitude;
    shape.before = shape.after = 3000;
    return tape_samples(program_bits(tape), shape);
}

struct speed_case {
    const char *what;
    double speed;
    bool undone;  // read again at the nominal speed
};

const speed_case speed_cases[] = {
    {"nominal", 1.0, false},
    {"two_percent_fast_is_followed", 1.02, false},
#if TAPE_SOUND_LIBS
    {"ten_percent_fast", 1.1, true},
    {"a_fifth_slow", 0.8, true},
#endif
};

class speed_choice_test : public testing::TestWithParam<speed_case> {};

TEST_P(speed_choice_test, measured_and_undone_beyond_3_percent)
{
    const speed_case &c = GetParam();
    memory_recording recording(program_at(c.speed, 12000), 1, TAPE_RATE, test_libraries());
    mono_source mono;
    prepare_room room;
    const preparation p = prepare(recording.source(), mono, room);
    EXPECT_NEAR(p.speed, c.speed, 0.003 * c.speed);
    EXPECT_EQ(p.stretch, c.undone ? p.speed : 1);
    EXPECT_EQ(p.channels, 1);
    EXPECT_EQ(p.restoration.poles, 0);
    // Read again, the signal is as long as at the nominal speed.
    if (c.undone) {
        std::vector<sample_t> signal(400000);
        const size_t n = mono_read(mono, signal.data(), signal.size());
        EXPECT_NEAR(static_cast<double>(n), static_cast<double>(program_at(c.speed, 1).size()) * c.speed,
                    20);
    }
}

INSTANTIATE_TEST_SUITE_P(prepare, speed_choice_test, testing::ValuesIn(speed_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(prepare, stereo_decodes_the_channel_chosen)
{
    const std::vector<sample_t> right = program_at(1, 9000);
    memory_recording recording(
        memory_recording::interleaved({std::vector<sample_t>(right.size(), 0), right}), 2);
    mono_source mono;
    prepare_room room;
    const preparation p = prepare(recording.source(), mono, room);
    EXPECT_EQ(p.channels, 2);
    EXPECT_EQ(mix_name(p.mix, 2, TAPE_RATE), "right");
    EXPECT_NEAR(p.speed, 1, 0.003);
    std::vector<sample_t> signal(200000);
    const size_t n = mono_read(mono, signal.data(), signal.size());
    ASSERT_EQ(n, right.size());
    EXPECT_TRUE(std::equal(right.begin(), right.end(), signal.begin()));
}

// The edges of a cell are deaf to the sag of AC coupling as decks and sound
// cards have it: such a recording reads as it is, and no inverse is put on
// it. Only a 1-pole coupling so strong that each level sags to a few
// percent within a cell (where an edge's size depends on the levels before
// it) is undone, at about its own corner.
struct coupling_choice {
    coupling_case coupling;
    int undone_poles;  // of the inverse chosen (0: none)
};

const coupling_choice coupling_choices[] = {
    {coupling_cases[0], 0},
    {coupling_cases[1], 0},
    {coupling_cases[2], 1},
    {{"one_pole_300_hz", 1, 300}, 0},
    {{"two_poles_1200_hz", 2, 1200}, 0},
};

class restoration_choice_test : public testing::TestWithParam<coupling_choice> {};

TEST_P(restoration_choice_test, coupled_recording_whose_header_reads_well)
{
    const coupling_case &c = GetParam().coupling;
    prepare_room room;
    mono_source mono;
    memory_recording coupled(high_pass(coupling_signal(12000), c.poles, c.hz));
    mono_start(mono, coupled.source());
    const restore_filter f = choose_restoration(mono, room);
    EXPECT_EQ(f.poles, GetParam().undone_poles);
    if (f.poles) {
        EXPECT_FALSE(f.hum);
        EXPECT_NEAR(f.hz, c.hz, c.hz / 4);
    }
}

INSTANTIATE_TEST_SUITE_P(prepare, restoration_choice_test, testing::ValuesIn(coupling_choices),
                         [](const auto &info) { return std::string(info.param.coupling.what); });

// Two channels a little apart in time, summed (a head's azimuth, mixed to
// mono): each level reaches its height a few samples after its edge, which
// is no sag of a coupling, and nothing is undone.
TEST(prepare, channels_apart_in_time_summed_are_no_coupling)
{
    const std::vector<sample_t> clean = coupling_signal(12000);
    std::vector<sample_t> summed(clean.size());
    for (size_t i = 0; i < clean.size(); ++i) summed[i] = static_cast<sample_t>((clean[i] + clean[i < 3 ? 0 : i - 3]) / 2);
    prepare_room room;
    mono_source mono;
    memory_recording recording(summed);
    mono_start(mono, recording.source());
    EXPECT_EQ(choose_restoration(mono, room).poles, 0);
}

// A coupling so strong that the header reads poorly (2 poles at 2 kHz, on a
// recording 2 % fast) is undone; the recording as it was is left alone.
TEST(prepare, coupling_that_spoils_the_header_is_undone)
{
    signal_shape shape;
    shape.high = 12000;
    shape.low = -12000;
    shape.cell = 8 / 1.02;
    shape.before = shape.after = 2000;
    const std::vector<sample_t> clean = tape_samples(joined(header_bits(2040), random_bits(4000, 99)), shape);
    prepare_room room;
    mono_source mono;
    memory_recording coupled(high_pass(clean, 2, 2000));
    mono_start(mono, coupled.source());
    EXPECT_NE(choose_restoration(mono, room).poles, 0);
    memory_recording as_recorded(clean);
    mono_start(mono, as_recorded.source());
    EXPECT_EQ(choose_restoration(mono, room).poles, 0);
}

// Hum and its harmonics far louder than the tape (the tape 6 dB below
// 50, 100 and 150 Hz, as a grounding fault gives it): the hum's high-pass
// is chosen; the clean recording is left alone.
TEST(prepare, hum_far_louder_than_the_tape_is_taken_out)
{
    signal_shape shape;
    shape.high = 4000;
    shape.low = -4000;
    shape.before = shape.after = 2000;
    const std::vector<sample_t> clean = tape_samples(joined(header_bits(2040), random_bits(4000, 98)), shape);
    std::vector<sample_t> hummed(clean.size());
    const double pi = 3.141592653589793;
    for (size_t i = 0; i < clean.size(); ++i) {
        const double t = static_cast<double>(i) / TAPE_RATE;
        const double hum = 8000 * (std::sin(2 * pi * 50 * t) + 0.5 * std::sin(2 * pi * 100 * t + 1) +
                                   0.33 * std::sin(2 * pi * 150 * t + 2));
        hummed[i] = static_cast<sample_t>(clean[i] + hum);
    }
    prepare_room room;
    mono_source mono;
    memory_recording with_hum(hummed);
    mono_start(mono, with_hum.source());
    EXPECT_TRUE(choose_restoration(mono, room).hum);
    memory_recording as_recorded(clean);
    mono_start(mono, as_recorded.source());
    EXPECT_EQ(choose_restoration(mono, room).poles, 0);
}

// Hum 20 dB above the tape, a little off the mains' frequency (a deck
// running fast, or mains off its nominal): its tones are fitted out, at the
// frequency the recording holds, and the tape comes back with them gone.
TEST(prepare, hum_far_above_the_tape_is_fitted_out_at_its_own_frequency)
{
    signal_shape shape;
    shape.high = 1500;
    shape.low = -1500;
    shape.before = shape.after = 2000;
    const std::vector<sample_t> clean = tape_samples(joined(header_bits(2040), random_bits(4000, 97)), shape);
    const double pi = 3.141592653589793;
    for (double hz : {50.4, 59.7}) {
        std::vector<sample_t> hummed(clean.size());
        for (size_t i = 0; i < clean.size(); ++i) {
            const double t = static_cast<double>(i) / TAPE_RATE;
            const double hum = 15000 * (std::sin(2 * pi * hz * t) + 0.5 * std::sin(2 * pi * 2 * hz * t + 1) +
                                        0.33 * std::sin(2 * pi * 3 * hz * t + 2));
            hummed[i] = static_cast<sample_t>(clean[i] + hum);
        }
        prepare_room room;
        mono_source mono;
        memory_recording with_hum(hummed);
        mono_start(mono, with_hum.source());
        const restore_filter f = choose_restoration(mono, room);
        EXPECT_TRUE(f.hum && f.fit) << hz;
        EXPECT_NEAR(f.hz, hz, 0.05);
        // After the fit has settled, the tape within a few units of what it was.
        restorer r;
        restore_start(r, f);
        restore_run(r, hummed.data(), hummed.size());
        double worst = 0;
        for (size_t i = static_cast<size_t>(TAPE_RATE); i < hummed.size(); ++i)
            worst = std::max(worst, std::fabs(static_cast<double>(hummed[i]) - clean[i]));
        EXPECT_LT(worst, 150) << hz;
    }
}

}  // namespace
