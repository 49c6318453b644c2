// The VOC reader: what a file's blocks hand out, and how each fault of a
// file is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "voc_bytes.h"
#include "voc_reader.h"

namespace {

// A VOC file in memory read through the reader.
class voc_file_reader {
public:
    // The stream is built over the member copy `voc_`, not over the argument, so a test may pass a
    // temporary.
    explicit voc_file_reader(const bytes &voc) : voc_(voc), stream_(voc_.data(), voc_.size())
    {
        // The name given here is the one that the expected messages carry ("Error: in.voc: ...").
        // The input has to be started before the reader is built on it.
        input_start(in_, stream_, "in.voc");
        reader = std::make_unique<voc_reader>(in_);
    }

    // Every sample of every run, and the rate and channels of each run.
    std::vector<int> all_samples(std::vector<sound_format> *formats = nullptr)
    {
        std::vector<int> out;
        // Refilled by each successful next_run, so the frame size below is worked out anew for
        // every run.
        sound_format format;
        while (reader->next_run(format)) {
            if (formats) formats->push_back(format);
            sample_t chunk[999];
            const size_t frame = static_cast<size_t>(format.channels);
            // read counts in frames, the chunk in samples: with two channels 999 / 2 asks for 499
            // frames, at most 998 samples, and n * 2 of them are appended. A return of 0 ends the
            // run, not the file.
            for (size_t n; (n = reader->read(chunk, 999 / frame)) > 0;)
                out.insert(out.end(), chunk, chunk + n * frame);
        }
        return out;
    }

