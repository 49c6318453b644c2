// The decoder fed block by block (decode_stream): whatever the blocks, the
// same steps, tapes and outcome as the decoder pulling the whole recording;
// each step heard in the push that makes it possible, not at the end; the
// end of the input in the middle of a program gives that program cut and
// in doubt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "memory_recording.h"
#include "stream.h"
#include "test_libraries.h"
#include "test_signal.h"

namespace {

class kept_output : public tape_output {
public:
    explicit kept_output(int error) : error_(error) {}
    int write(const unsigned char *b, size_t n) override
    {
        if (error_) return error_;
        bytes.insert(bytes.end(), b, b + n);
        return 0;
    }
    int finish() override { return 0; }
    std::vector<unsigned char> bytes;

private:
    int error_;
};

// Everything the run tells, in order, as text, with the count of frames
// pushed when it was told (`pushed`, set by the test as it pushes).
class log_observer : public decode_observer {
public:
    void event(const decode_event &e) override
    {
        std::string line = "step " + std::to_string(e.step);
        if (e.step == STEP_HEADER_BROKE) line += " bits " + std::to_string(e.bits);
        if (e.step == STEP_PROGRAM_BYTES) line += " bytes " + std::to_string(e.bytes);
        if (e.step == STEP_CHANNELS)
            line += " mix " + std::to_string(e.mix.first) + "," + std::to_string(e.mix.second);
        if (e.step == STEP_PROGRAM_ENDED) line += " program " + std::to_string(e.program->number);
        told(line);
    }
    program_target program_found(int number, long long start, double rate) override
    {
        told("found " + std::to_string(number) + " at " + std::to_string(start) + " rate " + std::to_string(rate));
        outputs.push_back(std::make_unique<kept_output>(write_error));
        program_target t;
        t.output = outputs.back().get();
        t.name = "GAME-" + std::to_string(number) + ".CAS";
        return t;
    }
    void program_done(const program_summary &p) override
    {
        told("done " + std::to_string(p.number) + " " + summary_text(p));
        done_at.push_back(pushed);
        done.push_back(p);
    }
    void signal_without_header(long long at, double rate) override
    {
        told("without header " + std::to_string(at) + " " + std::to_string(rate));
    }

    static std::string summary_text(const program_summary &p)
    {
        std::string t = p.name + " complete " + std::to_string(p.complete) + " bytes " + std::to_string(p.bytes) +
                        " from " + std::to_string(p.start) + " to " + std::to_string(p.end) + " why " +
                        std::to_string(p.why) + " speed " + std::to_string(p.speed_percent) + " level " +
                        std::to_string(p.level_dbfs) + " margin " + std::to_string(p.margin_db) + " early " +
                        std::to_string(p.ends_early) + " places";
        for (const doubtful_place &d : p.places) t += " " + std::to_string(d.at);
        return t;
    }

