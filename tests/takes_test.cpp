// Takes of a side through the core's API (takes.h) as the command line and
// the page use it: each take decoded from memory twice, then the side's
// programs decided: a take that alone gives a program without doubt, the
// same recording given twice, a take of another cassette, noisy takes fused,
// takes too noisy for any header alone found on their sound added; and
// that sum lined up (fusion_sum.h) across a late start, an inverted take and
// a speed apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fusion_sum.h"
#include "memory_reader.h"
#include "takes.h"
#include "wording.h"
#include "test_signal.h"

namespace {

std::vector<unsigned char> random_tape(size_t n, unsigned seed)
{
    std::vector<unsigned char> tape(n);
    for (unsigned char &b : tape) b = static_cast<unsigned char>(next_random(seed));
    return tape;
}

// A side of one program, with a second of silence around it (`after`
// samples after it), in Gaussian noise of spread `noise` (on a swing of
// +-`swing`).
std::vector<sample_t> recorded(const std::vector<unsigned char> &tape, double noise, unsigned seed, int swing = 12000,
                               int after = 11000)
{
    signal_shape shape;
    shape.high = swing;
    shape.low = -swing;
    shape.before = 11000;
    shape.after = after;
    std::vector<sample_t> out = tape_samples(program_bits(tape), shape);
    std::mt19937 rnd(seed);
    std::normal_distribution<double> gauss(0, noise);
    for (sample_t &s : out) {
        const double v = s + (noise > 0 ? gauss(rnd) : 0.0);
        s = static_cast<sample_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
    return out;
}

// What a program's file holds: the sync byte, the tape, the trailing byte.
std::vector<unsigned char> decoded(const std::vector<unsigned char> &tape)
{
    std::vector<unsigned char> out(tape.size() + 2, 0x66);
    std::copy(tape.begin(), tape.end(), out.begin() + 1);
    out.back() = 0xFF;
    return out;
}

class quiet : public decode_observer {
public:
    void event(const decode_event &) override {}
    program_target program_found(int, long long, double) override { return program_target(); }
    void program_done(const program_summary &) override {}
};

// The takes decoded and the side decided; the report holds the warnings, as
// the command line words them.
struct side_run {
    takes_run run;
    side result;
    report r;
    quiet heard;
};

std::unique_ptr<side_run> fuse(const std::vector<std::vector<sample_t>> &takes)
{
    auto out = std::make_unique<side_run>();
    decode_workspace ws;
    sound_source source;
    for (size_t t = 0; t < takes.size(); ++t) {
        std::unique_ptr<memory_reader> reader;
        sound_format format;
        format.rate = TAPE_RATE;
        format.channels = 1;
        auto open = [&](sound_source &s, report &r) {
            source_reset(s);
            reader = std::make_unique<memory_reader>(takes[t].data(), takes[t].size(), format);
            return source_open_reader(s, *reader, "take.wav", nullptr, r);
        };
        report_merge(out->r, add_take(out->run, "take" + std::to_string(t + 1) + ".wav", source, ws, out->heard, open));
    }
    out->result = fuse_side(out->run);
    report_side_notes(out->r, out->result, out->run);
    return out;
}

TEST(takes, a_take_that_decodes_a_program_without_doubt_gives_its_tape)
{
    const std::vector<unsigned char> tape = random_tape(300, 1);
    const auto s = fuse({recorded(tape, 9000, 11), recorded(tape, 300, 12)});
    ASSERT_EQ(s->result.programs.size(), 1u);
    const side_program &p = s->result.programs[0];
    EXPECT_EQ(p.alone_from, 1);
    EXPECT_EQ(p.bytes, decoded(tape));
    EXPECT_FALSE(p.in_doubt);
    EXPECT_FALSE(s->result.in_doubt);
    EXPECT_EQ(p.parts.size(), 2u);
}

TEST(takes, noisy_takes_are_fused_and_each_take_is_read_twice)
{
    const std::vector<unsigned char> tape = random_tape(300, 2);
    const auto s = fuse({recorded(tape, 7000, 21), recorded(tape, 7000, 22), recorded(tape, 7000, 23)});
    ASSERT_EQ(s->run.takes.size(), 3u);
    // (Each take alone is in doubt.)
    for (const take_record &t : s->run.takes) {
        ASSERT_EQ(t.alone.size(), 1u);
        EXPECT_FALSE(t.alone[0].summary.places.empty());
        ASSERT_EQ(t.with_edges.size(), 1u);
        EXPECT_FALSE(t.with_edges[0].edges.empty());
        EXPECT_TRUE(t.alone[0].summary.edges.empty());
    }
    ASSERT_EQ(s->result.programs.size(), 1u);
    const side_program &p = s->result.programs[0];
    EXPECT_EQ(p.parts.size(), 3u);
    EXPECT_EQ(p.alone_from, -1);
    EXPECT_EQ(p.bytes, decoded(tape));
    EXPECT_GT(p.summary.margin_db, s->run.takes[0].alone[0].summary.margin_db + 2);
}

TEST(takes, the_same_recording_given_twice_is_counted_once_and_told)
{
    const std::vector<unsigned char> tape = random_tape(300, 3);
    const std::vector<sample_t> take = recorded(tape, 8000, 31);
    const auto s = fuse({take, take});
    ASSERT_EQ(s->result.programs.size(), 1u);
    EXPECT_EQ(s->result.programs[0].repeats.size(), 1u);
    EXPECT_NE(s->r.err.find("Warning: take2.wav: the same recording as take1.wav"), std::string::npos) << s->r.err;
}

TEST(takes, a_take_of_another_cassette_is_told)
{
    const auto s = fuse({recorded(random_tape(200, 4), 300, 41), recorded(random_tape(200, 5), 300, 42)});
    ASSERT_EQ(s->result.programs.size(), 2u);
    EXPECT_NE(s->r.err.find("Warning: take2.wav: this take shares no program"), std::string::npos) << s->r.err;
}

TEST(takes, takes_whose_headers_are_lost_alone_are_found_on_their_sum)
{
    const std::vector<unsigned char> tape = random_tape(300, 6);
    std::vector<std::vector<sample_t>> takes;
    for (unsigned seed : {61u, 62u, 63u, 64u}) takes.push_back(recorded(tape, 5500, seed, 4000));
    const auto s = fuse(takes);
    for (const take_record &t : s->run.takes) EXPECT_TRUE(t.alone.empty()) << t.name << " found a header alone";
    ASSERT_EQ(s->result.programs.size(), 1u);
    const side_program &p = s->result.programs[0];
    EXPECT_TRUE(p.from_sum);
    EXPECT_EQ(p.parts.size(), 4u);
    // (It ends where the signal does, not at the end of the recording.)
    EXPECT_EQ(p.bytes, decoded(tape)) << p.bytes.size() << " bytes";
}

TEST(takes, a_program_that_one_take_alone_reads_on_through_noise_ends_where_its_signal_ends)
{
    // One take holds the program, in doubt: its decoding alone read on
    // through the noise after the trailing byte to the end of the recording
    // (150 bytes of junk, its end "may be missing"), while its edges show
    // the tape's cells and then 3000 cells of noise alone. Its tape ends
    // with the trailing byte where the edges' signal ends, still in doubt,
    // its doubt counted only before that end.
    std::vector<unsigned char> tape = random_tape(700, 9);
    std::vector<unsigned char> whole = decoded(tape);
    std::mt19937 rnd(91);
    std::normal_distribution<double> gauss(0, 300);
    program_summary e;
    e.rate = TAPE_RATE;
    e.edge_level = 1000;
    e.edge_noise = 300;
    e.margin_db = 5;
    e.complete = true;
    std::vector<double> clean{1000};
    for (size_t k = 1; k < whole.size(); ++k)
        for (int b = 7; b >= 0; --b) clean.push_back((whole[k] >> b & 1) ? clean.back() : -clean.back());
    for (double c : clean) e.edges.push_back(static_cast<float>(c + gauss(rnd)));
    for (int k = 0; k < 3000; ++k) e.edges.push_back(static_cast<float>(gauss(rnd)));
    for (size_t i = 0; i + 1 < e.edges.size(); ++i) e.cell_at.push_back(static_cast<long long>(8 * i));
    e.end = static_cast<long long>(8 * e.edges.size());
    e.why = PROGRAM_END_OF_RECORDING;

    take_record t;
    t.name = "take1.wav";
    t.header_found = true;
    take_program alone;
    alone.bytes = whole;
    const std::vector<unsigned char> junk = random_tape(150, 10);
    alone.bytes.insert(alone.bytes.end(), junk.begin(), junk.end());
    alone.summary = e;
    alone.summary.edges.clear();
    alone.summary.bytes = static_cast<long long>(alone.bytes.size());
    alone.summary.ends_early = true;
    alone.summary.end_place = doubtful_place{e.end, alone.summary.bytes - 1, 0};
    alone.summary.places = {doubtful_place{800, 1, 40}, doubtful_place{e.end - 80, alone.summary.bytes - 20, 60}};
    alone.summary.doubtful_bits = 100;
    t.alone.push_back(alone);
    t.with_edges.push_back(e);
    takes_run run;
    run.takes.push_back(t);

    const side s = fuse_side(run);
    ASSERT_EQ(s.programs.size(), 1u);
    const side_program &p = s.programs[0];
    EXPECT_EQ(p.alone_from, 0);
    EXPECT_EQ(p.bytes, whole) << p.bytes.size() << " bytes";
    EXPECT_TRUE(p.in_doubt);
    EXPECT_TRUE(s.in_doubt);
    EXPECT_FALSE(p.summary.ends_early);
    EXPECT_EQ(p.summary.why, PROGRAM_END_OF_SIGNAL);
    EXPECT_EQ(p.summary.bytes, static_cast<long long>(whole.size()));
    ASSERT_EQ(p.summary.places.size(), 1u);
    EXPECT_EQ(p.summary.doubtful_bits, 40);
}

// The correlation of a signal with the clean one.
double likeness(const std::vector<sample_t> &x, const std::vector<sample_t> &clean)
{
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < std::min(x.size(), clean.size()); ++i) {
        xy += static_cast<double>(x[i]) * clean[i];
        xx += static_cast<double>(x[i]) * x[i];
        yy += static_cast<double>(clean[i]) * clean[i];
    }
    return xy / std::sqrt(xx * yy);
}

TEST(takes, the_sum_lines_up_a_late_inverted_take_at_another_speed)
{
    const std::vector<unsigned char> tape = random_tape(600, 7);
    const std::vector<sample_t> clean = recorded(tape, 0, 0, 6000);
    const std::vector<sample_t> first = recorded(tape, 9000, 71, 6000);
    // (The second starts 5,000 samples late, inverted, 0.4 % slow, in noise
    // of its own.)
    std::mt19937 rnd(72);
    std::normal_distribution<double> gauss(0, 9000);
    std::vector<sample_t> second;
    for (size_t i = 0;; ++i) {
        const double t = (static_cast<double>(i) + 5000) / 1.004;
        const size_t k = static_cast<size_t>(t);
        if (k + 1 >= clean.size()) break;
        const double v = -(clean[k] + (t - static_cast<double>(k)) * (clean[k + 1] - clean[k])) + gauss(rnd);
        second.push_back(static_cast<sample_t>(std::max(-32767.0, std::min(32767.0, v))));
    }
    const summed_takes sum = sum_takes({&first, &second});
    ASSERT_EQ(sum.takes, (std::vector<int>{0, 1}));
    EXPECT_EQ(sum.polarity, (std::vector<int>{1, -1}));
    // (Two takes of equal noise: the sum's signal stands 3 dB higher, its
    // likeness to the tape by about a quarter more at this noise; takes out
    // of line would make it less than the first's alone.)
    const double alone = likeness(first, clean), both = likeness(sum.samples, clean);
    EXPECT_GT(both, 1.15 * alone) << alone << " " << both;
}

TEST(takes, a_sound_that_is_no_take_of_the_first_is_left_out_of_the_sum)
{
    const std::vector<sample_t> a = recorded(random_tape(400, 8), 3000, 81);
    const std::vector<sample_t> b = recorded(random_tape(400, 9), 3000, 82);
    const summed_takes sum = sum_takes({&a, &b});
    EXPECT_EQ(sum.takes, (std::vector<int>{0}));
    EXPECT_TRUE(sum.samples.empty());
}

}  // namespace
