// A recording read as it comes: from a stream that hands out its bytes a
// few at a time and has no length (a pipe), and the first seconds kept so
// that the source can start again from the beginning once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "memory_reader.h"
#include "replay_reader.h"
#include "source.h"
#include "test_libraries.h"

namespace {

std::vector<sample_t> ramp(size_t frames, int channels)
{
    std::vector<sample_t> s(frames * static_cast<size_t>(channels));
    for (size_t k = 0; k < s.size(); ++k) s[k] = static_cast<sample_t>((k * 37) % 65536 - 32768);
    return s;
}

// Reads `r` in pieces of `piece` frames until it ends; the frames of its runs.
std::vector<sample_t> read_all(sound_reader &r, size_t piece, int channels)
{
    std::vector<sample_t> got, buffer(piece * static_cast<size_t>(channels));
    sound_format f;
    while (r.next_run(f))
        while (size_t n = r.read(buffer.data(), piece))
            got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<long>(n * static_cast<size_t>(channels)));
    return got;
}

struct replay_case {
    const char *what;
    size_t read_first;  // frames read before the rewind
    size_t limit;       // frames kept at most (the seconds at a rate of 1000)
    bool rewinds;
};

class replay_test : public testing::TestWithParam<replay_case> {};

// Within the frames kept, a rewind hands out the sound from its start again
// and then the rest as it comes, frame for frame; past them it is refused
// and the sound goes on where it was.
TEST_P(replay_test, hands_out_the_sound_again_from_its_start)
{
    const replay_case &c = GetParam();
    const int channels = 2;
    const std::vector<sample_t> sound = ramp(5000, channels);
    sound_format format;
    format.rate = 1000;
    format.channels = channels;
    memory_reader inner(sound.data(), 5000, format);
    replay_reader replay(inner, static_cast<double>(c.limit) / 1000, 1u << 20);
    sound_format f;
    ASSERT_TRUE(replay.next_run(f));
    std::vector<sample_t> first(c.read_first * channels);
    size_t have = 0;
    while (have < c.read_first) {
        const size_t n = replay.read(first.data() + have * channels, std::min<size_t>(333, c.read_first - have));
        ASSERT_GT(n, 0u);
        have += n;
    }
    EXPECT_EQ(replay.rewind(), c.rewinds);
    EXPECT_EQ(replay.refused(), !c.rewinds);
    std::vector<sample_t> rest;
    if (c.rewinds) {
        rest = read_all(replay, 701, channels);
        EXPECT_EQ(rest, sound);
    } else {
        std::vector<sample_t> buffer(701 * channels);
        while (size_t n = replay.read(buffer.data(), 701)) rest.insert(rest.end(), buffer.begin(), buffer.begin() + static_cast<long>(n * channels));
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), sound.begin() + static_cast<long>(c.read_first * channels)));
        EXPECT_EQ(rest.size(), sound.size() - c.read_first * channels);
    }
    EXPECT_FALSE(replay.rewind());  // once only
}

const replay_case replay_cases[] = {
    {"nothing_read_yet", 0, 2000, true},
    {"some_read", 1500, 2000, true},
    {"all_that_is_kept", 2000, 2000, true},
    {"all_the_sound_within_the_limit", 5000, 6000, true},
    {"past_the_limit", 2001, 2000, false},
};