    int write_error = 0;
    long long pushed = -1;  // -1: the whole recording at once, by decode_run
    std::vector<std::string> heard;
    std::vector<long long> heard_at;
    std::vector<std::unique_ptr<kept_output>> outputs;
    std::vector<program_summary> done;
    std::vector<long long> done_at;

private:
    void told(const std::string &line)
    {
        heard.push_back(line);
        heard_at.push_back(pushed);
    }
};

std::string outcome_text(const decode_outcome &o)
{
    std::string t = "rate " + std::to_string(o.rate) + " err [" + o.source.err + "] status " +
                    std::to_string(o.source.status) + " failed " + std::to_string(o.source_failed) + " programs " +
                    std::to_string(o.programs) + " without header " + std::to_string(o.signal_without_header) +
                    " doubt " + std::to_string(o.doubt) + " output " + o.failed_output + " " +
                    std::to_string(o.output_error) + " echoes " + std::to_string(o.echoes.size()) + "/" +
                    std::to_string(o.echoes_after.size());
    return t;
}

std::vector<unsigned char> random_tape(size_t n, unsigned seed)
{
    std::vector<unsigned char> tape(n);
    for (unsigned char &b : tape) b = static_cast<unsigned char>(next_random(seed));
    return tape;
}

// A recording: programs with silence around them, at `rate` frames a
// second and `speed` (1.06: 6 % fast), in `channels` channels (the tape
// in the first, the others quieter copies, one inverted, with noise), plus
// hiss.
std::vector<sample_t> recording(const std::vector<std::vector<unsigned char>> &tapes, double rate, double speed,
                                int channels, double gap_seconds = 1.5)
{
    std::vector<sample_t> mono;
    signal_shape shape;
    shape.cell = CELL_SAMPLES * rate / TAPE_RATE / speed;
    shape.high = 11000;
    shape.low = -11000;
    shape.before = static_cast<size_t>(gap_seconds * rate);
    shape.noise = 300;
    for (const auto &tape : tapes) {
        const std::vector<sample_t> one = tape_samples(program_bits(tape), shape);
        mono.insert(mono.end(), one.begin(), one.end());
        ++shape.seed;
    }
    mono.insert(mono.end(), shape.before, 0);
    std::vector<std::vector<sample_t>> all(static_cast<size_t>(channels), mono);
    unsigned seed = 7;
    for (size_t c = 1; c < all.size(); ++c)
        for (sample_t &v : all[c])
            v = static_cast<sample_t>((c % 2 ? -v : v) / 3 + static_cast<int>(next_random(seed) % 2001) - 1000);
    return memory_recording::interleaved(all);
}

struct run_result {
    log_observer log;
    decode_outcome outcome;
};

// The whole recording pulled by decode_run.
std::unique_ptr<run_result> pulled(const std::vector<sample_t> &samples, int channels, double rate,
                                   int write_error = 0)
{
    auto result = std::make_unique<run_result>();
    memory_recording rec(samples, channels, rate, rate == TAPE_RATE ? nullptr : test_libraries());
    decode_workspace ws;
    result->log.write_error = write_error;
    result->outcome = decode_run(rec.source(), ws, result->log);
    return result;
}

// The first `frames` frames pushed in blocks of `block` frames, then the
// end.
std::unique_ptr<run_result> pushed(const std::vector<sample_t> &samples, int channels, double rate, size_t block,
                                   size_t frames = 0, int write_error = 0)
{
    auto result = std::make_unique<run_result>();
    const size_t C = static_cast<size_t>(channels);
    const size_t total = frames ? frames : samples.size() / C;
    decode_workspace ws;
    decode_stream stream;
    sound_format format;
    format.rate = rate;
    format.channels = channels;
    report r;
    result->log.write_error = write_error;
    EXPECT_TRUE(stream.start(format, "rec.wav", rate == TAPE_RATE ? nullptr : test_libraries(), ws, result->log, r))
        << r.err;
    for (size_t at = 0; at < total; at += block) {
        const size_t n = std::min(block, total - at);
        result->log.pushed = static_cast<long long>(at + n);
        stream.push(samples.data() + at * C, n);
    }
    EXPECT_EQ(stream.frames_pushed(), static_cast<long long>(total));
    result->log.pushed = static_cast<long long>(total) + 1;  // (told in finish)
    result->outcome = stream.finish();
    EXPECT_FALSE(stream.running());
    return result;
}

void expect_same(const run_result &a, const run_result &b, const std::string &what)
{
    EXPECT_EQ(a.log.heard, b.log.heard) << what;
    ASSERT_EQ(a.log.outputs.size(), b.log.outputs.size()) << what;
    for (size_t k = 0; k < a.log.outputs.size(); ++k) EXPECT_EQ(a.log.outputs[k]->bytes, b.log.outputs[k]->bytes) << what;
    EXPECT_EQ(outcome_text(a.outcome), outcome_text(b.outcome)) << what;
}

// Recordings whose choices before decoding differ: the tape's own rate,
// mono; a sound card's rate, in stereo (the channels chosen, then read
// again mixed from the start); running fast (read again from the start at
// the nominal speed).
struct stream_case {
    const char *what;
    double rate;
    double speed;
    int channels;
};

class stream_blocks : public testing::TestWithParam<stream_case> {};

TEST_P(stream_blocks, any_blocks_give_what_the_whole_recording_gives)
{
    const stream_case &c = GetParam();
    if (c.rate != TAPE_RATE && !test_libraries()) GTEST_SKIP() << "no resampler in this build";
    const std::vector<sample_t> rec = recording({random_tape(400, 1), random_tape(700, 2)}, c.rate, c.speed, c.channels);
    const auto whole = pulled(rec, c.channels, c.rate);
    ASSERT_EQ(whole->log.outputs.size(), 2u) << c.what;
    ASSERT_EQ(whole->outcome.programs, 2) << c.what;
    EXPECT_FALSE(whole->outcome.doubt) << c.what;
    const size_t frames = rec.size() / static_cast<size_t>(c.channels);
    for (size_t block : {size_t(1), size_t(7), size_t(4097), frames}) {
        const auto part = pushed(rec, c.channels, c.rate, block);
        expect_same(*whole, *part, std::string(c.what) + ", blocks of " + std::to_string(block));
    }
}

INSTANTIATE_TEST_SUITE_P(
    recordings, stream_blocks,
    testing::Values(stream_case{"mono at the tape's rate", TAPE_RATE, 1, 1},
                    stream_case{"stereo at 44.1 kHz", 44100, 1, 2},
                    stream_case{"mono at 48 kHz, 6 % fast", 48000, 1.06, 1}),
    [](const testing::TestParamInfo<stream_case> &info) { return std::to_string(info.index); });

// Each program is given out in the push of the seconds after its end, not
// at the end of the input, and its bytes so far are told as they come: at
// the tape's rate and at a sound card's, in stereo (where the choices read
// the first seconds before anything is decoded).
TEST(stream, each_program_is_told_soon_after_its_end)
{
    for (const stream_case &c : {stream_case{"mono at the tape's rate", TAPE_RATE, 1, 1},
                                 stream_case{"stereo at 44.1 kHz", 44100, 1, 2}}) {
        if (c.rate != TAPE_RATE && !test_libraries()) continue;
        // Long enough (35 s) that bytes are told in the middle of the first.
        const std::vector<sample_t> rec =
            recording({random_tape(6000, 10), random_tape(300, 11), random_tape(900, 12)}, c.rate, 1, c.channels, 3);
        const size_t block = static_cast<size_t>(c.rate / 10);
        const auto part = pushed(rec, c.channels, c.rate, block);
        ASSERT_EQ(part->log.done.size(), 3u) << c.what;
        for (size_t k = 0; k < 3; ++k) {
            const program_summary &p = part->log.done[k];
            const double end_frame = static_cast<double>(p.end) / p.rate * c.rate;
            // (The end is known once a little silence has followed it, in
            // the decoder's next chunk of signal.)
            EXPECT_LT(static_cast<double>(part->log.done_at[k]), end_frame + 2 * c.rate) << c.what << ", program " << k + 1;
        }
        long long last = 0;
        size_t told = 0;
        for (size_t k = 0; k < part->log.heard.size() && part->log.heard[k].rfind("done 1", 0) != 0; ++k) {
            const std::string prefix = "step " + std::to_string(STEP_PROGRAM_BYTES) + " bytes ";
            if (part->log.heard[k].rfind(prefix, 0) != 0) continue;
            const long long bytes = std::stoll(part->log.heard[k].substr(prefix.size()));
            EXPECT_GT(bytes, last) << c.what;
            last = bytes;
            if (part->log.heard_at[k] < part->log.done_at[0]) ++told;
        }
        EXPECT_GE(told, 2u) << c.what;  // the sync byte, then 4096 bytes
        EXPECT_LE(last, part->log.done[0].bytes) << c.what;
    }
}

// The end of the input (the user's stop) inside the second program: the
// first whole, the second cut where the input ended and in doubt, as the
// decoder gives a recording that ends there.
TEST(stream, finish_in_the_middle_of_a_program_gives_it_cut_and_in_doubt)
{
    const auto first = random_tape(300, 3), second = random_tape(3000, 4);
    const std::vector<sample_t> rec = recording({first, second}, TAPE_RATE, 1, 1);
    const auto whole = pulled(rec, 1, TAPE_RATE);
    ASSERT_EQ(whole->log.done.size(), 2u);
    const program_summary &p2 = whole->log.done[1];
    const size_t middle = static_cast<size_t>((p2.start + p2.end) / 2);
    const auto cut = pushed(rec, 1, TAPE_RATE, 1000, middle);
    ASSERT_EQ(cut->log.done.size(), 2u);
    EXPECT_EQ(cut->log.outputs[0]->bytes, whole->log.outputs[0]->bytes);
    const program_summary &c2 = cut->log.done[1];
    EXPECT_TRUE(c2.complete);
    EXPECT_TRUE(c2.ends_early);
    EXPECT_TRUE(cut->outcome.doubt);
    EXPECT_LT(c2.bytes, p2.bytes);
    EXPECT_GT(c2.bytes, p2.bytes / 3);
    // What came out of it is the start of the whole program's tape.
    const std::vector<unsigned char> &part = cut->log.outputs[1]->bytes, &all = whole->log.outputs[1]->bytes;
    ASSERT_LE(part.size(), all.size());
    EXPECT_TRUE(std::equal(part.begin(), part.end() - 1, all.begin()));
    // The same as the recording cut there, pulled.
    const auto file = pulled(std::vector<sample_t>(rec.begin(), rec.begin() + static_cast<long>(middle)), 1, TAPE_RATE);
    expect_same(*file, *cut, "cut in the middle of program 2");
}

TEST(stream, floats_are_the_samples_they_round_to)
{
    const std::vector<sample_t> rec = recording({random_tape(200, 5)}, TAPE_RATE, 1, 1);
    std::vector<float> floats(rec.size());
    for (size_t k = 0; k < rec.size(); ++k) floats[k] = static_cast<float>(rec[k]) / 32768.0f;
    floats[10] = 3.0f;  // clipped to full scale: silence before the tape
    floats[11] = -3.0f;
    const auto whole = pulled(rec, 1, TAPE_RATE);
    log_observer log;
    decode_workspace ws;
    decode_stream stream;
    report r;
    ASSERT_TRUE(stream.start(sound_format(), "rec.wav", nullptr, ws, log, r)) << r.err;
    for (size_t at = 0; at < floats.size(); at += 333) stream.push(floats.data() + at, std::min<size_t>(333, floats.size() - at));
    const decode_outcome o = stream.finish();
    ASSERT_EQ(log.outputs.size(), 1u);
    EXPECT_EQ(log.outputs[0]->bytes, whole->log.outputs[0]->bytes);
    EXPECT_EQ(outcome_text(o), outcome_text(whole->outcome));
}

// An output that fails ends the run there, as it ends decode_run: the
// pushes after it say so and decode nothing more.
TEST(stream, failed_output_ends_the_run)
{
    const std::vector<sample_t> rec = recording({random_tape(600, 6), random_tape(600, 7)}, TAPE_RATE, 1, 1);
    const auto whole = pulled(rec, 1, TAPE_RATE, ENOSPC);
    log_observer log;
    log.write_error = ENOSPC;
    decode_workspace ws;
    decode_stream stream;
    report r;
    ASSERT_TRUE(stream.start(sound_format(), "rec.wav", nullptr, ws, log, r)) << r.err;
    bool refused = false;
    for (size_t at = 0; at < rec.size(); at += 512)
        if (!stream.push(rec.data() + at, std::min<size_t>(512, rec.size() - at))) refused = true;
    EXPECT_TRUE(refused);
    const decode_outcome o = stream.finish();
    EXPECT_EQ(o.output_error, ENOSPC);
    EXPECT_EQ(log.heard, whole->log.heard);
    EXPECT_EQ(outcome_text(o), outcome_text(whole->outcome));
}

// Formats that cannot be decoded are refused with the name and the reason;
// a stream with nothing pushed ends with nothing found; a stream is started
// again after its end.
TEST(stream, start_refuses_what_cannot_be_decoded_and_starts_again)
{
    log_observer log;
    decode_workspace ws;
    decode_stream stream;
    sound_format bad;
    bad.channels = 0;
    report r;
    EXPECT_FALSE(stream.start(bad, "line-in", nullptr, ws, log, r));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("line-in"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no channels"), std::string::npos) << r.err;
    bad.channels = 1;
    bad.rate = std::nan("");
    r = report();
    EXPECT_FALSE(stream.start(bad, "line-in", nullptr, ws, log, r));
    EXPECT_NE(r.err.find("line-in"), std::string::npos) << r.err;
    EXPECT_FALSE(stream.running());
    EXPECT_FALSE(stream.push(static_cast<const sample_t *>(nullptr), 0));

    r = report();
    ASSERT_TRUE(stream.start(sound_format(), "line-in", nullptr, ws, log, r)) << r.err;
    decode_outcome o = stream.finish();
    EXPECT_EQ(o.programs, 0);
    const std::vector<sample_t> rec = recording({random_tape(100, 8)}, TAPE_RATE, 1, 1);
    ASSERT_TRUE(stream.start(sound_format(), "line-in", nullptr, ws, log, r)) << r.err;
    EXPECT_TRUE(stream.push(rec.data(), rec.size()));
    o = stream.finish();
    EXPECT_EQ(o.programs, 1);
    EXPECT_FALSE(o.doubt);
}

// A stream left without finish() ends its run when it goes, as finish()
// would (nothing of the run is left behind, which the sanitizers check).
TEST(stream, a_stream_dropped_unfinished_ends_its_run)
{
    const std::vector<sample_t> rec = recording({random_tape(500, 9)}, TAPE_RATE, 1, 1);
    log_observer log;
    decode_workspace ws;
    {
        decode_stream stream;
        report r;
        ASSERT_TRUE(stream.start(sound_format(), "rec.wav", nullptr, ws, log, r)) << r.err;
        stream.push(rec.data(), rec.size() / 2);
    }
    ASSERT_EQ(log.done.size(), 1u);
    EXPECT_TRUE(log.done[0].ends_early);
}

}  // namespace
