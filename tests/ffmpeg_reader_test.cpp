#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "encoder.h"
#include "ffmpeg_reader.h"
#include "sound_libs.h"
#include "test_files.h"

namespace {

// The files that go to FFmpeg, by their first bytes, and some that do not.
TEST(ffmpeg_file, known_by_its_first_bytes)
{
    const std::pair<std::string, bool> cases[] = {
        {std::string("ID3\x04\x00\x00", 6), true},
        {"\xFF\xFB\x90\x00", true},                           // MPEG-1 layer III
        {"\xFF\xF1\x50\x80", true},                           // ADTS (AAC)
        {std::string("\x00\x00\x00\x20" "ftypM4A ", 12), true},  // .m4a
        {std::string("\x00\x00\x00\x18" "ftyp3gp4", 12), true},  // .3gp
        {"#!AMR\n", true},
        {"\x1A\x45\xDF\xA3", true},                           // WebM
        {"\x30\x26\xB2\x75\x8E\x66\xCF\x11", true},           // WMA
        {"RIFF\x24\x00\x00\x00WAVE", false},
        {"fLaC", false},
        {"OggS", false},
        {"\xFF\x1F", false},                                  // not 11 sync bits
        {"ID", false},                                        // too short for a tag
        {"", false},
    };
    for (const auto &[first, want] : cases)
        EXPECT_EQ(is_ffmpeg_file(reinterpret_cast<const unsigned char *>(first.data()),
                                 first.size()),
                  want)
            << testing::PrintToString(first);
}

// A sound file that the ffmpeg program makes of a tape signal (its
// arguments after the input), or nothing when there is no ffmpeg.
bytes made_by_ffmpeg(const std::string &ext, const std::string &options)
{
    scratch_dir dir;
    const bytes tape = {0x66, 0x12, 0x34, 0x56, 0x78, 0x9A};
    write_file(dir.file("s.raw"), tape_samples(tape.data(), tape.size(), 3000));
    const std::string out = dir.file("s" + ext);
    const std::string command = "ffmpeg -v quiet -y -f u8 -ar 10989 -ac 1 -i '" +
                                dir.file("s.raw") + "' " + options + " '" + out + "'";
    if (std::system(command.c_str()) != 0) return {};
    return read_file(out);
}

struct decoded_sound {
    bool opened = false;
    std::string why;  // why it did not open
    std::vector<sound_format> runs;
    std::vector<sample_t> samples;
    sound_end end = END_NOT_YET;
    std::string errors;
    bool rewound = false;
    std::vector<sample_t> again;  // after the rewind
};

std::vector<sample_t> read_runs(sound_reader &reader, std::vector<sound_format> *runs)
{
    std::vector<sample_t> all;
    sound_format format;
    while (reader.next_run(format)) {
        if (runs) runs->push_back(format);
        std::vector<sample_t> buffer(1000 * static_cast<size_t>(format.channels));
        for (size_t n; (n = reader.read(buffer.data(), 1000)) > 0;)
            all.insert(all.end(), buffer.begin(),
                       buffer.begin() + static_cast<long>(n * static_cast<size_t>(format.channels)));
    }
    return all;
}

// Reads the whole file through the reader (as a pipe: no size, no seek),
// then again after a rewind.
decoded_sound decode(const bytes &file, bool pipe = false)
{
    decoded_sound d;
    loaded_sound_libraries libs;
    memory_stream stream(file.data(), file.size(), pipe);
    auto in = std::make_unique<byte_input>();
    input_start(*in, stream, "rec");
    std::unique_ptr<sound_reader> reader = open_ffmpeg_file(*in, libs, d.why);
    if (!reader) return d;
    d.opened = true;
    d.samples = read_runs(*reader, &d.runs);
    d.end = reader->end();
    d.errors = reader->outcome().errors.err;
    d.rewound = reader->rewind();
    if (d.rewound) d.again = read_runs(*reader, nullptr);
    return d;
}

// MP3 and AAC as ffmpeg writes them: one run at the file's rate and
// channels, the signal's length, the levels of a square wave (high and low
// halves), and the same samples again after a rewind (the speed restart).
TEST(ffmpeg_file, reads_mp3_and_aac_and_reads_them_again)
{
    const struct {
        const char *ext, *options;
        double rate;
        int channels;
    } files[] = {
        {".mp3", "-ar 44100 -ac 2 -af volume=0.5 -c:a libmp3lame -b:a 128k", 44100, 2},
        {".m4a", "-ar 48000 -af volume=0.5 -c:a aac -b:a 128k", 48000, 1},
        {".aac", "-ar 44100 -af volume=0.5 -c:a aac -b:a 128k", 44100, 1},
    };
    for (const auto &f : files) {
        const bytes file = made_by_ffmpeg(f.ext, f.options);
        if (file.empty()) GTEST_SKIP() << "no ffmpeg to make " << f.ext;
        const decoded_sound d = decode(file);
        ASSERT_TRUE(d.opened) << f.ext << ": " << d.why;
        ASSERT_EQ(d.runs.size(), 1u) << f.ext;
        EXPECT_EQ(d.runs[0].rate, f.rate) << f.ext;
        EXPECT_EQ(d.runs[0].channels, f.channels) << f.ext;
        EXPECT_EQ(d.end, END_OF_FILE) << f.ext << ": " << d.errors;
        EXPECT_EQ(d.errors, "") << f.ext;
        // 3000 silent samples and 263 bytes of 64 samples at 10989 Hz, give
        // or take the codec's frames at the end.
        const double seconds = (3000 + 263 * 64) / (1e6 / 91);
        const double frames = static_cast<double>(d.samples.size()) / f.channels;
        EXPECT_NEAR(frames / f.rate, seconds, 0.05) << f.ext;
        int high = 0, low = 0;
        for (sample_t s : d.samples) {
            high = std::max<int>(high, s);
            low = std::min<int>(low, s);
        }
        EXPECT_GT(high, 12000) << f.ext;
        EXPECT_LT(low, -12000) << f.ext;
        ASSERT_TRUE(d.rewound) << f.ext;
        EXPECT_EQ(d.again, d.samples) << f.ext;
    }
}

TEST(ffmpeg_file, from_a_pipe_reads_mp3_but_cannot_rewind)
{
    const bytes file = made_by_ffmpeg(".mp3", "-ar 44100 -c:a libmp3lame -b:a 128k");
    if (file.empty()) GTEST_SKIP() << "no ffmpeg";
    const decoded_sound d = decode(file, true);
    ASSERT_TRUE(d.opened) << d.why;
    EXPECT_EQ(d.end, END_OF_FILE);
    EXPECT_GT(d.samples.size(), 70000u);
    EXPECT_FALSE(d.rewound);
}

// Damage inside the sound ends it there, with one message; the samples
// before it are kept. Cut in half, a file whose container declares its
// length says it is cut short.
TEST(ffmpeg_file, damaged_or_cut_file_ends_with_one_message)
{
    const bytes mp3 = made_by_ffmpeg(".mp3", "-ar 44100 -c:a libmp3lame -b:a 128k");
    const bytes m4a = made_by_ffmpeg(".m4a", "-ar 44100 -c:a aac -b:a 128k -movflags +faststart");
    if (mp3.empty() || m4a.empty()) GTEST_SKIP() << "no ffmpeg";
    const decoded_sound whole = decode(mp3);
    ASSERT_TRUE(whole.opened) << whole.why;

    bytes damaged = mp3;
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 300; ++i)
        damaged[i] = static_cast<unsigned char>(i * 7919);
    const decoded_sound d = decode(damaged);
    ASSERT_TRUE(d.opened) << d.why;
    EXPECT_EQ(d.end, END_CUT);
    EXPECT_EQ(d.errors.find("Error: rec is damaged at byte "), 0u) << d.errors;
    EXPECT_EQ(std::count(d.errors.begin(), d.errors.end(), '\n'), 1) << d.errors;
    EXPECT_LT(d.samples.size(), whole.samples.size());
    EXPECT_GT(d.samples.size(), whole.samples.size() / 3);
    EXPECT_TRUE(std::equal(d.samples.begin(), d.samples.begin() + 20000, whole.samples.begin()));

    for (const bytes *file : {&mp3, &m4a}) {
        const bytes half(file->begin(), file->begin() + static_cast<long>(file->size() / 2));
        const decoded_sound cut = decode(half);
        ASSERT_TRUE(cut.opened) << cut.why;
        EXPECT_EQ(cut.end, END_CUT);
        EXPECT_EQ(cut.errors.find("Error: rec is cut short: "), 0u) << cut.errors;
        EXPECT_EQ(std::count(cut.errors.begin(), cut.errors.end(), '\n'), 1) << cut.errors;
    }
}

// Noise that looks like MPEG frames, or nothing after a tag: not opened,
// one reason.
TEST(ffmpeg_file, noise_is_no_sound)
{
    bytes noise;
    for (int i = 0; i < 2000; ++i) noise.insert(noise.end(), {0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF});
    bytes tag = {'I', 'D', '3', 4, 0, 0};
    tag.resize(4006);
    for (const bytes *file : {&noise, &tag}) {
        const decoded_sound d = decode(*file);
        EXPECT_FALSE(d.opened);
        EXPECT_EQ(d.why, "Invalid data found when processing input");
    }
}

}  // namespace
