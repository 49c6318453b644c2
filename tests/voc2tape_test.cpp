#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "voc2tape.h"
#include "voc_bytes.h"

namespace {

// Feeds a VOC file to the reader from a scratch file, as the run does:
// positioned past the 26-byte header. Messages are kept for the test.
class voc_input {
public:
    explicit voc_input(const bytes &voc, FILE *messages = nullptr)
    {
        const std::string name = dir_.file("in.voc");
        write_file(name, voc);
        file_ = std::fopen(name.c_str(), "rb");
        std::fseek(file_, 26, SEEK_SET);
        messages_ = messages ? messages : std::tmpfile();
        own_messages_ = messages == nullptr;
        voc2tape_start(file_, "in.voc", messages_, messages_);
    }
    ~voc_input()
    {
        std::fclose(file_);
        if (own_messages_) std::fclose(messages_);
    }
    voc_input(const voc_input &) = delete;
    voc_input &operator=(const voc_input &) = delete;

    std::string messages()
    {
        std::fflush(messages_);
        std::rewind(messages_);
        std::string text;
        for (int c; (c = std::fgetc(messages_)) != EOF;) text.push_back(static_cast<char>(c));
        return text;
    }

private:
    scratch_dir dir_;
    FILE *file_ = nullptr;
    FILE *messages_ = nullptr;
    bool own_messages_ = true;
};

bytes counting(size_t n, unsigned start = 0)
{
    bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>((start + i) % 256);
    return out;
}

std::vector<int> read_samples(size_t n)
{
    std::vector<int> out(n);
    for (int &s : out) s = voc_lesen();
    return out;
}

std::vector<int> as_ints(const bytes &b) { return std::vector<int>(b.begin(), b.end()); }

// ---- sample reader ---------------------------------------------------------

TEST(reader, hands_out_the_samples_of_every_block_then_128_for_ever)
{
    const bytes a = counting(16378), b = counting(16380, 7), c = counting(6, 99);
    voc_input in(voc_file({sound_block(a), continuation_block(b), continuation_block(c)}));
    bytes all = concat({a, b, c});
    EXPECT_EQ(read_samples(all.size()), as_ints(all));
    EXPECT_FALSE(voc_signal_ended());
    EXPECT_EQ(voc_lesen(), 128);  // reads the terminator
    EXPECT_TRUE(voc_signal_ended());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(voc_lesen(), 128);
    EXPECT_EQ(in.messages(), "End of VOC-file!\n");
}

struct length_case {
    const char *what;
    bytes first_block;
    size_t samples;  // in first_block
};

const length_case length_cases[] = {
    {"sound_data_of_length_7", sound_block(counting(5, 1)), 5},
    {"continuation_of_length_0x8000", continuation_block(counting(0x8000, 3)), 0x8000},
    {"continuation_of_length_0x10000", continuation_block(counting(0x10000, 5)), 0x10000},
};

class length_test : public testing::TestWithParam<length_case> {};

TEST_P(length_test, block_yields_exactly_its_samples_before_the_next_header)
{
    const length_case &c = GetParam();
    const bytes next = {0xEE, 0xDD};
    voc_input in(voc_file({c.first_block, continuation_block(next)}));
    const bytes want(c.first_block.end() - static_cast<long>(c.samples), c.first_block.end());
    EXPECT_EQ(read_samples(c.samples), as_ints(want));
    EXPECT_EQ(voc_lesen(), 0xEE);
    EXPECT_EQ(voc_lesen(), 0xDD);
    EXPECT_EQ(voc_lesen(), 128);
    EXPECT_EQ(in.messages(), "End of VOC-file!\n");
}

INSTANTIATE_TEST_SUITE_P(reader, length_test, testing::ValuesIn(length_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(reader, blocks_without_samples_hand_out_nothing)
{
    // A sound data block of length 2 (time constant and pack byte only), one
    // of length 1 and one of 0, and an empty continuation block.
    bytes short_one = {0x01, 0x01, 0x00, 0x00, 0xA6};
    bytes empty_one = {0x01, 0x00, 0x00, 0x00};
    voc_input in(voc_file({sound_block({}), short_one, empty_one, continuation_block({}),
                           continuation_block({0x42})}));
    EXPECT_EQ(voc_lesen(), 0x42);
    EXPECT_EQ(voc_lesen(), 128);
    EXPECT_TRUE(voc_signal_ended());
    EXPECT_EQ(in.messages(), "End of VOC-file!\n");
}

TEST(reader, other_time_constant_is_a_warning_per_sound_block)
{
    voc_input in(voc_file({sound_block({1, 2}, 0xA6), sound_block({3}, 0x9C),
                           continuation_block({4})}));
    EXPECT_EQ(read_samples(4), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(voc_lesen(), 128);
    EXPECT_EQ(in.messages(), "Wrong sample rate!\nWrong sample rate!\nEnd of VOC-file!\n");
}

TEST(reader, file_ending_inside_a_block_gives_minus_one_then_stops)
{
    // A continuation block that declares 100 samples but holds 10.
    bytes voc = concat({voc_file_header(), continuation_block(counting(100, 10))});
    voc.resize(26 + 4 + 10);
    EXPECT_EXIT(
        {
            voc_input in(voc, stderr);
            std::vector<int> got = read_samples(100);
            bool ok = true;
            for (int i = 0; i < 10; ++i) ok = ok && got[i] == 10 + i;
            for (int i = 10; i < 100; ++i) ok = ok && got[i] == -1;
            ok = ok && voc_file_ended() && !voc_signal_ended();
            std::fputs(ok ? "samples as expected\n" : "wrong samples\n", stderr);
            voc_lesen();
        },
        testing::ExitedWithCode(1), "samples as expected\nUnknown VOC-block 255!\n");
}

struct fatal_case {
    const char *what;
    bytes voc;
    const char *messages;
};

const fatal_case fatal_cases[] = {
    {"compressed", voc_file({sound_block({1}, 0xA5, 1)}), "^Data is compressed!\n$"},
    {"compressed_and_wrong_rate", voc_file({sound_block({1}, 0xA6, 1)}),
     "^Wrong sample rate!\nData is compressed!\n$"},
    {"silence_block", voc_file({{0x03, 0x03, 0x00, 0x00, 0x10, 0x00, 0xA5}}),
     "^Unknown VOC-block 3!\n$"},
    {"extended_block", voc_file({{0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}),
     "^Unknown VOC-block 8!\n$"},
    {"header_only", voc_file_header(), "^Unknown VOC-block 255!\n$"},
    {"shorter_than_a_header", bytes{'C', 'r'}, "^Unknown VOC-block 255!\n$"},
    {"no_terminator", concat({voc_file_header(), sound_block({})}),
     "^Unknown VOC-block 255!\n$"},
    {"ends_inside_sound_block_header", concat({voc_file_header(), bytes{0x01, 0x10, 0x00, 0x00}}),
     "^Wrong sample rate!\nData is compressed!\n$"},
};

class fatal_test : public testing::TestWithParam<fatal_case> {};

TEST_P(fatal_test, message_and_status_1)
{
    const fatal_case &c = GetParam();
    EXPECT_EXIT(
        {
            voc_input in(c.voc, stderr);
            for (;;) voc_lesen();
        },
        testing::ExitedWithCode(1), c.messages);
}

INSTANTIATE_TEST_SUITE_P(reader, fatal_test, testing::ValuesIn(fatal_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// ---- half-wave classifier ---------------------------------------------------

// Samples in runs of (sample, count).
bytes runs(std::initializer_list<std::pair<int, int>> list)
{
    bytes out;
    for (auto [sample, count] : list)
        out.insert(out.end(), static_cast<size_t>(count), static_cast<unsigned char>(sample));
    return out;
}

struct halfwave_case {
    const char *what;
    bytes samples;
    std::vector<int> results;  // of successive wav_lesen calls
};

const halfwave_case halfwave_cases[] = {
    // The first call counts up to and including the first high sample.
    {"first_sample_high", runs({{200, 1}, {0, 3}}), {0}},
    {"first_call_counts_from_level_0", runs({{0, 9}, {255, 1}, {0, 1}}), {1, 0}},
    // 136 is high, 121 low; 122 and 135 keep the level in force.
    {"hysteresis_band", runs({{136, 1}, {135, 3}, {122, 1}, {121, 1}, {122, 1}, {135, 1}, {136, 1}}),
     {0, 0, 0}},
    {"band_never_ends_a_halfwave",
     runs({{200, 1}, {128, 2}, {200, 1}, {128, 3}, {0, 1}, {255, 1}}), {0, 1, 0}},
    // Each call measures the half-wave that began with the previous call's
    // last sample. Long from 6 samples up.
    {"five_short_six_long", runs({{255, 1}, {0, 5}, {255, 6}, {0, 1}}), {0, 0, 0, 1}},
    {"very_long_silence_is_long", runs({{255, 1}, {128, 30000}, {0, 1}}), {0, 1}},
};

class halfwave_test : public testing::TestWithParam<halfwave_case> {};

TEST_P(halfwave_test, lengths)
{
    const halfwave_case &c = GetParam();
    voc_input in(voc_file({sound_block(c.samples), continuation_block({0x80})}));
    std::vector<int> got;
    for (size_t i = 0; i < c.results.size(); ++i) got.push_back(wav_lesen());
    EXPECT_EQ(got, c.results);
}

INSTANTIATE_TEST_SUITE_P(classifier, halfwave_test, testing::ValuesIn(halfwave_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(classifier, read_bit_pairs_short_halfwaves)
{
    // After the first (one-sample) call: long; short short; short long; long.
    voc_input in(voc_file({sound_block(
        runs({{255, 8}, {0, 4}, {255, 4}, {0, 4}, {255, 8}, {0, 8}, {255, 1}}))}));
    EXPECT_EQ(wav_lesen(), 0);
    EXPECT_EQ(read_bit(), 0);
    EXPECT_EQ(read_bit(), 1);
    EXPECT_EQ(read_bit(), 1);
    EXPECT_EQ(read_bit(), 0);
}

TEST(classifier, after_the_end_halfwaves_are_short_and_bits_1)
{
    voc_input in(voc_file({sound_block(runs({{255, 3}}))}));
    EXPECT_EQ(wav_lesen(), 0);  // the first high sample
    EXPECT_EQ(wav_lesen(), 0);  // 2 samples and the terminator's 128: 3, short
    EXPECT_TRUE(voc_signal_ended());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(wav_lesen(), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(read_bit(), 1);
}

TEST(classifier, missing_samples_count_as_high)
{
    bytes voc = concat({voc_file_header(), continuation_block(runs({{0, 2}, {0, 20}}))});
    voc.resize(26 + 4 + 2);  // two low samples, then -1 (as 255)
    voc_input in(voc);
    EXPECT_EQ(wav_lesen(), 0);  // 0, 0, then -1 is high: 3 samples
    EXPECT_TRUE(voc_file_ended());
}

// ---- sample window and decision -------------------------------------------------

// New samples that the window reads after a decision are marked with this
// window value, so the number of marked entries is the shift (grenze).
const int marker = 50;

int decide(const std::vector<int> &window, int *high)
{
    window_load(window.data());
    return entscheidung(high);
}

int shift_after_decision()
{
    int n = 0;
    for (int i = 0; i < 12; ++i) n += window_entry(i) == marker;
    return n;
}

std::vector<int> fill(std::initializer_list<std::pair<int, int>> list)
{
    std::vector<int> out;
    for (auto [value, count] : list) out.insert(out.end(), static_cast<size_t>(count), value);
    return out;
}

struct decision_case {
    const char *what;
    std::vector<int> window;
    int high_in;
    int result, high_out, grenze;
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
    {"crossing_away_from_next_level_ignored", {1, 1, 1, 1, 100, -100, -100, -100, -100, -100,
                                               -100, -100},
     0, 0, 1, 8},
    // Noise of one step on the levels no longer pulls the window off.
    {"one_step_noise", {127, 126, 127, 126, -128, -127, -128, -127, 126, 127, 127, 126}, 1, 1, 1, 8},
    {"one_step_noise_low", {-127, -128, -127, -128, -128, -127, -127, -128, 126, 127, 126, 127}, 0,
     0, 1, 8},
};

class decision_test : public testing::TestWithParam<decision_case> {};

TEST_P(decision_test, bit_level_and_shift)
{
    const decision_case &c = GetParam();
    voc_input in(voc_file({sound_block(bytes(16, 128 + marker))}));
    int high = c.high_in;
    EXPECT_EQ(decide(c.window, &high), c.result);
    EXPECT_EQ(high, c.high_out);
    EXPECT_EQ(shift_after_decision(), c.grenze);
    // The old entries from grenze on now start the window.
    for (int i = 0; i < 12 - c.grenze; ++i) EXPECT_EQ(window_entry(i), c.window[c.grenze + i]);
}

INSTANTIATE_TEST_SUITE_P(decision, decision_test, testing::ValuesIn(decision_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(window, refill_by_0_and_by_12)
{
    voc_input in(voc_file({sound_block(counting(12, 1))}));
    const std::vector<int> w = fill({{5, 12}});
    window_load(w.data());
    refill_buffer(0);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(window_entry(i), 5);
    refill_buffer(12);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(window_entry(i), 1 + i - 128);
}

TEST(window, missing_sample_enters_as_minus_129)
{
    bytes voc = concat({voc_file_header(), continuation_block(counting(4))});
    voc.resize(26 + 4 + 1);
    voc_input in(voc);
    refill_buffer(2);
    EXPECT_EQ(window_entry(10), -128);
    EXPECT_EQ(window_entry(11), -129);
}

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
    voc_input in(voc_file({sound_block(signal_of(sent, c.low, c.high))}));
    // As after the header search: the first sample of a cell has been read.
    voc_lesen();
    refill_buffer(11);
    int high = 0;
    // The last byte gives the read-ahead of the final decisions.
    for (size_t n = 0; n + 1 < sent.size(); ++n)
        for (int bit = 7; bit >= 0; --bit) {
            const int want = sent[n] >> bit & 1;
            const int got = entscheidung(&high);
            if (n == 0 && bit == 7 && c.first_bit_may_differ) continue;
            ASSERT_EQ(got, want) << "byte " << n << " bit " << bit;
        }
}

INSTANTIATE_TEST_SUITE_P(window, levels_test, testing::ValuesIn(levels_cases),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