INSTANTIATE_TEST_SUITE_P(live, replay_test, testing::ValuesIn(replay_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// A run of silence alone (a VOC file's silence block) is passed over, not
// read: what was kept would lack it, so the sound is not given again.
class silence_first : public memory_reader {
public:
    using memory_reader::memory_reader;
    long long silence_left() const override { return skipped_ ? 0 : 500; }
    void skip_silence() override { skipped_ = true; }

private:
    bool skipped_ = false;
};

TEST(live, silence_passed_over_is_not_given_again)
{
    const std::vector<sample_t> sound = ramp(1000, 1);
    sound_format format;
    format.rate = 1000;
    silence_first inner(sound.data(), 1000, format);
    replay_reader replay(inner, 10, 1u << 20);
    sound_format f;
    ASSERT_TRUE(replay.next_run(f));
    EXPECT_EQ(replay.silence_left(), 500);
    replay.skip_silence();
    std::vector<sample_t> got(100);
    EXPECT_EQ(replay.read(got.data(), 100), 100u);
    EXPECT_FALSE(replay.rewind());
    EXPECT_TRUE(replay.refused());
}

#if TAPE_SOUND_LIBS

typedef std::vector<unsigned char> bytes;

void put32(bytes &b, size_t at, unsigned long v)
{
    for (int k = 0; k < 4; ++k) b[at + static_cast<size_t>(k)] = static_cast<unsigned char>(v >> (8 * k));
}

// A 16-bit WAV file of `samples` (mono, 22,050 Hz) whose RIFF and data
// sizes are `riff` and `data`; 0 for each: the true sizes.
bytes wav_file(const std::vector<sample_t> &samples, unsigned long riff = 0, unsigned long data = 0)
{
    const unsigned long n = static_cast<unsigned long>(samples.size() * 2);
    bytes b(44);
    std::memcpy(&b[0], "RIFF\0\0\0\0WAVEfmt ", 16);
    put32(b, 4, riff ? riff : n + 36);
    put32(b, 16, 16);
    b[20] = 1;
    b[22] = 1;
    put32(b, 24, 22050);
    put32(b, 28, 44100);
    b[32] = 2;
    b[34] = 16;
    std::memcpy(&b[36], "data", 4);
    put32(b, 40, data ? data : n);
    for (sample_t s : samples) {
        b.push_back(static_cast<unsigned char>(s & 0xFF));
        b.push_back(static_cast<unsigned char>((s >> 8) & 0xFF));
    }
    return b;
}

// The bytes of a file as a pipe gives them: no length, no seek, at most
// `piece` bytes a read; with `stop_at`, asked to stop there.
class trickle_stream : public byte_stream {
public:
    trickle_stream(const bytes &b, size_t piece, size_t stop_at = SIZE_MAX) : b_(b), piece_(piece), stop_at_(stop_at) {}
    size_t read(void *to, size_t n, int &) override
    {
        const size_t end = std::min(b_.size(), stop_at_);
        if (at_ >= end) {
            stopped_ = at_ == stop_at_;
            return 0;
        }
        n = std::min({n, piece_, end - at_});
        std::memcpy(to, b_.data() + at_, n);
        at_ += n;
        return n;
    }
    bool seek(long long) override { return false; }
    long long size() const override { return -1; }
    bool interrupted() const override { return stopped_; }

private:
    const bytes &b_;
    size_t piece_, stop_at_, at_ = 0;
    bool stopped_ = false;
};

std::vector<sample_t> source_samples(sound_source &s)
{
    std::vector<sample_t> got, buffer(4096);
    while (size_t n = source_read(s, buffer.data(), buffer.size())) got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
    return got;
}

struct stream_case {
    const char *what;
    unsigned long riff, data;  // the sizes that the header declares (0: the true ones)
    size_t piece;              // bytes a read at most
    size_t stop_at;            // asked to stop after this many bytes (SIZE_MAX: never)
    sound_end end;
    bool error;                // the source's report holds an error
};

class stream_test : public testing::TestWithParam<stream_case> {};

// The sound of a stream is the sound of its file, in whatever pieces the
// bytes come, under the sizes that programs writing to a pipe declare; a
// stream that ends before the size that its header declares (a true one)
// is cut, one that was asked to stop is not.
TEST_P(stream_test, gives_the_sound_of_its_file)
{
    const stream_case &c = GetParam();
    std::vector<sample_t> sound(22050 * 2);
    for (size_t k = 0; k < sound.size(); ++k) sound[k] = static_cast<sample_t>(k % 200 < 100 ? 9000 : -9000);
    const bytes as_file = wav_file(sound);
    const bytes as_stream = wav_file(sound, c.riff, c.data);
    const bytes &given = c.data == 1 ? as_file : as_stream;
    // (data 1: the true sizes, the stream cut short by a quarter.)
    const bytes cut(given.begin(), given.end() - static_cast<long>(c.data == 1 ? given.size() / 4 : 0));

    memory_stream file(as_file.data(), as_file.size());
    sound_source from_file;
    report r_file;
    ASSERT_TRUE(source_open(from_file, file, "f.wav", test_libraries(), r_file));
    const std::vector<sample_t> want = source_samples(from_file);

    trickle_stream pipe(cut, c.piece, c.stop_at);
    sound_source live;
    report r;
    ASSERT_TRUE(source_open_live(live, pipe, "-", test_libraries(), r, replay_reader::listener())) << r.err;
    const std::vector<sample_t> got = source_samples(live);
    EXPECT_EQ(source_end(live), c.end);
    report outcome;
    source_outcome(live, outcome, true);
    EXPECT_EQ(outcome.status != 0, c.error) << outcome.err;
    if (c.stop_at == SIZE_MAX && c.data != 1) {
        EXPECT_EQ(got, want);
    } else {
        // The same up to where it ends (but for the rate conversion's last
        // samples, which see the end).
        ASSERT_LT(got.size(), want.size());
        ASSERT_GT(got.size(), 800u);
        const size_t same = static_cast<size_t>(std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin());
        EXPECT_GE(same + 400, got.size()) << "of " << got.size() << " samples, the first " << same << " alike";
    }
    source_close(live);
    source_close(from_file);
}

const stream_case stream_cases[] = {
    {"arecord_sizes_one_byte_a_read", 0x7FFFFFFFul + 36, 0x7FFFFFFFul, 1, SIZE_MAX, END_OF_FILE, false},
    {"arecord_sizes_7_frames_a_read", 0x7FFFFFFFul + 36, 0x7FFFFFFFul, 14, SIZE_MAX, END_OF_FILE, false},
    {"arecord_sizes_4097_frames_a_read", 0x7FFFFFFFul + 36, 0x7FFFFFFFul, 8194, SIZE_MAX, END_OF_FILE, false},
    {"sox_sizes", 0x7FFFF024ul, 0x7FFFF000ul, 4097, SIZE_MAX, END_OF_FILE, false},
    {"ffmpeg_sizes", 0xFFFFFFFFul, 0xFFFFFFFFul, 333, SIZE_MAX, END_OF_FILE, false},
    {"true_sizes", 0, 0, 1000, SIZE_MAX, END_OF_FILE, false},
    {"true_sizes_stream_cut_short", 0, 1, 1000, SIZE_MAX, END_CUT, true},
    {"true_sizes_asked_to_stop", 0, 0, 1000, 30001, END_OF_FILE, false},
    {"arecord_sizes_asked_to_stop", 0x7FFFFFFFul + 36, 0x7FFFFFFFul, 7, 20001, END_OF_FILE, false},
};

INSTANTIATE_TEST_SUITE_P(live, stream_test, testing::ValuesIn(stream_cases),
                         [](const auto &info) { return std::string(info.param.what); });

#endif

}  // namespace
