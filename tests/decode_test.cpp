// The decoding core as its callers see it: a recording held in memory in,
// the listener's lines, programs and summaries out, and the report of the
// run's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "wording.h"
#include "memory_recording.h"
#include "test_signal.h"
#include "voc_bytes.h"
#if TAPE_SOUND_LIBS
#include "written_sound.h"
#endif

namespace {

// A program's bytes, kept; or a write that fails with `error`.
class memory_output : public tape_output {
public:
    explicit memory_output(int error) : error_(error) {}
    int write(const unsigned char *b, size_t n) override
    {
        if (error_) return error_;
        bytes.insert(bytes.end(), b, b + n);
        return 0;
    }
    int finish() override
    {
        ++finished;
        return 0;
    }
    std::vector<unsigned char> bytes;
    int finished = 0;

private:
    int error_;
};

// Everything the run says, in order: its lines, and "found N" and "done N"
// where it asks for a program's output and tells a program's end.
class recording_listener : public decode_listener {
public:
    void message(message_kind kind, const std::string &text) override
    {
        static const char *const kinds[] = {"progress", "report", "warning"};
        heard.push_back(std::string(kinds[kind]) + ": " + text);
    }
    program_target program_found(int number, long long start, double) override
    {
        heard.push_back("found " + std::to_string(number));
        starts.push_back(start);
        outputs.push_back(std::make_unique<memory_output>(write_error));
        program_target target;
        target.output = outputs.back().get();
        target.name = program_name("GAME.CAS", number);
        return target;
    }
    void program_done(const program_summary &summary) override
    {
        heard.push_back("done " + std::to_string(summary.number));
        done.push_back(summary);
    }