    // Tells how reading ended, so the tests call it after all_samples has run the reader to its
    // end.
    sound_end end() const { return reader->end(); }
    const report &errors() const { return reader->outcome().errors; }
    const report &warnings() const { return reader->outcome().warnings; }

private:
    // The order of these members matters: the stream points into these bytes and is initialised
    // from them, so they must be built first and destroyed last.
    bytes voc_;
    memory_stream stream_;
    byte_input in_;

public:
    // Declared after the input that it is made from, so that it is destroyed before it.
    std::unique_ptr<voc_reader> reader;
};

TEST(reader, hands_out_the_samples_of_every_block_then_ends_at_the_terminator)
{
    // With the two bytes for rate and pack, the first block's length field is 16378 + 2 = 16380,
    // the same as the second's. The different starting values make a lost, repeated or swapped
    // block show up in the comparison.
    const bytes a = counting(16378), b = counting(16380, 7), c = counting(6, 99);
    voc_file_reader f(voc_file({sound_block(a), continuation_block(b), continuation_block(c)}));
    std::vector<sound_format> formats;
    EXPECT_EQ(f.all_samples(&formats), as_read(concat({a, b, c})));
    EXPECT_EQ(f.end(), END_TERMINATOR);
    EXPECT_EQ(f.errors().status, 0);
    // Each block comes as a run of its own, even where the format doesn't change.
    ASSERT_EQ(formats.size(), 3u);
    for (const sound_format &format : formats) {
        EXPECT_EQ(format.rate, TAPE_RATE);
        EXPECT_EQ(format.channels, 1);
    }
}

// Blocks as other programs write them, each read to exactly its samples.
struct voc_block_case {
    // Becomes the last part of the test's name, so it must be unique in its table and hold only
    // letters, digits and underscores.
    const char *what;
    bytes blocks;           // after the file header, before the terminator
    // The samples of all runs joined, interleaved by channel, with 8-bit ones widened: 200 gives
    // (200 - 128) * 256 = 18432.
    std::vector<int> samples;
    // In hertz; like the channels, it is checked against the last run only.
    double rate;
    int channels;
};

// A time constant t stands for 1,000,000 / (256 - t) Hz: 0x9C is 156, hence 10,000. In the stereo
// case, type 8 has 0xE953 = 59731, and 256,000,000 / (2 * (65536 - 59731)) is about 22,050; the
// sound block's own 0xD3 would give about 22,222, so the expected rate shows that type 8 wins. In
// type 9, the bytes 0x01, 0x80 are 0x8001, or -32767.
const voc_block_case voc_block_cases[] = {
    {"sound_data_of_length_7", sound_block(counting(5, 1)), as_read(counting(5, 1)), TAPE_RATE, 1},
    {"continuation_of_length_0x8000", continuation_block(counting(0x8000, 3)),
     as_read(counting(0x8000, 3)), TAPE_RATE, 1},
    {"continuation_of_length_0x10000", continuation_block(counting(0x10000, 5)),
     as_read(counting(0x10000, 5)), TAPE_RATE, 1},
    {"time_constant_gives_the_rate", sound_block({1, 2}, 0x9C), as_read({1, 2}), 10000, 1},
    {"empty_blocks_hand_out_nothing",
     concat({sound_block({}), continuation_block({}), continuation_block({0x42})}), as_read({0x42}),
     TAPE_RATE, 1},
    // Silence: 3 frames (count less one is 2) at 10,000 Hz, after a block at that rate.
    {"silence_block", concat({sound_block({200}, 0x9C), block(3, {2, 0, 0x9C})}),
     {(200 - 128) * 256, 0, 0, 0}, 10000, 1},
    {"markers_texts_and_repeats_passed_over",
     concat({block(4, {1, 0}), block(5, {'h', 'i', 0}), block(6, {2, 0}), block(7, {}),
             sound_block({9})}),
     as_read({9}), TAPE_RATE, 1},
    // Type 8: rate and channels for the next sound data block (22,050 Hz stereo).
    {"extended_block_sets_stereo",
     concat({block(8, {0x53, 0xE9, 0x00, 0x01}), sound_block({10, 20, 30, 40}, 0xD3)}),
     as_read({10, 20, 30, 40}), 22050, 2},
    // Type 9: 16-bit signed, little-endian, 44,100 Hz, mono.
    {"type_9_sixteen_bits",
     block(9, {0x44, 0xAC, 0, 0, 16, 1, 4, 0, 0, 0, 0, 0, 0x01, 0x80, 0xFF, 0x7F}),
     {-32767, 32767}, 44100, 1},
    {"type_9_eight_bits_stereo", block(9, {0x22, 0x56, 0, 0, 8, 2, 0, 0, 0, 0, 0, 0, 0, 255}),
     {-32768, 127 * 256}, 22050, 2},
    {"continuation_keeps_the_format_of_type_9",
     concat({block(9, {0x44, 0xAC, 0, 0, 16, 1, 4, 0, 0, 0, 0, 0, 0x02, 0x00}),
             continuation_block({0x03, 0x00})}),
     {2, 3}, 44100, 1},
};

class voc_block_test : public testing::TestWithParam<voc_block_case> {};

TEST_P(voc_block_test, samples_rate_and_channels)
{
    const voc_block_case &c = GetParam();
    voc_file_reader f(concat({voc_file_header(), c.blocks, bytes{0}}));
    std::vector<sound_format> formats;
    EXPECT_EQ(f.all_samples(&formats), c.samples);
    EXPECT_EQ(f.end(), END_TERMINATOR);
    EXPECT_EQ(f.errors().status, 0) << f.errors().err << f.errors().out;
    // An assertion that stops the test, since back() on an empty vector is undefined.
    ASSERT_FALSE(formats.empty());
    EXPECT_NEAR(formats.back().rate, c.rate, 0.1);  // time constants round the rate
    // The last run is the telling one where a block inherits its format, as the continuation after
    // type 9 does.
    EXPECT_EQ(formats.back().channels, c.channels);
}

INSTANTIATE_TEST_SUITE_P(reader, voc_block_test, testing::ValuesIn(voc_block_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// A file that the reader cannot read on: how far it got, how it ended, and
// what it says on which stream.
struct fault_case {
    const char *what;
    // The whole file with its header, unlike the blocks of voc_block_case, because some faults lie
    // in a missing terminator or a cut.
    bytes voc;
    // Counted in samples, not frames.
    size_t samples;         // handed out before the fault
    sound_end end;
    const char *out, *err;  // messages
};

// Works on its own copy. A size beyond the end would pad with zeros instead of cutting.
bytes cut(bytes b, size_t size)
{
    b.resize(size);
    return b;
}

// Byte 26 in the messages is the first block, right after the 26-byte file header. Where the file
// ends in place of a block type, the reader reports type 255. The 16-bit cut keeps 3 of 4 sample
// bytes: one whole sample is handed out, and the half one counts as missing.
const fault_case fault_cases[] = {
    {"compressed", voc_file({sound_block({1}, 0xA5, 1)}), 0, END_FAILED, "",
     "Error: in.voc: Data is compressed!\n"},
    {"type_9_codec_other_than_pcm",
     voc_file({block(9, {0x44, 0xAC, 0, 0, 4, 1, 2, 0, 0, 0, 0, 0, 1, 2})}), 0, END_FAILED,
     "", "Error: in.voc: Data is compressed!\n"},
    {"unknown_block_type", voc_file({sound_block({7}), block(10, {1})}), 1, END_FAILED,
     "", "Error: in.voc: Unknown VOC-block 10!\n"},
    {"file_header_only", voc_file_header(), 0, END_FAILED, "", "Error: in.voc: Unknown VOC-block 255!\n"},
    {"no_terminator", concat({voc_file_header(), sound_block({1, 2})}), 2, END_FAILED,
     "", "Error: in.voc: Unknown VOC-block 255!\n"},
    {"sound_block_shorter_than_its_fields", voc_file({{0x01, 0x01, 0x00, 0x00, 0xA5}}), 0,
     END_FAILED, "",
     "Error: in.voc: the VOC block of type 1 at byte 26 is too short for its own fields!\n"},
    {"type_9_shorter_than_its_fields", voc_file({block(9, {0x44, 0xAC, 0, 0})}), 0, END_FAILED,
     "", "Error: in.voc: the VOC block of type 9 at byte 26 is too short for its own fields!\n"},
    {"type_9_without_channels",
     voc_file({block(9, {0x44, 0xAC, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1})}), 0, END_FAILED, "",
     "Error: in.voc: the VOC block of type 9 at byte 26 declares no channel!\n"},
    {"type_9_with_too_many_channels",
     voc_file({block(9, {0x44, 0xAC, 0, 0, 8, 17, 0, 0, 0, 0, 0, 0, 1})}), 0, END_FAILED, "",
     "Error: in.voc: the VOC block of type 9 at byte 26 declares more than 16 channels!\n"},
    {"cut_inside_a_block_header", concat({voc_file_header(), bytes{0x01, 0x10, 0x00, 0x00}}), 0,
     END_FAILED, "", "Error: in.voc is cut short inside the header of the VOC block at byte 26!\n"},
    // The signal ends where the file does: no sample that it lacks is handed out.
    {"cut_inside_the_samples",
     cut(concat({voc_file_header(), continuation_block(counting(100, 10))}), 26 + 4 + 10), 10,
     END_CUT, "",
     "Error: in.voc is cut short: 90 of the 100 samples that its last block declares are "
     "missing!\n"},
    {"cut_inside_a_sixteen_bit_sample",
     cut(voc_file({block(9, {0x44, 0xAC, 0, 0, 16, 1, 4, 0, 0, 0, 0, 0, 1, 0, 2, 0})}),
         26 + 4 + 12 + 3),
     1, END_CUT,
     "", "Error: in.voc is cut short: 1 of the 2 samples that its last block declares are missing!\n"},
};

class fault_test : public testing::TestWithParam<fault_case> {};

TEST_P(fault_test, stops_there_with_its_message)
{
    const fault_case &c = GetParam();
    voc_file_reader f(c.voc);
    EXPECT_EQ(f.all_samples().size(), c.samples);
    EXPECT_EQ(f.end(), c.end);
    // A cut file has status 1 too, although its samples are handed out and its end is END_CUT.
    EXPECT_EQ(f.errors().status, 1);
    EXPECT_EQ(f.errors().out, c.out);
    EXPECT_EQ(f.errors().err, c.err);
}

INSTANTIATE_TEST_SUITE_P(reader, fault_test, testing::ValuesIn(fault_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// sox's long and 16-bit files: lengths that hide part of the sound.
TEST(reader, length_that_wrapped_past_24_bits_is_read_to_the_end)
{
    const size_t held = (1u << 24) + 1000;
    bytes samples(held, 0x80);
    // Marks on the first and last sample, amid silence, show that neither end of the sound is
    // lost.
    samples[0] = 0x11;
    samples[held - 1] = 0x22;
    bytes voc = voc_file_header();
    const bytes one = sound_block(samples);
    voc.insert(voc.end(), one.begin(), one.end());
    // The length field as a 24-bit writer leaves it.
    const size_t length = (held + 2) & 0xFFFFFF;
    // The block's type is at byte 26, its length in bytes 27 to 29, low byte first. Here it is
    // 16778218 - 16777216 = 1002, which taken at its word would give just 1000 samples.
    voc[27] = static_cast<unsigned char>(length);
    voc[28] = static_cast<unsigned char>(length >> 8);
    voc[29] = static_cast<unsigned char>(length >> 16);
    voc.push_back(0);
    voc_file_reader f(voc);
    const std::vector<int> got = f.all_samples();
    // The exact count also shows that the closing terminator isn't taken for a sample.
    ASSERT_EQ(got.size(), held);
    EXPECT_EQ(got.front(), (0x11 - 128) * 256);
    EXPECT_EQ(got.back(), (0x22 - 128) * 256);
    EXPECT_EQ(f.end(), END_TERMINATOR);
    EXPECT_EQ(f.errors().status, 0);
    EXPECT_EQ(f.warnings().err,
              "Warning: in.voc: a VOC block declares 16777216 bytes fewer than it holds (a 24-bit "
              "length that wrapped); read to the end of the file\n");
}

TEST(reader, type_9_block_declared_8_bytes_short_is_read_whole)
{
    bytes content = {0x44, 0xAC, 0, 0, 16, 1, 4, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) content.insert(content.end(), {static_cast<unsigned char>(i), 0});
    bytes voc = concat({voc_file_header(), block(9, content), bytes{0}});
    // The length falls from 28 to 20: 12 bytes of fields and 4 samples instead of 8. Taken at its
    // word, the next block would begin at sample 4, whose bytes read as type 4 with a length of
    // 0x000500, far past the file's end.
    voc[27] = static_cast<unsigned char>(voc[27] - 8);
    voc_file_reader f(voc);
    EXPECT_EQ(f.all_samples(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(f.end(), END_TERMINATOR);
    EXPECT_EQ(f.errors().status, 0);
    // Unlike the wrapped length, this one is put right without a warning.
    EXPECT_EQ(f.warnings().err, "");
}

TEST(reader, block_followed_by_real_blocks_keeps_its_length)
{
    // 8 bytes after a type-9 block, then the terminator: here they are a
    // text block of 4 bytes, not samples.
    bytes voc = concat({voc_file_header(),
                        block(9, {0x44, 0xAC, 0, 0, 16, 1, 4, 0, 0, 0, 0, 0, 5, 0}),
                        block(5, {'a', 'b', 'c', 0}), bytes{0}});
    voc_file_reader f(voc);
    // Had the text block been taken for sound, its 8 bytes would add four samples here.
    EXPECT_EQ(f.all_samples(), (std::vector<int>{5}));
    EXPECT_EQ(f.end(), END_TERMINATOR);
}

}  // namespace
