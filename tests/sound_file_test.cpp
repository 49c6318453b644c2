#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sound_file.h"
#include "written_sound.h"

namespace {

// Frames that differ from one to the next, so that a lost one shows.
std::vector<short> ramp(size_t n)
{
    std::vector<short> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<short>((i * 37) % 60000 - 30000);
    return s;
}

// A stream over bytes in memory that says it is `claimed` bytes long: a
// file that lost its tail after it was opened says its old size.
class shrunk_stream : public memory_stream {
public:
    shrunk_stream(const std::vector<unsigned char> &b, long long claimed)
        : memory_stream(b.data(), b.size()), claimed_(claimed)
    {
    }
    long long size() const override { return claimed_; }

private:
    long long claimed_;
};

struct read_result {
    std::vector<short> frames;
    sound_end end = END_NOT_YET;
    std::string errors, warnings;
};

read_result read_all(byte_stream &stream)
{
    loaded_sound_libraries libs;
    auto in = std::make_unique<byte_input>();
    input_start(*in, stream, "rec");
    std::string why;
    std::unique_ptr<sound_reader> reader = open_sound_file(*in, libs, why);
    read_result got;
    if (!reader) {
        got.errors = why;
        return got;
    }
    sound_format format;
    while (reader->next_run(format)) {
        std::vector<short> buffer(1000);
        for (size_t n; (n = reader->read(buffer.data(), buffer.size())) > 0;)
            got.frames.insert(got.frames.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
    }
    got.end = reader->end();
    got.errors = reader->outcome().errors.err;
    got.warnings = reader->outcome().warnings.err;
    return got;
}

memory_file written(int format, const std::vector<short> &samples)
{
    loaded_sound_libraries libs;
    std::string why;
    const sndfile_api *sf = libs.sndfile(why);
    memory_file file;
    if (sf == nullptr || !write_sound(*sf, format, 1, 10989, samples, file))
        ADD_FAILURE() << "libsndfile did not write format " << format << ": " << why;
    return file;
}

// What a stream written to a pipe declares: the length is not known when
// the header is written (ffmpeg -f wav -, -f flac -). The whole sound is
// there, and it is read to the end of the file as complete.
struct unknown_length_case {
    const char *what;
    int format;
    std::vector<std::pair<size_t, unsigned char>> patches;
};

const unknown_length_case unknown_length_cases[] = {
    {"WAV data size 0xFFFFFFFF", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
     {{40, 0xFF}, {41, 0xFF}, {42, 0xFF}, {43, 0xFF}}},
    {"WAV RIFF and data sizes 0xFFFFFFFF", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
     {{4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}, {40, 0xFF}, {41, 0xFF}, {42, 0xFF}, {43, 0xFF}}},
    // (sox and ffmpeg write an AU stream so)
    {"AU data size 0xFFFFFFFF", SF_FORMAT_AU | SF_FORMAT_PCM_16,
     {{8, 0xFF}, {9, 0xFF}, {10, 0xFF}, {11, 0xFF}}},
    // STREAMINFO's 36 bits of total samples, after 16 bits per sample
    {"FLAC of 0 total samples", SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
     {{21, 0xF0}, {22, 0}, {23, 0}, {24, 0}, {25, 0}}},
};

class unknown_length_test : public testing::TestWithParam<unknown_length_case> {};

TEST_P(unknown_length_test, is_read_to_the_end_of_the_file)
{
    const unknown_length_case &c = GetParam();
    const std::vector<short> samples = ramp(30000);
    memory_file file = written(c.format, samples);
    for (const auto &p : c.patches) file.bytes[p.first] = p.second;
    memory_stream stream(file.bytes.data(), file.bytes.size());
    const read_result got = read_all(stream);
    EXPECT_EQ(got.errors, "") << c.what;
    EXPECT_EQ(got.end, END_OF_FILE) << c.what;
    EXPECT_EQ(got.frames, samples) << c.what;
}

INSTANTIATE_TEST_SUITE_P(sound_file, unknown_length_test, testing::ValuesIn(unknown_length_cases));

// A file that loses its tail while it is read: every frame of the part
// still there is handed out (a program lying wholly in it is kept), then
// the read ends as cut, saying so.
TEST(sound_file, a_file_that_shrank_keeps_what_is_still_there)
{
    for (int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16}) {
        const std::vector<short> samples = ramp(100000);
        memory_file file = written(format, samples);
        const long long whole = static_cast<long long>(file.bytes.size());
        std::vector<unsigned char> left(file.bytes.begin(), file.bytes.begin() + whole / 2);
        // What the half holds, read as a file that was that long from the start.
        memory_stream honest(left.data(), left.size());
        const read_result cut = read_all(honest);
        shrunk_stream stream(left, whole);
        const read_result got = read_all(stream);
        EXPECT_EQ(got.end, END_CUT) << format << got.errors;
        EXPECT_NE(got.errors.find("rec became shorter while it was read"), std::string::npos)
            << got.errors;
        EXPECT_GE(got.frames.size() + 4608, samples.size() / 2) << format;
        EXPECT_GE(got.frames.size(), cut.frames.size()) << format;
        ASSERT_LE(got.frames.size(), samples.size());
        EXPECT_TRUE(std::equal(got.frames.begin(), got.frames.end(), samples.begin())) << format;
    }
}

// An Ogg file declares no length: one cut short (a download that stopped)
// ends inside its last page, which the library drops without a word, or on
// a page that does not end the stream. Both end as cut, saying so; the
// whole file ends as it should.
TEST(sound_file, an_ogg_file_cut_short_ends_as_cut)
{
    const memory_file file = written(SF_FORMAT_OGG | SF_FORMAT_VORBIS, ramp(60000));
    const std::vector<unsigned char> &b = file.bytes;
    // Where the last page begins.
    size_t last = 0;
    for (size_t i = 0; i + 4 <= b.size(); ++i)
        if (b[i] == 'O' && b[i + 1] == 'g' && b[i + 2] == 'g' && b[i + 3] == 'S') last = i;
    ASSERT_GT(last, 0u);
    struct cut_case {
        const char *what;
        size_t size;
        sound_end end;
        const char *says;
    };
    const cut_case cases[] = {
        {"whole", b.size(), END_OF_FILE, ""},
        {"inside its last page", last + (b.size() - last) / 2, END_CUT, "its last Ogg page ends inside it"},
        {"at a page that does not end the stream", last, END_CUT, "its last Ogg page does not end the stream"},
    };
    for (const cut_case &c : cases) {
        std::vector<unsigned char> bytes(b.begin(), b.begin() + static_cast<long>(c.size));
        memory_stream stream(bytes.data(), bytes.size());
        const read_result got = read_all(stream);
        EXPECT_EQ(got.end, c.end) << c.what << ": " << got.errors;
        if (*c.says) EXPECT_NE(got.errors.find(c.says), std::string::npos) << c.what << ": " << got.errors;
        else EXPECT_EQ(got.errors, "") << c.what;
    }
}

// A file of `size` bytes that holds `head` at its start, `tail` at its end
// and zeros between, as a sparse file does, without the memory.
class sparse_stream : public byte_stream {
public:
    sparse_stream(std::vector<unsigned char> head, std::vector<unsigned char> tail, long long size)
        : head_(std::move(head)), tail_(std::move(tail)), size_(size)
    {
    }
    size_t read(void *to, size_t n, int &) override
    {
        unsigned char *out = static_cast<unsigned char *>(to);
        const long long tail_at = size_ - static_cast<long long>(tail_.size());
        size_t done = 0;
        for (; done < n && pos_ < size_; ++done, ++pos_) {
            if (pos_ < static_cast<long long>(head_.size()))
                out[done] = head_[static_cast<size_t>(pos_)];
            else if (pos_ >= tail_at)
                out[done] = tail_[static_cast<size_t>(pos_ - tail_at)];
            else if (tail_at - pos_ > 65536 && n - done > 1) {
                // A run of zeros at once.
                const size_t run = static_cast<size_t>(std::min<long long>(
                    static_cast<long long>(n - done), tail_at - pos_ - 1));
                std::memset(out + done, 0, run);
                done += run - 1;
                pos_ += static_cast<long long>(run) - 1;
            } else {
                out[done] = 0;
            }
        }
        return done;
    }
    bool seek(long long offset) override
    {
        if (offset < 0 || offset > size_) return false;
        pos_ = offset;
        return true;
    }
    long long size() const override { return size_; }

private:
    std::vector<unsigned char> head_, tail_;
    long long size_;
    long long pos_ = 0;
};

// The 44-byte header of a 16-bit stereo WAV file at 10989 Hz whose sound
// chunk declares `declared` bytes.
std::vector<unsigned char> wav16_header(unsigned declared)
{
    std::vector<unsigned char> h = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E',
                                    'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                                    0xED, 0x2A, 0, 0, 0xB4, 0xAB, 0, 0, 4, 0, 16, 0,
                                    'd', 'a', 't', 'a', 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) h[40 + i] = static_cast<unsigned char>(declared >> (8 * i));
    return h;
}