    int write_error = 0;
    std::vector<std::string> heard;
    std::vector<long long> starts;
    std::vector<std::unique_ptr<memory_output>> outputs;
    std::vector<program_summary> done;
};

std::vector<unsigned char> random_tape(size_t n, unsigned seed)
{
    std::vector<unsigned char> tape(n);
    for (unsigned char &b : tape) b = static_cast<unsigned char>(next_random(seed));
    return tape;
}

// Programs one after the other, each with `gap` samples of silence before
// it (and after the last).
std::vector<sample_t> side(const std::vector<std::vector<unsigned char>> &tapes, size_t gap,
                           int amplitude = 12000)
{
    std::vector<sample_t> out;
    signal_shape shape;
    shape.high = amplitude;
    shape.low = -amplitude;
    shape.before = gap;
    for (const auto &tape : tapes) {
        const std::vector<sample_t> one = tape_samples(program_bits(tape), shape);
        out.insert(out.end(), one.begin(), one.end());
    }
    out.insert(out.end(), gap, 0);
    return out;
}

// What a program's file holds: the sync byte, the tape, and the trailing
// byte as the end of the signal leaves it: whole where silence follows (its
// last bit is read from the change into the silence), less its last bit
// where the recording ends with it.
std::vector<unsigned char> decoded(const std::vector<unsigned char> &tape, unsigned char trailing = 0xFF)
{
    std::vector<unsigned char> out(tape.size() + 2, 0x66);
    std::copy(tape.begin(), tape.end(), out.begin() + 1);
    out.back() = trailing;
    return out;
}

struct run_result {
    recording_listener listener;
    report r;
};

std::unique_ptr<run_result> decode(const std::vector<sample_t> &samples, int channels = 1,
                                   int write_error = 0)
{
    auto result = std::make_unique<run_result>();
    memory_recording recording(samples, channels);
    decode_workspace ws;
    result->listener.write_error = write_error;
    result->r = decode_recording(recording.source(), ws, result->listener);
    return result;
}

TEST(decode, one_program_line_by_line)
{
    const auto tape = random_tape(300, 1);
    const auto run = decode(side({tape}, 3000));
    EXPECT_EQ(run->r.status, 0);
    EXPECT_EQ(run->r.err, "");
    // The output is asked for once the program's first bytes are final (a
    // short program's at its end): a print-through echo, which ends within
    // seconds, never gets one.
    const std::vector<std::string> heard = {
        "progress: Reading...\n",
        "progress: Header detected\n",
        "progress: Start of program data\n",
        "found 1",
        "report: \n302 byte written\n",
        // The header begins after the 3,000 samples of silence.
        "report: Program 1: 302 bytes in GAME.CAS, from 0:00.3 to 0:03.5 (end of the signal)\n",
        "report: Speed +0.0 %, level -8.7 dBFS, margin ",
        "done 1",
    };
    ASSERT_EQ(run->listener.heard.size(), heard.size());
    for (size_t k = 0; k < heard.size(); ++k) EXPECT_EQ(run->listener.heard[k].rfind(heard[k], 0), 0u) << run->listener.heard[k];
    ASSERT_EQ(run->listener.outputs.size(), 1u);
    EXPECT_EQ(run->listener.outputs[0]->bytes, decoded(tape));
    EXPECT_EQ(run->listener.outputs[0]->finished, 1);
    const program_summary &p = run->listener.done[0];
    EXPECT_TRUE(p.complete && p.written);
    EXPECT_EQ(p.bytes, 302);
    EXPECT_EQ(p.why, PROGRAM_END_OF_SIGNAL);
    EXPECT_TRUE(p.places.empty());
}

// Several programs on one side, with what lies between them.
struct side_case {
    const char *what;
    size_t programs;
    size_t gap;        // samples of silence before each program
    int hiss;          // the largest value of the noise that fills the gaps
};

const side_case side_cases[] = {
    {"three_with_silence_between", 3, 5000, 0},
    {"three_close_together", 3, 600, 0},
    {"four_with_hiss_38_db_below_between", 4, 11000, 150},
};

class side_test : public testing::TestWithParam<side_case> {};

TEST_P(side_test, each_program_to_its_own_output)
{
    const side_case &c = GetParam();
    std::vector<std::vector<unsigned char>> tapes;
    for (size_t k = 0; k < c.programs; ++k) tapes.push_back(random_tape(100 + 150 * k, static_cast<unsigned>(k + 3)));
    std::vector<sample_t> samples = side(tapes, c.gap);
    unsigned seed = 11;
    if (c.hiss)
        for (sample_t &v : samples)
            if (v == 0) v = static_cast<sample_t>(static_cast<int>(next_random(seed) % (2u * c.hiss + 1)) - c.hiss);
    const auto run = decode(samples);
    EXPECT_EQ(run->r.status, 0) << run->r.err;
    const recording_listener &l = run->listener;
    ASSERT_EQ(l.outputs.size(), c.programs);
    long long at = 0;
    for (size_t k = 0; k < c.programs; ++k) {
        EXPECT_EQ(l.outputs[k]->bytes, decoded(tapes[k])) << "program " << k + 1;
        // The header begins after the silence before it.
        EXPECT_GE(l.starts[k], at) << "program " << k + 1;
        at += static_cast<long long>(c.gap);
        EXPECT_LE(l.starts[k], at + 40) << "program " << k + 1;
        at += static_cast<long long>(program_bits(tapes[k]).size() * 8);
        EXPECT_EQ(l.done[k].number, static_cast<int>(k + 1));
        EXPECT_EQ(l.done[k].name, program_name("GAME.CAS", static_cast<int>(k + 1)));
    }
}

INSTANTIATE_TEST_SUITE_P(decode, side_test, testing::ValuesIn(side_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(decode, signal_without_a_header_is_told)
{
    // Data cells alone (a recording begun late), then a whole program.
    signal_shape shape;
    shape.high = 12000;
    shape.low = -12000;
    shape.before = 1000;
    std::vector<sample_t> samples = tape_samples(bits_of(random_tape(200, 8)), shape);
    const auto tape = random_tape(100, 9);
    const std::vector<sample_t> program = side({tape}, 4000);
    samples.insert(samples.end(), program.begin(), program.end());
    const auto run = decode(samples);
    EXPECT_EQ(run->r.status, 2);
    EXPECT_EQ(run->r.err,
              "Warning: a tape signal without a tape header at 0:00.1: a program may be missing "
              "there\nWarning: a tape was written, but parts of it may be wrong or missing\n");
    ASSERT_EQ(run->listener.outputs.size(), 1u);
    EXPECT_EQ(run->listener.outputs[0]->bytes, decoded(tape));
}

TEST(decode, every_doubtful_place_is_in_the_summary)
{
    // Seven bursts of noise inside the data, 40 bytes apart.
    const auto tape = random_tape(400, 4);
    std::vector<sample_t> samples = side({tape}, 3000);
    const size_t data_at = 3000 + 256 * 64;  // the first byte after the sync byte
    unsigned seed = 5;
    const size_t burst_bytes[] = {30, 70, 110, 150, 190, 230, 270};
    for (size_t byte : burst_bytes)
        for (size_t i = 0; i < 24; ++i)
            samples[data_at + byte * 64 + 20 + i] = static_cast<sample_t>(static_cast<int>(next_random(seed) % 24001) - 12000);
    const auto run = decode(samples);
    EXPECT_EQ(run->r.status, 2);
    ASSERT_EQ(run->listener.done.size(), 1u);
    const program_summary &p = run->listener.done[0];
    ASSERT_EQ(p.places.size(), 7u);
    long long bits = 0;
    for (size_t k = 0; k < 7; ++k) {
        // Its byte of the file: the sync byte is byte 0.
        EXPECT_GE(p.places[k].byte, static_cast<long long>(burst_bytes[k]));
        EXPECT_LE(p.places[k].byte, static_cast<long long>(burst_bytes[k]) + 2);
        EXPECT_NEAR(static_cast<double>(p.places[k].at),
                    static_cast<double>(data_at + burst_bytes[k] * 64 + 20), 48);
        EXPECT_GT(p.places[k].bits, 0);
        bits += p.places[k].bits;
    }
    EXPECT_EQ(p.doubtful_bits, bits);
}

// The verdict on one program whose recording suffered something: whether
// its tape comes out exact, whether the run holds it in doubt (doubtful
// places, or a signal that ends before the trailing byte), and where.
// The program: 600 random bytes at 8 samples a cell, 12000 high, after 4000
// samples of silence; its data begin at DATA and each byte takes 64 samples.
const size_t LEAD = 4000, DATA = LEAD + 256 * 64;
const size_t BYTES = 600;

struct judgement_case {
    const char *what;
    void (*harm)(std::vector<sample_t> &);  // on the samples of the recording
    int exact;             // the tape comes out whole and right: 1, or 0; -1: either
    bool doubt;            // the run says it may be wrong (status 2)
    bool ends_early;
    long long place_byte;  // a doubtful place at about this byte of the file (-1: none asked)
    long long end_byte;    // ... and the end of the signal (-1: not asked)
};

void add_noise(std::vector<sample_t> &x, int most, unsigned seed)
{
    for (sample_t &v : x) {
        const int n = static_cast<int>(next_random(seed) % (2u * static_cast<unsigned>(most) + 1)) - most;
        v = static_cast<sample_t>(std::max(-32768, std::min(32767, v + n)));
    }
}

// The recording `x` from sample `from` on read by a deck whose speed for
// the n-th sample after `from` is speed(n), each sample between two of `x`.
template <class Speed>
void respeed_from(std::vector<sample_t> &x, size_t from, Speed speed)
{
    std::vector<sample_t> y(x.begin(), x.begin() + static_cast<long>(from));
    double t = static_cast<double>(from);
    for (size_t n = 0; t + 1 < static_cast<double>(x.size()); ++n) {
        const size_t k = static_cast<size_t>(t);
        const double f = t - static_cast<double>(k);
        y.push_back(static_cast<sample_t>(x[k] * (1 - f) + x[k + 1] * f));
        t += speed(n);
    }
    x = y;
}

// The recording `x` from sample `from` on at `speed` (a deck whose speed stepped).
void speed_step_at(std::vector<sample_t> &x, size_t from, double speed)
{
    respeed_from(x, from, [speed](size_t) { return speed; });
}

// The recording `x` from sample `from` on with the deck's speed jumping
// between 1 - share and 1 + share every `every` samples of the recording.
void speed_jumps_from(std::vector<sample_t> &x, size_t from, double share, double every)
{
    respeed_from(x, from, [share, every](size_t n) {
        return static_cast<long long>(static_cast<double>(n) / every) % 2 ? 1 + share : 1 - share;
    });
}

// The data read through a deck's band (each edge over two samples) with
// its speed jumping by `share` either way every 0.3 s, in light noise.
void deck_speed_jumps(std::vector<sample_t> &x, double share)
{
    for (size_t i = x.size() - 1; i > 0; --i) x[i] = static_cast<sample_t>((x[i] + x[i - 1]) / 2);
    speed_jumps_from(x, DATA + 20 * 64 + 5, share, 0.3 * TAPE_RATE);
    add_noise(x, 100, 6);
}

const judgement_case judgement_cases[] = {
    {"clean", [](std::vector<sample_t> &) {}, 1, false, false, -1, -1},
    // A dropout 40 dB down, below the noise, for a tenth of a second: the
    // clock runs on through it and lands on the cells after it, so the
    // tape is not shifted; its bits there are in doubt.
    {"dropout_40_db_down_below_the_noise",
     [](std::vector<sample_t> &x) {
         for (size_t i = DATA + 200 * 64; i < DATA + 200 * 64 + 1100; ++i) x[i] = static_cast<sample_t>(x[i] / 100);
         add_noise(x, 300, 4);
     },
     -1, true, false, 200, -1},
    // The deck's speed steps by 15 % up or 20 % down in the middle of the
    // data: the clock follows with no cell lost, and the edge at the step,
    // measured again where the clock lands, leaves no doubt.
    {"speed_step_15_percent_up",
     [](std::vector<sample_t> &x) { speed_step_at(x, DATA + 300 * 64 + 3, 1.15); }, 1, false, false, -1, -1},
    {"speed_step_20_percent_down",
     [](std::vector<sample_t> &x) { speed_step_at(x, DATA + 300 * 64 + 3, 0.8); }, 1, false, false, -1, -1},
    // The deck's speed jumps between 9 % slow and 9 % fast every 0.3 s
    // through the data (a cell a sixth longer or shorter at once): the clock
    // follows each jump with no cell lost and no doubt.
    {"speed_jumps_of_9_percent_every_0_3_s", [](std::vector<sample_t> &x) { deck_speed_jumps(x, 0.09); }, 1, false,
     false, -1, -1},
    // ... and by 12 % (a cell some 27 % longer or shorter at once): a jump
    // just after a boundary moves no edge there, and by the second boundary
    // after it the clock would look near the middle of a cell.
    {"speed_jumps_of_12_percent_every_0_3_s", [](std::vector<sample_t> &x) { deck_speed_jumps(x, 0.12); }, 1, false,
     false, -1, -1},
    // Noise a fifth of the level: a margin of some 20 dB, no doubt.
    {"noise_at_a_fifth_of_the_level", [](std::vector<sample_t> &x) { add_noise(x, 2400, 3); }, 1, false, false, -1, -1},
    // A dropout 20 dB down that leaves a clean margin is no doubt.
    {"dropout_20_db_down_with_a_clean_margin",
     [](std::vector<sample_t> &x) {
         for (size_t i = DATA + 200 * 64; i < DATA + 240 * 64; ++i) x[i] = static_cast<sample_t>(x[i] / 10);
         add_noise(x, 40, 4);
     },
     1, false, false, -1, -1},
    // Hum far louder than the signal (the signal 10 dB below a 50 Hz hum).
    {"hum_10_db_above_the_signal",
     [](std::vector<sample_t> &x) {
         for (size_t i = 0; i < x.size(); ++i)
             x[i] = static_cast<sample_t>(x[i] / 4 + 9500 * std::sin(2 * 3.141592653589793 * 50 * static_cast<double>(i) / TAPE_RATE));
     },
     1, false, false, -1, -1},
    // Hum at 50, 100 and 150 Hz, 6 dB above the signal, that clips with it
    // at its peaks (about a twelfth of the samples held at full scale, and
    // at its lowest the hum alone beyond it): a clipped sample says on which
    // side the tape stood, and the tape is read whole, with no doubt.
    {"hum_and_harmonics_clipping_with_the_signal",
     [](std::vector<sample_t> &x) {
         // (The noise is the deck's, the clip the sound card's.)
         add_noise(x, 1200, 7);
         const double w = 2 * 3.141592653589793 * 50 / TAPE_RATE;
         for (size_t i = 0; i < x.size(); ++i) {
             const double t = static_cast<double>(i);
             const double hum = 22500 * (std::sin(w * t) + 0.47 * std::sin(2 * w * t + 1) + 0.31 * std::sin(3 * w * t + 2));
             x[i] = static_cast<sample_t>(std::max(-32768.0, std::min(32767.0, x[i] * 0.8 + hum)));
         }
     },
     1, false, false, -1, -1},
    // Crackle far louder than the signal over two cells: the bits there
    // may be wrong, and the run says where.
    {"crackle_over_two_cells",
     [](std::vector<sample_t> &x) {
         for (size_t i = DATA + 300 * 64 + 13; i < DATA + 300 * 64 + 29; ++i)
             x[i] = static_cast<sample_t>(i % 3 == 0 ? 32000 : -32000);
     },
     -1, true, false, 300, -1},
    // One edge inside the trailing byte far weaker than the others: the
    // byte, read as ones and closed by its edge to silence, is the format's
    // trailing byte, whole; no doubt.
    {"weak_edge_inside_the_trailing_byte",
     [](std::vector<sample_t> &x) {
         for (size_t i = DATA + BYTES * 64 + 28; i < DATA + BYTES * 64 + 36; ++i)
             x[i] = static_cast<sample_t>(x[i] / 5);
     },
     1, false, false, -1, -1},
    // The signal stops in the middle of the data: whatever was read, the end
    // of the tape is missing.
    {"signal_stops_in_the_data",
     [](std::vector<sample_t> &x) { std::fill(x.begin() + DATA + 400 * 64, x.end(), 0); },
     0, true, true, -1, 401},
    // ... or fades out over its last 200 bytes.
    {"signal_fades_out",
     [](std::vector<sample_t> &x) {
         const size_t from = DATA + 400 * 64, to = DATA + 600 * 64;
         for (size_t i = from; i < x.size(); ++i)
             x[i] = static_cast<sample_t>(i >= to ? 0 : x[i] * static_cast<double>(to - i) / static_cast<double>(to - from));
     },
     0, true, true, -1, -1},
    // The deck speeds up by 15 % in the middle of the data: the clock follows.
    {"speed_step_of_15_percent",
     [](std::vector<sample_t> &x) {
         std::vector<sample_t> y(x.begin(), x.begin() + DATA + 300 * 64);
         for (double t = static_cast<double>(y.size()); t + 1 < static_cast<double>(x.size()); t += 1.15) {
             const size_t k = static_cast<size_t>(t);
             const double f = t - static_cast<double>(k);
             y.push_back(static_cast<sample_t>(x[k] * (1 - f) + x[k + 1] * f));
         }
         x = y;
     },
     1, false, false, -1, -1},
};

class judgement_test : public testing::TestWithParam<judgement_case> {};

TEST_P(judgement_test, verdict_and_place)
{
    const judgement_case &c = GetParam();
    const auto tape = random_tape(BYTES, 9);
    std::vector<sample_t> samples = side({tape}, LEAD);
    c.harm(samples);
    const auto run = decode(samples);
    ASSERT_EQ(run->listener.done.size(), 1u) << run->r.err;
    const program_summary &p = run->listener.done[0];
    const std::vector<unsigned char> &got = run->listener.outputs[0]->bytes;
    const std::vector<unsigned char> want = decoded(tape);
    const bool exact = got.size() >= want.size() - 1 && std::equal(want.begin(), want.end() - 1, got.begin());
    if (c.exact >= 0) {
        EXPECT_EQ(exact, c.exact == 1);
    }
    // A tape that may be wrong is never given as right.
    if (!exact) {
        EXPECT_TRUE(c.doubt);
    }
    EXPECT_EQ(run->r.status, c.doubt ? 2 : 0) << run->r.err;
    EXPECT_EQ(!p.places.empty() || p.ends_early, c.doubt);
    EXPECT_EQ(p.ends_early, c.ends_early);
    if (!c.doubt) {
        EXPECT_GT(p.margin_db, 12);
    }
    if (c.place_byte >= 0) {
        bool near = false;
        for (const doubtful_place &place : p.places) near = near || std::llabs(place.byte - c.place_byte) <= 2;
        EXPECT_TRUE(near);
    }
    if (c.end_byte >= 0) {
        EXPECT_NEAR(static_cast<double>(p.end_place.byte), static_cast<double>(c.end_byte), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(decode, judgement_test, testing::ValuesIn(judgement_cases),
                         [](const testing::TestParamInfo<judgement_case> &i) { return std::string(i.param.what); });

// A print-through echo of a program (the tape one turn of the reel away),
// before it or after it, is told and passed over; the program comes out
// exact, status 0, and no other program is written. After a short program
// the echo's header lies after the program's end; after a longer one it
// lies under the program, and the rest of the echo is tape signal without
// a header, far weaker than the program.
struct echo_case {
    const char *what;
    size_t bytes;
    double seconds;  // the echo's offset: negative before the program
    double gain;
    const char *told;
};

const echo_case echo_cases[] = {
    {"30_db_down_1_5_s_before", 300, -1.5, 0.0316, "Warning: a print-through echo of the next program at 0:0"},
    {"36_db_down_1_5_s_after_a_short_program", 60, 1.5, 0.0158,
     "Warning: a print-through echo of the program before at 0:0"},
    {"36_db_down_1_5_s_after_its_header_lies_under_the_program", 300, 1.5, 0.0158,
     "Warning: a print-through echo of the program before at 0:0"},
};

class echo_test : public testing::TestWithParam<echo_case> {};

TEST_P(echo_test, is_passed_over)
{
    const echo_case &c = GetParam();
    const auto tape = random_tape(c.bytes, 6);
    const size_t lead = 20000;
    std::vector<sample_t> samples = side({tape}, lead);
    const long long shift = std::llround(c.seconds * TAPE_RATE);
    samples.resize(samples.size() + static_cast<size_t>(std::max(0LL, shift)) + 5000, 0);
    std::vector<sample_t> echoed(samples.size(), 0);
    for (size_t i = 0; i < samples.size(); ++i) {
        const long long from = static_cast<long long>(i) - shift;
        const double echo = from >= 0 && from < static_cast<long long>(samples.size())
                                ? samples[static_cast<size_t>(from)] * c.gain : 0;
        echoed[i] = static_cast<sample_t>(samples[i] + echo);
    }
    const auto run = decode(echoed);
    ASSERT_EQ(run->listener.done.size(), 1u) << run->r.err;
    EXPECT_EQ(run->listener.outputs[0]->bytes, decoded(tape));
    EXPECT_NE(run->r.err.find(c.told), std::string::npos) << run->r.err;
    EXPECT_EQ(run->r.status, 0) << run->r.err;
}

INSTANTIATE_TEST_SUITE_P(decode, echo_test, testing::ValuesIn(echo_cases),
                         [](const testing::TestParamInfo<echo_case> &i) { return std::string(i.param.what); });

// A recording that stops inside the next program's header lost that
// program: the first comes out exact, and the run says that parts may be
// missing (status 2), never status 0.
TEST(decode, a_recording_that_stops_inside_a_header_is_in_doubt)
{
    const auto first = random_tape(200, 3), second = random_tape(200, 4);
    std::vector<sample_t> samples = side({first, second}, 6000);
    // Each program comes after 6000 samples of silence, 8 samples a cell;
    // the recording stops 1,000 cells into the second one's header.
    const size_t second_header = 6000 + program_bits(first).size() * 8 + 6000;
    samples.resize(second_header + 8000);
    const auto run = decode(samples);
    ASSERT_GE(run->listener.done.size(), 1u) << run->r.err;
    EXPECT_EQ(run->listener.outputs[0]->bytes, decoded(first));
    EXPECT_EQ(run->r.status, 2) << run->r.err;
}

// A tape whose data end in a run of 0xFF bytes, its recording cut inside
// that run after 1 to 7 bits of a byte, faint noise after it: the cut looks
// like a trailing byte that lost its last bits, but the tape's last bytes
// are missing, so the run is never status 0. (Cut at a byte's start, what
// is left is the whole signal of a shorter tape: nothing tells it.) Whole,
// with its trailing byte, the same tape is exact with status 0.
TEST(decode, a_recording_cut_inside_a_run_of_0xff_bytes_is_never_status_0)
{
    std::vector<unsigned char> tape = random_tape(60, 7);
    tape.insert(tape.end(), 60, 0xFF);
    const std::vector<int> whole = program_bits(tape);
    signal_shape shape;
    shape.before = 2000;
    shape.after = 10000;
    shape.noise = 60;
    {
        const auto run = decode(tape_samples(whole, shape));
        ASSERT_EQ(run->listener.outputs.size(), 1u) << run->r.err;
        EXPECT_EQ(run->listener.outputs[0]->bytes, decoded(tape));
        EXPECT_EQ(run->r.status, 0) << run->r.err;
    }
    // (Header and sync byte, then the data: cut in the 40th 0xFF byte.)
    const size_t byte40 = (255 + 1 + 60 + 40) * 8;
    for (size_t bit = 1; bit < 8; ++bit) {
        const std::vector<int> cut(whole.begin(), whole.begin() + static_cast<long>(byte40 + bit));
        const auto run = decode(tape_samples(cut, shape));
        ASSERT_EQ(run->listener.outputs.size(), 1u) << bit << ": " << run->r.err;
        EXPECT_LT(run->listener.outputs[0]->bytes.size(), decoded(tape).size()) << bit;
        EXPECT_NE(run->r.status, 0) << "cut after " << bit << " bits of a 0xFF byte: " << run->r.err;
    }
}

TEST(decode, stereo_says_the_channel_after_the_first_header)
{
    const auto tape = random_tape(50, 2);
    const std::vector<sample_t> left = side({tape}, 3000);
    const auto run = decode(memory_recording::interleaved({left, std::vector<sample_t>(left.size(), 0)}), 2);
    ASSERT_GE(run->listener.heard.size(), 4u);
    EXPECT_EQ(run->listener.heard[1], "progress: Header detected\n");
    EXPECT_EQ(run->listener.heard[2], "progress: Channel: left\n");
    EXPECT_EQ(run->listener.outputs.at(0)->bytes, decoded(tape));
}

TEST(decode, failed_output_stops_the_run)
{
    const auto run = decode(side({random_tape(100, 6), random_tape(100, 7)}, 3000), 1, ENOSPC);
    EXPECT_EQ(run->r.status, 1);
    EXPECT_EQ(run->r.err, "Error: can't write GAME.CAS: No space left on device\n");
    ASSERT_EQ(run->listener.done.size(), 1u);
    EXPECT_FALSE(run->listener.done[0].complete);
    EXPECT_EQ(run->listener.done[0].output_error, ENOSPC);
    for (const std::string &line : run->listener.heard) EXPECT_EQ(line.rfind("report:", 0), std::string::npos) << line;
}

TEST(decode, end_of_a_voc_file_is_told_where_the_decoder_reaches_it)
{
    // The program runs to the terminator: the end comes inside its data.
    const auto tape = random_tape(80, 3);
    signal_shape shape;
    shape.high = 25000;
    shape.low = -25000;
    shape.before = 2000;
    bytes samples;
    for (sample_t v : tape_samples(program_bits(tape), shape))
        samples.push_back(static_cast<unsigned char>(v / 256 + 128));
    const bytes voc = voc_file({sound_block(samples)});
    memory_stream input(voc.data(), voc.size());
    sound_source source;
    report r;
    ASSERT_TRUE(source_open(source, input, "T.VOC", nullptr, r)) << r.err;
    decode_workspace ws;
    recording_listener l;
    r = decode_recording(source, ws, l);
    source_close(source);
    const std::vector<std::string> heard = {
        "progress: Reading...\n",
        "progress: Header detected\n",
        "progress: Start of program data\n",
        "found 1",
        "progress: End of VOC-file!\n",
        "report: \n82 byte written\n",
    };
    ASSERT_GE(l.heard.size(), heard.size());
    EXPECT_EQ(std::vector<std::string>(l.heard.begin(), l.heard.begin() + 6), heard);
    EXPECT_EQ(l.done.at(0).why, PROGRAM_END_OF_RECORDING);
}

#if TAPE_SOUND_LIBS
// A WAV file of 32-bit float samples, full scale 1.
std::vector<unsigned char> float_wav(const std::vector<sample_t> &samples, unsigned rate)
{
    std::vector<unsigned char> out;
    auto put = [&out](unsigned long v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    const unsigned long data = samples.size() * 4;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put(36 + data, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(3, 2);  // IEEE float
    put(1, 2);
    put(rate, 4);
    put(rate * 4, 4);
    put(4, 2);
    put(32, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put(data, 4);
    for (sample_t v : samples) {
        const float f = static_cast<float>(v) / 32768.0f;
        unsigned long bits = 0;
        std::memcpy(&bits, &f, 4);
        put(bits, 4);
    }
    return out;
}

// A 1-pole high-pass at 1.5 kHz, on a 44.1 kHz recording of a deck 1 %
// fast: each level sags to almost nothing within a cell, so that the header
// reads cleanly, but each edge's size depends on the levels before it and
// on where between two samples it falls, and edges whose levels sagged read
// as doubtful. The coupling is undone: the tape is read with no doubt.
TEST(decode, strong_coupling_whose_header_reads_well_is_undone)
{
    loaded_sound_libraries libs;
    std::string why;
    const sndfile_api *sf = libs.sndfile(why);
    ASSERT_NE(sf, nullptr) << why;
    const double rate = 44100;
    signal_shape shape;
    shape.cell = 8 * rate / TAPE_RATE / 1.01;
    shape.high = 8000;
    shape.low = -8000;
    shape.before = shape.after = 20000;
    for (unsigned seed : {13u, 14u, 15u}) {
        const auto tape = random_tape(600, seed);
        std::vector<sample_t> samples = high_pass(tape_samples(program_bits(tape), shape), 1, 1500 * TAPE_RATE / rate);
        add_noise(samples, 60, seed);
        memory_file file;
        ASSERT_TRUE(write_sound(*sf, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, static_cast<int>(rate), samples, file));
        memory_stream input(file.bytes.data(), file.bytes.size());
        sound_source source;
        report r;
        ASSERT_TRUE(source_open(source, input, "rec.wav", &libs, r)) << r.err;
        decode_workspace ws;
        recording_listener l;
        r = decode_recording(source, ws, l);
        source_close(source);
        EXPECT_EQ(r.status, 0) << seed << r.err;
        ASSERT_EQ(l.done.size(), 1u);
        const std::vector<unsigned char> &got = l.outputs[0]->bytes, want = decoded(tape);
        ASSERT_GE(got.size(), want.size() - 1);
        EXPECT_TRUE(std::equal(want.begin(), want.end() - 1, got.begin())) << seed;
    }
}

// The level line is measured on the recording's own scale: a float WAV
// file, which libsndfile scales to its peak, says what its 16-bit twin says.
TEST(decode, level_of_a_float_file_is_that_of_its_16_bit_twin)
{
    loaded_sound_libraries libs;
    std::string why;
    const sndfile_api *sf = libs.sndfile(why);
    ASSERT_NE(sf, nullptr) << why;
    signal_shape shape;
    shape.cell = 8 * 22050 / TAPE_RATE;
    shape.high = 3277;  // -20 dBFS
    shape.low = -3277;
    shape.before = shape.after = 5000;
    const auto tape = random_tape(200, 12);
    const std::vector<sample_t> samples = tape_samples(program_bits(tape), shape);
    memory_file sixteen_bits;
    ASSERT_TRUE(write_sound(*sf, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050, samples, sixteen_bits));
    const std::vector<unsigned char> files[2] = {sixteen_bits.bytes, float_wav(samples, 22050)};
    double level[2] = {0, 0};
    std::vector<unsigned char> bytes[2];
    for (int k = 0; k < 2; ++k) {
        memory_stream input(files[k].data(), files[k].size());
        sound_source source;
        report r;
        ASSERT_TRUE(source_open(source, input, "rec.wav", &libs, r)) << r.err;
        decode_workspace ws;
        recording_listener l;
        r = decode_recording(source, ws, l);
        source_close(source);
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(l.done.size(), 1u);
        // The tape, whatever the end of the signal leaves after it.
        const std::vector<unsigned char> &got = l.outputs[0]->bytes, want = decoded(tape);
        ASSERT_GE(got.size(), want.size() - 1);
        EXPECT_TRUE(std::equal(want.begin(), want.end() - 1, got.begin()));
        bytes[k] = got;
        level[k] = l.done[0].level_dbfs;
    }
    EXPECT_EQ(bytes[1], bytes[0]);
    EXPECT_NEAR(level[0], -20, 1);
    EXPECT_NEAR(level[1], level[0], 0.5);
}

#endif

}  // namespace
