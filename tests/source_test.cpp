// The sound source above the readers: the input known by its first bytes,
// its sound brought to the tape's rate, and a reader of the caller's.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "memory_reader.h"
#include "source.h"
#include "test_libraries.h"
#include "voc_bytes.h"

namespace {

// A sound source over the bytes of a file held in memory, closed at the end.
struct file_source {
    bytes content;
    std::unique_ptr<memory_stream> stream;
    sound_source s;
    report r;
    explicit file_source(const bytes &c) : content(c) {}
    ~file_source() { source_close(s); }
    // `pipe`: the bytes come as through a pipe (no size, no seek).
    bool open(const std::string &name, bool pipe = false)
    {
        stream = std::make_unique<memory_stream>(content.data(), content.size(), pipe);
        return source_open(s, *stream, name, test_libraries(), r);
    }
};

// The source: the file known by its first bytes, its sound at the tape's rate.
TEST(source, voc_at_the_tapes_rate_goes_through_unchanged)
{
    const bytes samples = counting(20000, 3);
    file_source f(voc_file({sound_block(samples)}));
    ASSERT_TRUE(f.open("x.bin"));
    std::vector<sample_t> got(30000);
    EXPECT_EQ(source_read(f.s, got.data(), got.size()), samples.size());
    EXPECT_EQ(source_end(f.s), END_TERMINATOR);
    got.resize(samples.size());
    const std::vector<int> want = as_read(samples);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
}

#if TAPE_SOUND_LIBS
TEST(source, other_rates_are_brought_to_the_tapes)
{
    // One second at 22,222 Hz (time constant 211).
    file_source f(voc_file({sound_block(bytes(22222, 0xC0), 211)}));
    ASSERT_TRUE(f.open("x.voc", true));
    std::vector<sample_t> got(30000);
    const size_t n = source_read(f.s, got.data(), got.size());
    EXPECT_NEAR(static_cast<double>(n), TAPE_RATE, 2);
    EXPECT_NEAR(got[n / 2], (0xC0 - 128) * 256, 64);
}
#endif

#if TAPE_SOUND_LIBS
// Silence at another rate than the tape's is handed out at the tape's rate
// without going through the converter: as many frames as it lasts, all 0,
// and the sound after it converted as before.
TEST(source, silence_block_at_another_rate_comes_out_at_the_tapes)
{
    // 0.5 s of a steady level at 22,222 Hz (time constant 211), 2 s of
    // silence (44,444 frames), 0.5 s of the level again.
    const unsigned count = 44444 - 1;
    file_source f(voc_file({sound_block(bytes(11111, 0xC0), 211),
                                     block(3, {static_cast<unsigned char>(count & 0xFF),
                                               static_cast<unsigned char>(count >> 8), 211}),
                                     sound_block(bytes(11111, 0xC0), 211)}));
    ASSERT_TRUE(f.open("s.voc", true));
    std::vector<sample_t> got(60000);
    const size_t n = source_read(f.s, got.data(), got.size());
    EXPECT_NEAR(static_cast<double>(n), 3 * TAPE_RATE, 4);
    const double level = (0xC0 - 128) * 256;
    EXPECT_NEAR(got[static_cast<size_t>(0.25 * TAPE_RATE)], level, 64);
    // The silence, away from the converter's rest at both ends.
    for (size_t i = static_cast<size_t>(0.6 * TAPE_RATE); i < static_cast<size_t>(2.4 * TAPE_RATE); ++i)
        ASSERT_EQ(got[i], 0) << "frame " << i;
    EXPECT_NEAR(got[static_cast<size_t>(2.75 * TAPE_RATE)], level, 64);
}
#endif

TEST(source, neither_voc_nor_sound_file_is_refused_by_name)
{
    file_source f(bytes(200, 'x'));
    EXPECT_FALSE(f.open("notes.txt"));
    EXPECT_EQ(f.r.status, 1);
    EXPECT_EQ(f.r.err.rfind("Error: notes.txt is neither a VOC file nor a sound file", 0), 0u) << f.r.err;
}


// What the sniffing says of inputs that are no sound.
struct sniffed_refusal_case {
    const char *what;
    bytes content;
    bool pipe;
    const char *message;
};

const sniffed_refusal_case sniffed_refusal_cases[] = {
    {"empty", {}, false,
     "Error: in.wav is neither a VOC file nor a sound file that can be read: the file is "
     "empty\n"},
#if TAPE_SOUND_LIBS
#if TAPE_FFMPEG
    // An ID3 tag goes to FFmpeg, which finds no sound after it.
    {"mpeg_audio_tag_alone", concat({bytes{'I', 'D', '3', 4}, bytes(400, 0)}), false,
     "Error: in.wav is neither a VOC file nor a sound file that can be read: Invalid data found "
     "when processing input\n"},
#else
    {"mpeg_audio", concat({bytes{'I', 'D', '3', 4}, bytes(400, 0)}), false,
     "Error: in.wav is neither a VOC file nor a sound file that can be read: MPEG audio is not "
     "read; convert it to WAV or FLAC\n"},
#endif
    // A broken sound file through a pipe is refused as the same file would be.
    {"sound_file_through_a_pipe", concat({bytes{'R', 'I', 'F', 'F'}, bytes(200, 0)}), true,
     "Error: in.wav is neither a VOC file nor a sound file that can be read: its first bytes "
     "are those of no kind of sound file that is read\n"},
#else
    {"no_voc", bytes(200, 'x'), false,
     "Error: in.wav is neither a VOC file nor a sound file that can be read: this build reads "
     "VOC files alone\n"},
#endif
};

class sniffed_refusal_test : public testing::TestWithParam<sniffed_refusal_case> {};

TEST_P(sniffed_refusal_test, by_its_first_bytes)
{
    const sniffed_refusal_case &c = GetParam();
    file_source f(c.content);
    EXPECT_FALSE(f.open("in.wav", c.pipe));
    EXPECT_EQ(f.r.status, 1);
    EXPECT_EQ(f.r.err, c.message);
}

INSTANTIATE_TEST_SUITE_P(source, sniffed_refusal_test, testing::ValuesIn(sniffed_refusal_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// A reader of the caller's: its frames go through as they are at the
// tape's rate; restarted mixed, the source hands out one channel.
TEST(source, reader_of_the_callers_and_its_restart_mixed)
{
    std::vector<sample_t> frames;
    for (int i = 0; i < 5000; ++i) {
        frames.push_back(static_cast<sample_t>(i));
        frames.push_back(static_cast<sample_t>(-3 * i));
    }
    sound_format format;
    format.channels = 2;
    memory_reader reader(frames.data(), 5000, format);
    sound_source s;
    report r;
    ASSERT_TRUE(source_open_reader(s, reader, "mem", nullptr, r)) << r.err;
    EXPECT_EQ(s.channels, 2);
    std::vector<sample_t> got(2 * 6000);
    ASSERT_EQ(source_read(s, got.data(), 6000), 5000u);
    EXPECT_EQ(source_end(s), END_OF_FILE);
    EXPECT_TRUE(std::equal(frames.begin(), frames.end(), got.begin()));

    channel_mix difference;
    difference.second = 1;
    difference.sign = -1;
    ASSERT_TRUE(source_restart_mixed(s, difference, 1));
    EXPECT_EQ(s.channels, 1);
    ASSERT_EQ(source_read(s, got.data(), 6000), 5000u);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], (i + 3 * i) / 2) << i;
    source_close(s);
}

// A recording at the tape's own rate goes through unconverted, also where
// its file declares the rate in whole hertz; one further off is converted.
struct tape_rate_case {
    const char *what;
    unsigned rate;  // declared by a type-9 block
    bool unchanged;
};

const tape_rate_case tape_rate_cases[] = {
    {"declared_10989", 10989, true},
    {"declared_10990", 10990, true},
#if TAPE_SOUND_LIBS
    {"declared_10988_is_1_01_hz_off", 10988, false},
    {"declared_11025_is_converted", 11025, false},
#endif
};

class tape_rate_test : public testing::TestWithParam<tape_rate_case> {};

TEST_P(tape_rate_test, passed_through_within_1_hz)
{
    const tape_rate_case &c = GetParam();
    bytes content = {static_cast<unsigned char>(c.rate), static_cast<unsigned char>(c.rate >> 8), 0, 0,
                     16, 1, 4, 0, 0, 0, 0, 0};
    std::vector<int> want;
    for (int i = 0; i < 20000; ++i) {
        const int v = (i / 4 % 2 ? 9000 : -9000) + i % 7;
        want.push_back(v);
        content.push_back(static_cast<unsigned char>(v & 0xFF));
        content.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
    }
    file_source f(voc_file({block(9, content)}));
    ASSERT_TRUE(f.open("t9.voc")) << f.r.err;
    std::vector<sample_t> got(30000);
    const size_t n = source_read(f.s, got.data(), got.size());
    got.resize(n);
    if (c.unchanged)
        EXPECT_TRUE(n == want.size() && std::equal(got.begin(), got.end(), want.begin()));
    else
        EXPECT_FALSE(n == want.size() && std::equal(got.begin(), got.end(), want.begin()));
}

INSTANTIATE_TEST_SUITE_P(source, tape_rate_test, testing::ValuesIn(tape_rate_cases),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