// A plain WAV file of more than 4 GiB of sound: its 32-bit size wrapped, or
// says 0xFFFFFFFF. All of it is read, to the sound at its end, with a
// warning.
TEST(sound_file, a_wav_file_past_4_gib_is_read_to_its_end)
{
    const long long sound = (1LL << 32) + 1000;
    // The last two frames, little-endian: 0x1000, 0x2000 and 0x3000, 0x4000.
    const std::vector<unsigned char> tail = {0, 0x10, 0, 0x20, 0, 0x30, 0, 0x40};
    for (const unsigned declared : {1000u, 0xFFFFFFFFu}) {
        sparse_stream stream(wav16_header(declared), tail, 44 + sound);
        loaded_sound_libraries libs;
        auto in = std::make_unique<byte_input>();
        input_start(*in, stream, "big.wav");
        std::string why;
        std::unique_ptr<sound_reader> reader = open_sound_file(*in, libs, why);
        ASSERT_TRUE(reader) << why;
        sound_format format;
        ASSERT_TRUE(reader->next_run(format));
        std::vector<short> buffer(1 << 16);
        long long frames = 0;
        short last[4] = {0, 0, 0, 0};
        for (size_t n; (n = reader->read(buffer.data(), buffer.size() / 2)) > 0;) {
            frames += static_cast<long long>(n);
            const size_t samples = 2 * n;
            for (size_t i = samples >= 4 ? samples - 4 : 0, k = 4 - std::min<size_t>(samples, 4);
                 i < samples; ++i, ++k)
                last[k] = buffer[i];
        }
        EXPECT_EQ(frames, sound / 4) << declared;
        EXPECT_EQ(reader->end(), END_OF_FILE) << declared;
        EXPECT_EQ(reader->outcome().errors.err, "") << declared;
        EXPECT_NE(reader->outcome().warnings.err.find("Warning: big.wav: its sound goes on for"),
                  std::string::npos)
            << reader->outcome().warnings.err;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(last[k], 0x1000 * (k + 1)) << declared;
    }
}

}  // namespace
