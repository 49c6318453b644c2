// The decoder's small blocks on tiny signals, each alone: the cell clock,
// the edge judge and the header search (the whole decoder is decode_test's).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bit_committer.h"
#include "cell_clock.h"
#include "edge_judge.h"
#include "header_search.h"
#include "program_end.h"
#include "sample_line.h"
#include "test_signal.h"

namespace {

const std::vector<int> SOME_BITS = {1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 1, 0, 1};

// The bits the clock decides on `signal` from its first boundary (at
// `boundary`, cells of `period`), at most `most`.
std::vector<int> clocked_bits(const std::vector<sample_t> &signal, double boundary, double period, size_t most,
                              cell_clock *out_clock = nullptr)
{
    memory_feed feed(signal.data(), signal.size());
    sample_line line;
    line_start(line, feed);
    cell_clock clock;
    clock_start(clock, line, boundary, period);
    std::vector<int> bits;
    cell c;
    while (bits.size() < most && decide_cell(clock, line, c)) bits.push_back(c.bit);
    if (out_clock) *out_clock = clock;
    return bits;
}

struct clock_case {
    const char *name;
    double cell;          // of the signal
    int high, low;
    bool first_high;
    int noise;
    double start_period;  // the clock's at the start
};

// The bits come out whatever the polarity, the offset, a little noise, or a
// deck a few percent off (which the clock's period follows).
const clock_case CLOCK_CASES[] = {
    {"exact", 8, 20000, -20000, true, 0, 8},
    {"inverted", 8, 20000, -20000, false, 0, 8},
    {"offset_and_quiet", 8, 3000, 1000, true, 0, 8},
    {"noisy", 8, 8000, -8000, true, 2000, 8},
    {"four_percent_slow", 8.32, 20000, -20000, true, 0, 8},
    {"five_percent_fast_clock_told", 7.6, 20000, -20000, true, 300, 7.6},
};

class cell_clock_cases : public testing::TestWithParam<clock_case> {};

TEST_P(cell_clock_cases, decides_the_bits_of_a_short_signal)
{
    const clock_case &k = GetParam();
    signal_shape shape;
    shape.cell = k.cell;
    shape.high = k.high;
    shape.low = k.low;
    shape.first_high = k.first_high;
    shape.noise = k.noise;
    shape.after = 40;
    shape.silence = (k.high + k.low) / 2;
    // A few alternating cells first, as a header gives the clock.
    const std::vector<int> sent = joined(header_bits(64), joined(SOME_BITS, SOME_BITS));
    cell_clock clock;
    const std::vector<int> got = clocked_bits(tape_samples(sent, shape), 0, k.start_period, sent.size(), &clock);
    EXPECT_EQ(got, sent);
    EXPECT_NEAR(clock.period, k.cell, 0.1);
    EXPECT_EQ(clock.half_cell_shifts, 0);
}

INSTANTIATE_TEST_SUITE_P(cases, cell_clock_cases, testing::ValuesIn(CLOCK_CASES),
                         [](const testing::TestParamInfo<clock_case> &i) { return std::string(i.param.name); });

// A clock started on the middles of the cells (half a cell late, where the
// header's edges look just like boundaries') finds the boundaries again once
// the data show the difference.
TEST(cell_clock, a_clock_half_a_cell_off_is_put_back)
{
    signal_shape shape;
    shape.after = 40;
    const std::vector<int> data = random_bits(400, 7);
    const std::vector<int> sent = joined(header_bits(64), data);
    cell_clock clock;
    const std::vector<int> got = clocked_bits(tape_samples(sent, shape), 4, 8, sent.size(), &clock);
    EXPECT_EQ(clock.half_cell_shifts, 1);
    // Bits 200 to 300 are the data's again, give or take the bit that the
    // half cell cost.
    ASSERT_GE(got.size(), 320u);
    bool again = false;
    for (int offset = -1; offset <= 1; ++offset)
        again = again || std::equal(got.begin() + 200, got.begin() + 300, sent.begin() + 200 + offset);
    EXPECT_TRUE(again);
}

// On a clean signal of two exact values, the cells decided in a row sample by
// sample are the cells that decide_cell decides one by one.
TEST(cell_clock, exact_cells_in_a_row_are_the_cells_one_by_one)
{
    signal_shape shape;
    shape.after = 40;
    const std::vector<int> data = random_bits(300, 3);
    const std::vector<sample_t> signal = tape_samples(joined(header_bits(64), data), shape);
    memory_feed feed(signal.data(), signal.size());
    sample_line line;
    line_start(line, feed);
    cell_clock clock;
    clock_start(clock, line, 0, 8);
    cell c;
    for (int k = 0; k < 64; ++k) ASSERT_TRUE(decide_cell(clock, line, c));
    ASSERT_TRUE(clock.exact);
    unsigned char bits[512];
    const size_t n = decide_exact_cells(clock, line, bits, sizeof bits);
    ASSERT_GE(n, 290u);
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(bits[k], data[k]) << "cell " << k;
}

// A clock that meets the end of the signal, or cells far outside a tape's
// lengths, stops.
TEST(cell_clock, stops_at_the_end_and_outside_the_lengths_of_cells)
{
    signal_shape shape;
    const std::vector<int> sent = header_bits(32);
    EXPECT_LE(clocked_bits(tape_samples(sent, shape), 0, 8, 1000).size(), sent.size());
    EXPECT_TRUE(clocked_bits(tape_samples(sent, shape), 0, LONGEST_CELL + 1, 10).empty());
    EXPECT_TRUE(clocked_bits(tape_samples(sent, shape), 0, SHORTEST_CELL - 0.5, 10).empty());
}

// The chance that noise turned an edge's sign: the Gaussian tail (the
// Q-function) of the edge against the noise, as calibrated.
TEST(edge_judge, turned_chance_is_the_gaussian_tail)
{
    EXPECT_EQ(turned_chance(-1, 1), 0.5);
    EXPECT_EQ(turned_chance(0, 1), 0.5);
    EXPECT_EQ(turned_chance(100, 1), 0.0);
    const double z = NOISE_CALIBRATION * 1.0;
    EXPECT_DOUBLE_EQ(turned_chance(1, 1), 0.5 * std::erfc(z / std::sqrt(2.0)));
    EXPECT_GT(turned_chance(1, 1), turned_chance(2, 1));
    EXPECT_DOUBLE_EQ(turned_chance(3, 2), turned_chance(1.5, 1));
}

// The judge on a header of known edges and then data: edges like the
// header's hold no doubt, one far smaller (nearly turned) does, and one of
// the wrong sign is as likely turned as not.
struct judged {
    std::vector<double> chances;  // of the data edges
    double header_noise;
};

judged judge_edges(const std::vector<double> &data, int noise)
{
    unsigned seed = 11;
    edge_judge judge;
    judge_start(judge);
    // A header: edges of size 1000 for alternating bits, uniform noise on them.
    int bit = 1;
    double sign = 1;
    for (int k = 0; k < 600; ++k) {
        const double wobble = static_cast<int>(next_random(seed) % (2u * static_cast<unsigned>(noise) + 1)) - noise;
        judge_add(judge, sign * (1000 + wobble), bit, false);
        // A 1 keeps the next edge's direction, a 0 turns it.
        if (!bit) sign = -sign;
        bit = !bit;
    }
    judge_data_begin(judge);
    for (double e : data) judge_add(judge, sign * e, 1, false);
    std::vector<double> chances;
    judge_out(judge, true, chances);
    judged j;
    j.header_noise = judge.header_noise;
    const size_t from = static_cast<size_t>(judge.data_from);
    j.chances.assign(chances.begin() + static_cast<long>(from), chances.end());
    return j;
}

TEST(edge_judge, weighs_each_edge_against_the_noise_on_the_header)
{
    std::vector<double> data(40, 1000);
    data[10] = 400;   // small, but not so small that something else made it so
    data[20] = 30;    // nearly turned
    data[30] = -200;  // against the direction decided
    const judged noisy = judge_edges(data, 1000), clean = judge_edges(data, 300);
    ASSERT_EQ(noisy.chances.size(), data.size());
    EXPECT_GT(noisy.header_noise, clean.header_noise);
    for (size_t k = 0; k < data.size(); ++k) {
        if (k == 10) {
            EXPECT_GT(noisy.chances[k], 1e-8);
            // The same edge is less of a doubt where the header was cleaner.
            EXPECT_LT(clean.chances[k], noisy.chances[k] / 100);
        } else if (k == 20 || k == 30) {
            EXPECT_GE(noisy.chances[k], 0.1) << k;
            EXPECT_GE(clean.chances[k], 0.1) << k;
        } else {
            EXPECT_LT(noisy.chances[k], 1e-7) << k;
        }
    }
}

// Edges whose own samples habitually show more noise than their pattern's
// usual (after a long run of ones, through a high-pass) are no doubt once
// their wider class has shown it; the same noise on an edge of another class
// (a click) still is.
TEST(edge_judge, weighs_an_edge_against_the_usual_noise_of_its_wider_class)
{
    edge_judge judge;
    judge_start(judge);
    std::vector<int> bits;
    int bit = 1;
    for (int k = 0; k < 600; ++k, bit = !bit) bits.push_back(bit);  // the header
    unsigned seed = 5;
    for (int k = 0; k < 4000; ++k) bits.push_back(static_cast<int>(next_random(seed) & 1));
    const size_t data_from = 600, click = 4500;
    bits[click - 1] = 0;  // (not after a run of ones)
    auto after_run = [&](size_t k) { return bits[k - 1] && bits[k - 2] && bits[k - 3] && bits[k - 4]; };
    double sign = 1;
    std::vector<double> chances;
    for (size_t k = 0; k < bits.size(); ++k) {
        if (k == data_from) judge_data_begin(judge);
        if (k > 0 && !bits[k - 1]) sign = -sign;  // a 0 turns the next edge's direction
        // The samples about each edge show 5 % of its size; 40 % after a run of ones and at the click.
        const bool noisy = k >= data_from && (after_run(k) || k == click);
        judge_add(judge, sign * 1000, bits[k], false, noisy ? 400 : 50);
        judge_out(judge, false, chances);  // (as they come: the judge holds the last few)
    }
    judge_out(judge, true, chances);
    ASSERT_EQ(chances.size(), bits.size());
    int first_runs = 0;
    for (size_t k = data_from; k < bits.size(); ++k) {
        if (k == click) {
            EXPECT_GT(chances[k], 1e-5);
        } else if (after_run(k) && first_runs < 3) {
            // (its class not seen yet)
            ++first_runs;
            EXPECT_GT(chances[k], 1e-5) << k;
        } else if (k > 3000) {
            EXPECT_LT(chances[k], 1e-7) << k;
        }
    }
}

// The trailing byte's closing edge to blank tape, half the size of the edges
// between its ones, against noise alone (a recording cut after seven ones):
// the nearer the half size and the smaller the noise, the surer; at a
// quarter of the edges or below, or with no noise measured, even.
struct closing_case {
    double closing, noise;
    double least, most;  // the chance lies within these
};

TEST(program_end, tells_a_closing_edge_from_noise_alone)
{
    held_cells held;
    held.reset();
    for (long long j = 100; j < 107; ++j) held(j).size = 1000;
    const closing_case cases[] = {
        {500, 100, 0, 1e-10},     // the step to blank tape, clear
        {500, 250, 1e-3, 0.05},   // ... in noise of half its size
        {350, 100, 1e-6, 1e-4},   // smaller
        {250, 100, 0.5, 0.5},    // halfway between the two: either
        {0, 100, 0.5, 0.5},
        {500, 0, 0.5, 0.5},      // (no noise measured: nothing to say)
        {500, 2000, 0.1, 0.5},   // noise far above it
    };
    for (const closing_case &c : cases) {
        const double chance = cut_chance(c.closing, held, 100, c.noise);
        EXPECT_GE(chance, c.least) << c.closing << " " << c.noise;
        EXPECT_LE(chance, c.most) << c.closing << " " << c.noise;
    }
    EXPECT_GT(cut_chance(400, held, 100, 200), cut_chance(450, held, 100, 200));
}

// The header search on a short recording: silence, a header, the sync byte
// and a few bytes. Found where it begins, followed to the sync byte; a header
// cut short breaks off, and a signal of random bits is no header.
struct header_case {
    const char *name;
    size_t header_cells;
    bool random;        // random bits instead of a header
    int noise;
    bool found;
    header_run_end end;
    double speed = 1;   // the deck's speed from the middle of the header on
};

const header_case HEADER_CASES[] = {
    {"whole", 2040, false, 0, true, HEADER_SYNC},
    {"noisy", 2040, false, 6000, true, HEADER_SYNC},
    {"short", 400, false, 0, true, HEADER_SYNC},
    {"random_bits", 2040, true, 0, false, HEADER_SYNC},
    // A step of speed in the header (a jump from 12 % slow to 12 % fast and
    // back: cells 27 % shorter or longer at once) is followed to the sync.
    {"speed_step_up_in_the_header", 2040, false, 0, true, HEADER_SYNC, 1.27},
    {"speed_step_down_in_the_header", 2040, false, 0, true, HEADER_SYNC, 1 / 1.27},
};

// Where the speed steps in the header cases: a little after a boundary.
const double HEADER_STEP_AT = 3000 + 8 * 1200 + 0.7;

// The signal from `from` on read at `speed` (linearly between samples).
std::vector<sample_t> speed_step(const std::vector<sample_t> &x, double from, double speed)
{
    std::vector<sample_t> y;
    for (double t = 0; t + 1 < static_cast<double>(x.size()); t += t < from ? 1 : speed) {
        const size_t k = static_cast<size_t>(t);
        const double f = t - static_cast<double>(k);
        y.push_back(static_cast<sample_t>(x[k] * (1 - f) + x[k + 1] * f));
    }
    return y;
}

class header_search_cases : public testing::TestWithParam<header_case> {};

TEST_P(header_search_cases, finds_and_follows_the_header)
{
    const header_case &k = GetParam();
    signal_shape shape;
    shape.before = 3000;
    shape.after = 500;
    shape.noise = k.noise;
    const std::vector<int> data = bits_of({0x66, 0x12, 0x34, 0xFF});
    const std::vector<int> lead = k.random ? random_bits(k.header_cells, 5) : header_bits(k.header_cells);
    std::vector<sample_t> signal = tape_samples(joined(lead, k.random ? random_bits(40, 6) : data), shape);
    if (k.speed != 1) signal = speed_step(signal, HEADER_STEP_AT, k.speed);
    memory_feed feed(signal.data(), signal.size());
    sample_line line;
    line_start(line, feed);
    header_search search;
    search_start(search, 0);
    header_lock lock;
    const bool found = find_header(search, line, 1LL << 62, lock);
    ASSERT_EQ(found, k.found);
    if (!found) return;
    EXPECT_NEAR(lock.start, 3000, 8 * 48);
    std::vector<cell> cells;
    long long bits = 0;
    cell_clock clock = lock.clock;
    clock.measure_steps = true;
    EXPECT_EQ(run_header(clock, line, cells, &bits), k.end);
    // After the sync byte, the clock is at the first data cell.
    const double first = 3000 + 8.0 * static_cast<double>(k.header_cells + 8);
    EXPECT_NEAR(clock.start, k.speed == 1 ? first : HEADER_STEP_AT + (first - HEADER_STEP_AT) / k.speed, 1.0);
}

INSTANTIATE_TEST_SUITE_P(cases, header_search_cases, testing::ValuesIn(HEADER_CASES),
                         [](const testing::TestParamInfo<header_case> &i) { return std::string(i.param.name); });

TEST(header_search, a_header_cut_short_breaks_off)
{
    signal_shape shape;
    shape.before = 3000;
    shape.after = 3000;
    const std::vector<sample_t> signal = tape_samples(joined(header_bits(600), random_bits(300, 9)), shape);
    memory_feed feed(signal.data(), signal.size());
    sample_line line;
    line_start(line, feed);
    header_search search;
    search_start(search, 0);
    header_lock lock;
    ASSERT_TRUE(find_header(search, line, 1LL << 62, lock));
    std::vector<cell> cells;
    long long bits = 0;
    cell_clock clock = lock.clock;
    EXPECT_EQ(run_header(clock, line, cells, &bits), HEADER_BROKE);
    EXPECT_LT(bits, 700);
}

// The committer packs bits into bytes after the sync byte, most significant
// first, tells whether they end with the trailing byte (whole, or its first
// seven ones when its last edge never came), and counts doubtful bits into
// places (doubts within 32 cells are one place).
struct committed_case {
    const char *name;
    std::vector<int> bits;
    std::vector<unsigned char> bytes;  // out, with the byte in progress
    bool trailer;
};

const committed_case COMMITTED_CASES[] = {
    {"sync_alone", {}, {0x66}, true},
    {"whole_trailing_byte", bits_of({0x12, 0xFF}), {0x66, 0x12, 0xFF}, true},
    {"trailing_byte_without_its_last_bit", joined(bits_of({0x12}), {1, 1, 1, 1, 1, 1, 1}), {0x66, 0x12, 0xFE}, true},
    {"a_byte_that_is_not_the_trailer", bits_of({0x12, 0xFE}), {0x66, 0x12, 0xFE}, false},
    {"a_few_ones", joined(bits_of({0x12}), {1, 1, 1}), {0x66, 0x12, 0xE0}, false},
};

class bit_committer_cases : public testing::TestWithParam<committed_case> {};

TEST_P(bit_committer_cases, packs_the_bits_and_reads_the_trailer)
{
    const committed_case &k = GetParam();
    std::vector<unsigned char> out;
    const byte_sink sink = [&](const unsigned char *b, size_t n, bool) {
        out.insert(out.end(), b, b + n);
        return true;
    };
    // The same bits one by one, judged, and in one go, with no doubt.
    for (int in_one_go = 0; in_one_go < 2; ++in_one_go) {
        out.clear();
        bit_committer commit(sink, {});
        if (in_one_go) {
            std::vector<unsigned char> bits(k.bits.begin(), k.bits.end());
            commit.put_bits(bits.data(), bits.size());
        } else {
            for (size_t i = 0; i < k.bits.size(); ++i)
                commit.put(k.bits[i], 0, static_cast<long long>(i), static_cast<long long>(8 * i));
        }
        EXPECT_EQ(commit.trailer(), k.trailer);
        commit.end(commit.in_progress());
        EXPECT_EQ(out, k.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, bit_committer_cases, testing::ValuesIn(COMMITTED_CASES),
                         [](const testing::TestParamInfo<committed_case> &i) { return std::string(i.param.name); });

TEST(bit_committer, counts_doubts_into_places)
{
    const byte_sink sink = [](const unsigned char *, size_t, bool) { return true; };
    bit_committer commit(sink, {});
    // Cells 0 to 99: doubts at 10, 20 (one place with 10), 60 (a new one),
    // and one below the doubtful chance at 90.
    for (long long i = 0; i < 100; ++i) {
        const double chance = i == 10 || i == 20 || i == 60 ? 0.01 : i == 90 ? DOUBTFUL / 2 : 0;
        commit.put(1, chance, i, 1000 + 8 * i);
    }
    EXPECT_DOUBLE_EQ(commit.chance_wrong, 0.03 + DOUBTFUL / 2);
    EXPECT_EQ(commit.doubtful_bits, 3);
    ASSERT_EQ(commit.places.size(), 2u);
    EXPECT_EQ(commit.places[0].at, 1080);
    EXPECT_EQ(commit.places[0].byte, 2);  // cells 8 to 15: the tape's byte 2 (the sync byte is byte 0)
    EXPECT_EQ(commit.places[0].bits, 2);
    EXPECT_EQ(commit.places[1].at, 1480);
    EXPECT_EQ(commit.places[1].byte, 8);
    EXPECT_EQ(commit.places[1].bits, 1);
}

}  // namespace
