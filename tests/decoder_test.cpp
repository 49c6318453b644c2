// The half-wave classifier, the sample window and the bit decision, fed
// from a signal held in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "decoder.h"
#include "restore.h"
#include "speed.h"
#include "voc_bytes.h"

namespace {

// An 8-bit sample as the decoder sees it.
sample_t wide(int sample) { return static_cast<sample_t>((sample - 128) * 256); }

// A decoder over 8-bit samples.
class memory_decoder {
public:
    explicit memory_decoder(const bytes &samples)
    {
        std::vector<sample_t> signal;
        for (unsigned char s : samples) signal.push_back(wide(s));
        mono_start_memory(mono_, signal);
        decoder_start(d, &mono_, nullptr);
    }
    decoder d;

private:
    mono_source mono_;
};

// Samples in runs of (sample, count).
bytes runs(std::initializer_list<std::pair<int, int>> list)
{
    bytes out;
    for (auto [sample, count] : list)
        out.insert(out.end(), static_cast<size_t>(count), static_cast<unsigned char>(sample));
    return out;
}

// ---- half-wave classifier ---------------------------------------------------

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

// ---- sample window and decision -------------------------------------------------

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

// The signal of a byte sequence, bit cells of 8 samples from level 0,
// with the two levels given as samples.
bytes signal_of(const bytes &sent, unsigned char low, unsigned char high)
{
    bytes out;
    bool level = false;
    for (unsigned char value : sent)
        for (int bit = 7; bit >= 0; --bit) {
            out.insert(out.end(), 4, level ? high : low);
            if (value >> bit & 1) level = !level;
            out.insert(out.end(), 4, level ? high : low);
            level = !level;
        }
    return out;
}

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
    memory_decoder m(signal_of(sent, c.low, c.high));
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

std::vector<sample_t> recording(const speed_case &c)
{
    // The bits: the header's alternating ones and zeros, then random data.
    std::vector<int> bits;
    for (int i = 0; i < c.header_cells; ++i) bits.push_back(i % 2 == 0);
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    for (int i = 0; i < 3000; ++i) bits.push_back(static_cast<int>(next() & 1));
    // Levels change at the start of every cell and in the middle of a 1.
    std::vector<double> changes;
    const double cell = 8 / c.speed;
    for (size_t i = 0; i < bits.size(); ++i) {
        changes.push_back(500 + cell * static_cast<double>(i));
        if (bits[i]) changes.push_back(500 + cell * (static_cast<double>(i) + 0.5));
    }
    const size_t n = static_cast<size_t>(changes.back()) + 500;
    std::vector<sample_t> out(n);
    size_t k = 0;
    int level = -1;
    for (size_t i = 0; i < n; ++i) {
        while (k < changes.size() && changes[k] <= static_cast<double>(i) + 0.5) {
            level = -level;
            ++k;
        }
        const int noise = c.noise ? static_cast<int>(next() % (2u * static_cast<unsigned>(c.noise) + 1)) - c.noise : 0;
        const bool sounding = k > 0 && k < changes.size();
        out[i] = static_cast<sample_t>((sounding ? level * c.amplitude : 0) + c.offset + noise);
    }
    return out;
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

// AC coupling: the tape signal through the high-passes of decks and sound
// cards, and the restoration that undoes them.
std::vector<sample_t> tape_signal(int amplitude)
{
    std::vector<sample_t> out;
    unsigned seed = 99;
    int level = -1;
    // Silence, a header of 2040 alternating bits, random data, silence.
    out.insert(out.end(), 2000, 0);
    for (int i = 0; i < 2040 + 4000; ++i) {
        const bool one = i < 2040 ? i % 2 == 0 : ((seed = seed * 1103515245u + 12345u) >> 16 & 1);
        level = -level;
        out.insert(out.end(), 4, static_cast<sample_t>(level * amplitude));
        if (one) level = -level;
        out.insert(out.end(), 4, static_cast<sample_t>(level * amplitude));
    }
    out.insert(out.end(), 2000, 0);
    return out;
}

// The high-pass itself, as a deck has it: 2-pole Butterworth or 1-pole.
std::vector<sample_t> high_pass(const std::vector<sample_t> &x, int poles, double hz)
{
    const double w = 2 * 3.14159265358979323846 * hz / TAPE_RATE;
    double b0, b1, b2 = 0, a1, a2 = 0;
    if (poles == 2) {
        const double alpha = std::sin(w) / (2 * std::sqrt(0.5)), a0 = 1 + alpha;
        b0 = (1 + std::cos(w)) / 2 / a0;
        b1 = -(1 + std::cos(w)) / a0;
        b2 = b0;
        a1 = -2 * std::cos(w) / a0;
        a2 = (1 - alpha) / a0;
    } else {
        const double p = std::exp(-w);
        b0 = (1 + p) / 2;
        b1 = -b0;
        a1 = -p;
    }
    std::vector<sample_t> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double v = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = v;
        y[i] = static_cast<sample_t>(std::lrint(v));
    }
    return y;
}

struct coupling_case {
    const char *what;
    int poles;
    double hz;
};

const coupling_case coupling_cases[] = {
    {"two_poles_400_hz", 2, 400},
    {"two_poles_600_hz", 2, 600},
    {"one_pole_1200_hz", 1, 1200},
};

class coupling_test : public testing::TestWithParam<coupling_case> {};

TEST_P(coupling_test, restoration_brings_the_flat_levels_back)
{
    const coupling_case &c = GetParam();
    const std::vector<sample_t> clean = tape_signal(12000);
    std::vector<sample_t> signal = high_pass(clean, c.poles, c.hz);
    restorer r;
    restore_filter f;
    f.poles = c.poles;
    f.hz = c.hz;
    restore_start(r, f);
    restore_run(r, signal.data(), signal.size());
    // Every sample away from an edge clearly on its level's side of the
    // centre again (at least a quarter of the level), as many of the coupled
    // signal's were not (its long half-waves sag to the centre or past it).
    const std::vector<sample_t> coupled = high_pass(clean, c.poles, c.hz);
    auto sagged = [](double v, double level) { return v * (level > 0 ? 1 : -1) < std::fabs(level) / 4; };
    int restored_sagged = 0, coupled_sagged = 0;
    for (size_t i = 2000; i < clean.size() - 2000; ++i) {
        if (clean[i] == clean[i - 1] && clean[i] == clean[i + 1]) {
            restored_sagged += sagged(signal[i], clean[i] / 2.0);
            coupled_sagged += sagged(coupled[i], clean[i]);
        }
    }
    EXPECT_GT(coupled_sagged, 1000);
    EXPECT_EQ(restored_sagged, 0);
}

TEST_P(coupling_test, chosen_for_a_coupled_recording_only)
{
    const coupling_case &c = GetParam();
    const std::vector<sample_t> clean = tape_signal(12000);
    mono_source coupled;
    mono_start_memory(coupled, high_pass(clean, c.poles, c.hz));
    EXPECT_NE(choose_restoration(coupled).poles, 0);
    mono_source as_recorded;
    mono_start_memory(as_recorded, clean);
    EXPECT_EQ(choose_restoration(as_recorded).poles, 0);
}

TEST_P(coupling_test, coupled_signal_still_looks_like_tape_and_hiss_or_a_step_does_not)
{
    const coupling_case &c = GetParam();
    const std::vector<sample_t> coupled = high_pass(tape_signal(12000), c.poles, c.hz);
    EXPECT_TRUE(tape_like(coupled.data(), coupled.size()));
    std::vector<sample_t> hiss(coupled.size());
    unsigned seed = 7;
    for (sample_t &v : hiss) v = static_cast<sample_t>(static_cast<int>((seed = seed * 1103515245u + 12345u) >> 17 & 0x3FFF) - 0x2000);
    EXPECT_FALSE(tape_like(hiss.data(), hiss.size()));
    const std::vector<sample_t> step = high_pass(std::vector<sample_t>(40000, 9000), c.poles, c.hz);
    EXPECT_FALSE(tape_like(step.data(), step.size()));
}

INSTANTIATE_TEST_SUITE_P(restore, coupling_test, testing::ValuesIn(coupling_cases),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
