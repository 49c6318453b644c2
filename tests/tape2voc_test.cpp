#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "encoder.h"
#include "platform.h"
#include "sound_libs.h"
#include "sound_writer.h"
#include "tape2voc.h"
#include "test_files.h"
#include "voc_writer.h"

namespace {

// These 26 bytes stand before the first block, hence the offset 26 wherever the tests look for it.
const bytes voc_header = {0x43, 0x72, 0x65, 0x61, 0x74, 0x69, 0x76, 0x65, 0x20,
                          0x56, 0x6F, 0x69, 0x63, 0x65, 0x20, 0x46, 0x69, 0x6C,
                          0x65, 0x1A, 0x1A, 0x00, 0x0A, 0x01, 0x29, 0x11};

// Keeps what the encoder hands out, and the size of each piece.
class memory : public sample_sink {
public:
    void put(const unsigned char *s, size_t n) override
    {
        samples.insert(samples.end(), s, s + n);
        pieces.push_back(n);
    }
    bytes samples;
    std::vector<size_t> pieces;
};

// Runs the command line's conversion on a tape held in a file; returns the
// output file (named `out`, whose extension chooses the format), or nothing
// when none was written.
bytes convert(const bytes &tape, report *outcome = nullptr, long long size_at_open = -2,
              const char *out = "out.voc", const tape2voc_settings &settings = {})
{
    scratch_dir dir;
    frame_files files;
    files.path = dir.file("in.cas");
    files.destpath = dir.file(out);
    write_file(files.path, tape);
    files.input = open_or_throw(files.path, "rb");
    files.input_size = size_at_open == -2 ? static_cast<long long>(tape.size()) : size_at_open;
    report r;
    output_run run;
    output_file output;
    if (output_open(run, files.destpath, output, r) != OUTPUT_READY)
        throw std::runtime_error("can't write " + files.destpath);
    loaded_sound_libraries libraries;
    tape2voc_convert(files, {}, settings, libraries, run, output, r);
    if (outcome) *outcome = r;
    // The output exists only when it was completed.
    return std::filesystem::exists(files.destpath) ? read_file(files.destpath) : bytes();
}

// Takes the samples out of a VOC file, checking its block layout on the way:
// one sound data block, continuation blocks of 16380 samples each but the
// last, a terminator; every block but the last 16384 bytes long.
bytes samples_of(const bytes &voc)
{
    bytes samples;
    EXPECT_GE(voc.size(), 27u);
    EXPECT_TRUE(std::equal(voc_header.begin(), voc_header.end(), voc.begin()));
    size_t pos = 26;
    bool first = true;
    while (pos < voc.size() && voc[pos] != 0) {
        EXPECT_EQ(voc[pos], first ? 1 : 2) << "at offset " << pos;
        // The length is three bytes, lowest first: FC 3F 00 is 0x3FFC, or 16380. It does not count
        // the four bytes of type and length.
        const size_t length = voc[pos + 1] | voc[pos + 2] << 8 | voc[pos + 3] << 16;
        EXPECT_EQ(voc[pos + 3], 0) << "at offset " << pos;
        size_t data = pos + 4;
        if (first) {
            EXPECT_EQ(voc[pos + 4], 0xA5);  // time constant
            EXPECT_EQ(voc[pos + 5], 0x00);  // pack byte
            // The two bytes just checked are counted in the block's length but are no samples, so
            // a full first block holds 16378 samples and a full later one 16380.
            data += 2;
        }
        const size_t end = pos + 4 + length;
        // Stops before the copy below could read past the vector. ADD_FAILURE is used because the
        // ASSERT macros cannot return from a function that has a result.
        if (end > voc.size()) {
            ADD_FAILURE() << "block at " << pos << " runs past the end";
            return samples;
        }
        samples.insert(samples.end(), voc.begin() + static_cast<long>(data),
                       voc.begin() + static_cast<long>(end));
        // A block is the last one if a terminator follows it; the types of the blocks are not 0,
        // so the byte at `end` decides.
        const bool last = end < voc.size() && voc[end] == 0;
        if (!last) {
            EXPECT_EQ(length, 0x3FFCu) << "block at " << pos << " not full";
        }
        pos = end;
        first = false;
    }
    // Fails both for bytes after the terminator and for a lacking one, where pos would equal the
    // size.
    EXPECT_EQ(pos, voc.size() - 1) << "terminator is not the last byte";
    return samples;
}

// Reads the sent bytes back from a signal, checking every bit cell: two
// halves of 4 equal samples, only 0x00 and 0xFF, a level change at the end
// of every cell, a first cell at level 0.
bytes bytes_sent(const bytes &samples)
{
    // One byte takes 8 cells of 8 samples.
    EXPECT_EQ(samples.size() % 64, 0u);
    bytes sent;
    // The level at which the next cell has to start.
    unsigned char level = 0x00;
    for (size_t cell = 0; cell + 8 <= samples.size(); cell += 8) {
        const unsigned char *s = &samples[cell];
        EXPECT_EQ(s[0], level) << "cell " << cell / 8 << " starts at the wrong level";
        for (int i = 1; i < 4; ++i) EXPECT_EQ(s[i], s[0]) << "cell " << cell / 8;
        for (int i = 5; i < 8; ++i) EXPECT_EQ(s[i], s[4]) << "cell " << cell / 8;
        EXPECT_TRUE(s[4] == 0x00 || s[4] == 0xFF);
        // A 1 changes level in the middle of its cell, a 0 does not.
        const int bit = s[4] != s[0];
        // Every 64 samples a new byte begins; its bits then come in from the right, highest bit
        // first.
        if (cell % 64 == 0) sent.push_back(0);
        sent.back() = static_cast<unsigned char>(sent.back() << 1 | bit);
        // The next cell must start at the opposite of this one's last level. After a 0 sent as
        // eight 0x00, it starts at 0xFF; after a 1 sent as 0x00 then 0xFF, at 0x00 again.
        level = s[7] ^ 0xFF;
    }
    return sent;
}

// The bytes a tape is sent as: the tape header, then `rest`.
bytes with_header(const bytes &rest)
{
    // The tape header is 255 bytes of 0xAA; `rest` overwrites the places after them.
    bytes sent(255 + rest.size(), 0xAA);
    std::copy(rest.begin(), rest.end(), sent.begin() + 255);
    return sent;
}

bytes encoded(const bytes &tape, long long lead = 0)
{
    return tape_samples(tape.data(), tape.size(), lead);
}

struct tape_case {
    const char *what;
    bytes tape;
    bytes sent_after_header;
};

// Leading 0xAA bytes are dropped, since the converter sends its own header. The first other byte
// goes out as 0x66 whatever it was, the rest unchanged, then 0xFF as trailer. A tape with nothing
// but 0xAA, or nothing at all, gets the 0x66 but no trailer.
const tape_case tape_cases[] = {
    {"empty", {}, {0x66}},
    {"only_header_bytes", {0xAA, 0xAA, 0xAA}, {0x66}},
    {"sync_and_data", {0x66, 0x12, 0x34}, {0x66, 0x12, 0x34, 0xFF}},
    {"leading_header_bytes_skipped", {0xAA, 0xAA, 0x66, 0x12, 0x34},
     {0x66, 0x12, 0x34, 0xFF}},
    {"first_byte_replaced_by_sync", {0x12, 0x34}, {0x66, 0x34, 0xFF}},
    {"sync_alone", {0x66}, {0x66, 0xFF}},
    {"header_bytes_inside_data_are_data", {0x66, 0xAA, 0x01, 0xAA},
     {0x66, 0xAA, 0x01, 0xAA, 0xFF}},
    {"odd_zero_counts_invert_the_level", {0x66, 0x00, 0x01, 0xFE, 0x7F, 0x80},
     {0x66, 0x00, 0x01, 0xFE, 0x7F, 0x80, 0xFF}},
};

class tape_test : public testing::TestWithParam<tape_case> {};

TEST_P(tape_test, sends_header_sync_data_and_trailer)
{
    const tape_case &c = GetParam();
    EXPECT_EQ(bytes_sent(encoded(c.tape)), with_header(c.sent_after_header));
}

// The tape arrives in pieces, as a file is read: the sync rule holds across
// them (leading 0xAA bytes in several pieces, a piece of 0xAA bytes alone).
TEST_P(tape_test, same_signal_from_the_tape_in_pieces)
{
    const tape_case &c = GetParam();
    for (size_t piece : {1, 2, 3}) {
        memory m;
        tape_signal signal(m);
        signal.begin();
        for (size_t i = 0; i < c.tape.size(); i += piece)
            signal.put(c.tape.data() + i, std::min(piece, c.tape.size() - i));
        signal.end();
        EXPECT_EQ(m.samples, encoded(c.tape)) << "pieces of " << piece;
    }
}

// The command line writes the same signal as a VOC file.
TEST_P(tape_test, voc_file_holds_the_signal)
{
    const tape_case &c = GetParam();
    report r;
    const bytes voc = convert(c.tape, &r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(samples_of(voc), encoded(c.tape));
}

INSTANTIATE_TEST_SUITE_P(golden, tape_test, testing::ValuesIn(tape_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(golden, empty_tape_is_16421_bytes_with_blocks_at_26_16410_16420)
{
    // An empty tape sends 255 header bytes and the sync byte: 256 * 64 = 16384 samples. The first
    // block takes 16378 and ends at 26 + 4 + 16380 = 16410. The 6 left over fill the second, whose
    // terminator falls at 16410 + 4 + 6 = 16420.
    const bytes voc = convert({});
    ASSERT_EQ(voc.size(), 16421u);
    EXPECT_EQ(bytes(voc.begin(), voc.begin() + 26), voc_header);
    EXPECT_EQ(bytes(voc.begin() + 26, voc.begin() + 32),
              (bytes{0x01, 0xFC, 0x3F, 0x00, 0xA5, 0x00}));
    EXPECT_EQ(bytes(voc.begin() + 16410, voc.begin() + 16414),
              (bytes{0x02, 0x06, 0x00, 0x00}));
    EXPECT_EQ(voc[16420], 0x00);
}

TEST(golden, data_bytes_cost_64_samples_each)
{
    // 3 leading 0xAA, then a sync byte and 99 data bytes: 255 + 1 + 99 + 1 sent.
    bytes tape = {0xAA, 0xAA, 0xAA, 0x42};
    for (int i = 0; i < 99; ++i) tape.push_back(static_cast<unsigned char>(i * 7));
    EXPECT_EQ(encoded(tape).size(), (255u + 1 + 99 + 1) * 64);
}

TEST(encoder, samples_reach_the_sink_in_pieces_of_at_most_16384)
{
    const bytes tape(1000, 0x5A);
    memory m;
    tape_signal signal(m);
    signal.begin();
    signal.put(tape.data(), tape.size());
    signal.end();
    ASSERT_EQ(m.samples.size(), (255u + 1000 + 1) * 64);
    for (size_t i = 0; i + 1 < m.pieces.size(); ++i) EXPECT_EQ(m.pieces[i], 16384u);
}

TEST(encoder, lead_is_silence_before_the_same_signal)
{
    const bytes tape = {0x66, 0x12};
    for (long long lead : {1LL, 16384LL, 40000LL}) {
        const bytes with_lead = encoded(tape, lead);
        const bytes plain = encoded(tape);
        ASSERT_EQ(with_lead.size(), plain.size() + static_cast<size_t>(lead));
        EXPECT_EQ(bytes(with_lead.begin(), with_lead.begin() + lead),
                  bytes(static_cast<size_t>(lead), 0x80));
        EXPECT_EQ(bytes(with_lead.begin() + lead, with_lead.end()), plain);
    }
}

TEST(encoder, lead_in_seconds_is_the_nearest_number_of_samples)
{
    EXPECT_EQ(lead_samples(0), 0);
    EXPECT_EQ(lead_samples(-1), 0);
    EXPECT_EQ(lead_samples(1), 10989);     // 10989.01
    EXPECT_EQ(lead_samples(2.5), 27473);   // 27472.5...
    EXPECT_EQ(lead_samples(60), 659341);   // 659340.66
}

TEST(faults, input_shorter_at_its_end_than_when_opened_fails)
{
    // As if the file had held 10 bytes when it was opened.
    report r;
    const bytes voc = convert({0x66, 0x12, 0x34}, &r, 10);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("became shorter while it was read (3 of 10 bytes)"), std::string::npos)
        << r.err;
    // The signal of a part of a tape would load a part of a program: no
    // output is made.
    EXPECT_TRUE(voc.empty());
}

// Runs of equal samples: (sample, count) pairs.
bytes runs(const std::vector<std::pair<unsigned char, int>> &list)
{
    bytes out;
    for (auto [sample, count] : list) out.insert(out.end(), static_cast<size_t>(count), sample);
    return out;
}

struct modulation_case {
    unsigned char value;
    bool high_in;
    bytes samples;
    bool high_out;
};

const modulation_case modulation_cases[] = {
    {0xA5, false,
     runs({{0x00, 4}, {0xFF, 4}, {0x00, 8}, {0xFF, 4}, {0x00, 4}, {0xFF, 8},
           {0x00, 8}, {0xFF, 4}, {0x00, 4}, {0xFF, 8}, {0x00, 4}, {0xFF, 4}}),
     false},
    {0xAA, false,
     runs({{0x00, 4}, {0xFF, 4}, {0x00, 8}, {0xFF, 4}, {0x00, 4}, {0xFF, 8},
           {0x00, 4}, {0xFF, 4}, {0x00, 8}, {0xFF, 4}, {0x00, 4}, {0xFF, 8}}),
     false},
    {0x66, false,
     runs({{0x00, 8}, {0xFF, 4}, {0x00, 4}, {0xFF, 4}, {0x00, 4}, {0xFF, 8},
           {0x00, 8}, {0xFF, 4}, {0x00, 4}, {0xFF, 4}, {0x00, 4}, {0xFF, 8}}),
     false},
    // seven 0 bits: the level after the byte is inverted
    {0x01, false,
     runs({{0x00, 8}, {0xFF, 8}, {0x00, 8}, {0xFF, 8}, {0x00, 8}, {0xFF, 8},
           {0x00, 8}, {0xFF, 4}, {0x00, 4}}),
     true},
    {0xFF, true, runs({{0xFF, 4}, {0x00, 4}, {0xFF, 4}, {0x00, 4}, {0xFF, 4}, {0x00, 4},
                       {0xFF, 4}, {0x00, 4}, {0xFF, 4}, {0x00, 4}, {0xFF, 4}, {0x00, 4},
                       {0xFF, 4}, {0x00, 4}, {0xFF, 4}, {0x00, 4}}),
     true},
};

class modulation_test : public testing::TestWithParam<modulation_case> {};

TEST_P(modulation_test, byte_as_runs_of_samples)
{
    const modulation_case &c = GetParam();
    memory m;
    tape_signal signal(m);
    if (c.high_in) signal.send(0x01);  // leaves the level high
    signal.send(c.value);
    signal.end();  // the sync byte after it, and out with all the encoder holds
    ASSERT_EQ(m.samples.size(), c.high_in ? 192u : 128u);
    EXPECT_EQ(bytes(m.samples.end() - 128, m.samples.end() - 64), c.samples);
    // The byte after it starts where the value left the level.
    EXPECT_EQ(m.samples[m.samples.size() - 64], c.high_out ? 0xFF : 0x00);
}

INSTANTIATE_TEST_SUITE_P(worked_examples, modulation_test, testing::ValuesIn(modulation_cases),
                         [](const auto &info) {
                             char name[32];
                             std::snprintf(name, sizeof name, "byte_%02X_from_level_%d",
                                           info.param.value, info.param.high_in ? 1 : 0);
                             return std::string(name);
                         });

// The VOC file that the writer makes of what `samples` hands it.
bytes written_voc(const std::function<void(voc_writer &)> &samples)
{
    scratch_dir dir;
    const std::string out = dir.file("w.voc");
    FILE *f = open_or_throw(out, "wb");
    {
        voc_writer voc(f);
        voc.start();
        samples(voc);
        voc.finish();
        EXPECT_EQ(voc.error(), 0);
        std::fclose(f);
    }
    return read_file(out);
}

// (offset, four block-header bytes) of every block, then the file size.
struct block_case {
    size_t samples;
    std::vector<std::pair<size_t, bytes>> blocks;
    size_t size;
};

// A block takes 16384 bytes: 6 + 16378 samples in the first, 4 + 16380 in later ones. The rows sit
// on both sides of each limit: 16378 samples fill one block with no empty one after it, 16379 open
// a second, and 32758 = 16378 + 16380 fill two. The next sample opens a third at 16410 + 16384 =
// 32794.
const block_case block_cases[] = {
    {1, {{26, {0x01, 0x03, 0x00, 0x00}}}, 26 + 6 + 1 + 1},
    {16378, {{26, {0x01, 0xFC, 0x3F, 0x00}}}, 26 + 6 + 16378 + 1},
    {16379, {{26, {0x01, 0xFC, 0x3F, 0x00}}, {16410, {0x02, 0x01, 0x00, 0x00}}},
     26 + 6 + 4 + 16379 + 1},
    {32758, {{26, {0x01, 0xFC, 0x3F, 0x00}}, {16410, {0x02, 0xFC, 0x3F, 0x00}}},
     26 + 6 + 4 + 32758 + 1},
    {32759,
     {{26, {0x01, 0xFC, 0x3F, 0x00}},
      {16410, {0x02, 0xFC, 0x3F, 0x00}},
      {32794, {0x02, 0x01, 0x00, 0x00}}},
     26 + 6 + 8 + 32759 + 1},
};

class block_test : public testing::TestWithParam<block_case> {};

// The samples come in pieces of any size (one at a time, a block's worth
// and more); the blocks are the same.
TEST_P(block_test, blocks_fill_to_16384_bytes)
{
    const block_case &c = GetParam();
    bytes all(c.samples);
    for (size_t i = 0; i < c.samples; ++i) all[i] = static_cast<unsigned char>(i % 251);
    for (size_t piece : {size_t{1}, size_t{7}, size_t{16380}, size_t{40000}}) {
        const bytes voc = written_voc([&](voc_writer &w) {
            for (size_t i = 0; i < all.size(); i += piece)
                w.put(all.data() + i, std::min(piece, all.size() - i));
        });
        ASSERT_EQ(voc.size(), c.size) << "pieces of " << piece;
        for (const auto &[offset, header] : c.blocks)
            EXPECT_EQ(bytes(voc.begin() + static_cast<long>(offset),
                            voc.begin() + static_cast<long>(offset) + 4),
                      header)
                << "block at " << offset << ", pieces of " << piece;
        EXPECT_EQ(voc.back(), 0x00);
        // The samples come out in order, across the block boundaries.
        EXPECT_EQ(samples_of(voc), all) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(writer, block_test, testing::ValuesIn(block_cases),
                         [](const auto &info) {
                             return std::to_string(info.param.samples) + "_samples";
                         });

// The bytes of the chunk `id` of an IFF-style file (RIFF: little-endian
// sizes, after "WAVE"; AIFF: big-endian, after "AIFF").
bytes chunk(const bytes &file, const char *id, bool big_endian)
{
    size_t pos = 12;
    while (pos + 8 <= file.size()) {
        const unsigned char *s = &file[pos + 4];
        const size_t size = big_endian ? size_t(s[0]) << 24 | s[1] << 16 | s[2] << 8 | s[3]
                                       : size_t(s[3]) << 24 | s[2] << 16 | s[1] << 8 | s[0];
        if (std::equal(id, id + 4, file.begin() + static_cast<long>(pos))) {
            const size_t end = std::min(file.size(), pos + 8 + size);
            return bytes(file.begin() + static_cast<long>(pos) + 8,
                         file.begin() + static_cast<long>(end));
        }
        pos += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no chunk " << id;
    return {};
}

// At the tape's rate, a WAV file holds the signal's samples as they are, an
// AIFF file the same values signed (8 bytes of offset and block size before
// them).
TEST(sound_file, at_the_tapes_rate_wav_and_aiff_hold_the_signals_samples)
{
    const bytes tape = {0x66, 0x00, 0xFF, 0x5A};
    const bytes samples = encoded(tape);
    tape2voc_settings tape_rate;
    tape_rate.rate = 10989;
    report r;
    const bytes wav = convert(tape, &r, -2, "out.wav", tape_rate);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(chunk(wav, "data", false), samples);

    const bytes aiff = convert(tape, &r, -2, "out.aiff", tape_rate);
    EXPECT_EQ(r.status, 0) << r.err;
    bytes sound = chunk(aiff, "SSND", true);
    ASSERT_GE(sound.size(), 8u);
    sound.erase(sound.begin(), sound.begin() + 8);
    bytes signed_samples = samples;
    for (unsigned char &s : signed_samples) s ^= 0x80;
    EXPECT_EQ(sound, signed_samples);
}

TEST(sound_file, output_kind_by_extension_in_any_case)
{
    const std::pair<const char *, output_kind> cases[] = {
        {"A.WAV", OUTPUT_WAV},   {"a.wav", OUTPUT_WAV},  {"x/a.Aif", OUTPUT_AIFF},
        {"a.AIFF", OUTPUT_AIFF}, {"a.flac", OUTPUT_FLAC}, {"a.voc", OUTPUT_VOC},
        {"a.snd", OUTPUT_VOC},   {"wav", OUTPUT_VOC},    {"a.wav.cas", OUTPUT_VOC},
    };
    for (const auto &[name, kind] : cases) EXPECT_EQ(output_kind_of(name), kind) << name;
}

// The renderer. A tape of every byte value and some of its own lengths of
// runs, so that all the level changes of the code occur.
bytes render_tape()
{
    bytes tape = {0x66};
    for (int i = 0; i < 600; ++i) tape.push_back(static_cast<unsigned char>(i * 37 + (i >> 3)));
    return tape;
}

// Where tape sample k begins at `rate`: its true time k * 91 us, to the
// nearest output sample (halves up), in exact whole numbers.
long long nearest_output_sample(long long k, long rate)
{
    return (k * 91 * rate + 500000) / 1000000;
}

class renderer_test : public testing::TestWithParam<long> {};

// Every level change of the tape's samples lies on the output sample
// nearest its true time, and there are no others; the levels are +-0.9 of
// full scale, silence 0.
TEST_P(renderer_test, each_level_change_on_the_nearest_output_sample)
{
    const long rate = GetParam();
    const bytes tape = render_tape();
    const long long lead = 1000;
    const bytes samples = encoded(tape, lead);
    const std::vector<std::int16_t> out = rendered_signal(tape.data(), tape.size(), rate, lead);
    ASSERT_EQ(static_cast<long long>(out.size()),
              rendered_length(static_cast<long long>(samples.size()), rate));
    ASSERT_EQ(static_cast<long long>(out.size()),
              nearest_output_sample(static_cast<long long>(samples.size()), rate));

    std::vector<long long> want;  // output samples where the level changes
    for (size_t k = 1; k < samples.size(); ++k)
        if (samples[k] != samples[k - 1])
            want.push_back(nearest_output_sample(static_cast<long long>(k), rate));
    std::vector<long long> got;
    for (size_t j = 1; j < out.size(); ++j)
        if (out[j] != out[j - 1]) got.push_back(static_cast<long long>(j));
    EXPECT_EQ(got, want);

    const long long lead_out = nearest_output_sample(lead, rate);
    for (long long j = 0; j < lead_out; ++j) ASSERT_EQ(out[static_cast<size_t>(j)], 0) << j;
    EXPECT_EQ(out[static_cast<size_t>(lead_out)], -29491);  // the first cell starts low
    for (size_t j = static_cast<size_t>(lead_out); j < out.size(); ++j)
        ASSERT_TRUE(out[j] == 29491 || out[j] == -29491) << j;
}

// In pieces of any size (as the sound writer and a player take them), the
// same samples as in one go.
TEST_P(renderer_test, same_samples_from_pieces)
{
    const long rate = GetParam();
    const bytes samples = encoded(render_tape(), 77);
    signal_renderer whole(rate);
    std::vector<std::int16_t> all(whole.room_for(samples.size()));
    all.resize(whole.render(samples.data(), samples.size(), all.data()));
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}}) {
        signal_renderer r(rate);
        std::vector<std::int16_t> out;
        for (size_t i = 0; i < samples.size(); i += piece) {
            const size_t n = std::min(piece, samples.size() - i);
            std::vector<std::int16_t> part(r.room_for(n));
            part.resize(r.render(samples.data() + i, n, part.data()));
            out.insert(out.end(), part.begin(), part.end());
        }
        EXPECT_EQ(out, all) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(rates, renderer_test,
                         testing::Values(8000, 11025, 22050, 32000, 44100, 48000, 96000, 192000),
                         [](const auto &info) { return std::to_string(info.param) + "_Hz"; });

// At 10989 Hz, the rate the tape's own sound files declare, each tape
// sample is one output sample.
TEST(renderer, at_10989_hz_one_output_sample_a_tape_sample)
{
    const bytes tape = render_tape();
    const bytes samples = encoded(tape, 5);
    const std::vector<std::int16_t> out = rendered_signal(tape.data(), tape.size(), 10989, 5);
    ASSERT_EQ(out.size(), samples.size());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], samples[i] == 0x80 ? 0 : samples[i] == 0xFF ? 29491 : -29491) << i;
}

// Over a long tape nothing builds up: tape sample 10,000,000 (15 minutes
// in) still begins on the output sample nearest its time.
TEST(renderer, no_drift_over_a_long_tape)
{
    for (long rate : {44100L, 48000L, 8001L}) {
        signal_renderer r(rate);
        const bytes high(1 << 16, 0xFF);
        std::vector<std::int16_t> out(r.room_for(high.size()));
        long long made = 0;
        const int pieces = 10000000 / (1 << 16);
        for (int i = 0; i < pieces; ++i)
            made += static_cast<long long>(r.render(high.data(), high.size(), out.data()));
        const long long k = static_cast<long long>(pieces) * (1 << 16);
        EXPECT_EQ(made, nearest_output_sample(k, rate)) << rate << " Hz";
    }
}

TEST(renderer, a_second_of_lead_is_a_second_at_the_common_rates)
{
    for (long rate : {44100L, 48000L, 96000L})
        EXPECT_EQ(rendered_length(lead_samples(1), rate), rate) << rate << " Hz";
}

// Samples of a 16-bit file, little- or big-endian.
std::vector<std::int16_t> samples16(const bytes &data, bool big_endian)
{
    std::vector<std::int16_t> out;
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(big_endian ? data[i] << 8 | data[i + 1]
                                                           : data[i + 1] << 8 | data[i]));
    return out;
}

// The files tape2voc writes at other rates hold exactly the renderer's
// samples (which the web page plays and offers), 16-bit mono.
TEST(sound_file, at_other_rates_16_bit_rendered_samples)
{
    const bytes tape = {0x66, 0x00, 0xFF, 0x5A, 0x12};
    for (long rate : {44100L, 48000L, 8000L}) {
        tape2voc_settings settings;
        settings.rate = rate;
        settings.lead = 300;
        const std::vector<std::int16_t> want =
            rendered_signal(tape.data(), tape.size(), rate, settings.lead);
        report r;
        const bytes wav = convert(tape, &r, -2, "out.wav", settings);
        EXPECT_EQ(r.status, 0) << r.err;
        const bytes format = chunk(wav, "fmt ", false);
        ASSERT_GE(format.size(), 16u);
        EXPECT_EQ(format[2] | format[3] << 8, 1);  // one channel
        EXPECT_EQ(format[4] | format[5] << 8 | format[6] << 16, rate);
        EXPECT_EQ(format[14], 16);  // bits
        EXPECT_EQ(samples16(chunk(wav, "data", false), false), want) << rate << " Hz";

        bytes aiff = chunk(convert(tape, &r, -2, "out.aif", settings), "SSND", true);
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_GE(aiff.size(), 8u);
        aiff.erase(aiff.begin(), aiff.begin() + 8);
        EXPECT_EQ(samples16(aiff, true), want) << rate << " Hz";
    }
}

// A VOC file is the tape's own samples whatever the settings but the lead.
TEST(sound_file, voc_file_takes_the_lead_as_silent_samples)
{
    const bytes tape = {0x66, 0x12};
    tape2voc_settings settings;
    settings.lead = 20000;
    EXPECT_EQ(samples_of(convert(tape, nullptr, -2, "out.voc", settings)), encoded(tape, 20000));
}

// The settings of the command line.
struct settings_case {
    std::vector<std::string> args;  // options, then the names
    bool accepted;
    long rate;
    long long lead;
    const char *error;
};

const settings_case settings_cases[] = {
    {{"GAME", "OUT.WAV"}, true, 44100, 0, ""},
    {{"-r", "48000", "GAME", "OUT.flac"}, true, 48000, 0, ""},
    {{"--rate=8000", "--lead", "1", "GAME", "OUT.aiff"}, true, 8000, 10989, ""},
    {{"--rate", "192000", "--lead=0.5", "GAME", "OUT.wav"}, true, 192000, 5495, ""},
    {{"--lead", "60", "GAME"}, true, 44100, 659341, ""},
    {{"--lead", "0", "GAME"}, true, 44100, 0, ""},
    // the VOC file's own rate is no change
    {{"-r", "10989", "GAME"}, true, 10989, 0, ""},
    {{"-r", "48000", "GAME"}, false, 0, 0,
     "Error: GAME.VOC is a VOC file, whose rate is always 10989 Hz: --rate is for WAV, AIFF and "
     "FLAC files!\n"},
    {{"-r", "48000", "GAME", "OUT.wav."}, true, 48000, 0, ""},
    {{"-r", "7999", "GAME", "O.wav"}, false, 0, 0,
     "Error: --rate wants a whole number of hertz from 8000 to 192000, not 7999!\n"},
    {{"-r", "192001", "GAME", "O.wav"}, false, 0, 0,
     "Error: --rate wants a whole number of hertz from 8000 to 192000, not 192001!\n"},
    {{"-r", "44.1k", "GAME", "O.wav"}, false, 0, 0,
     "Error: --rate wants a whole number of hertz from 8000 to 192000, not 44.1k!\n"},
    {{"-r", "", "GAME", "O.wav"}, false, 0, 0,
     "Error: --rate wants a whole number of hertz from 8000 to 192000, not !\n"},
    {{"--lead", "61", "GAME"}, false, 0, 0,
     "Error: --lead wants a number of seconds from 0 to 60, not 61!\n"},
    {{"--lead", "-1", "GAME"}, false, 0, 0,
     "Error: --lead wants a number of seconds from 0 to 60, not -1!\n"},
    {{"--lead", "1s", "GAME"}, false, 0, 0,
     "Error: --lead wants a number of seconds from 0 to 60, not 1s!\n"},
    {{"--lead", "nan", "GAME"}, false, 0, 0,
     "Error: --lead wants a number of seconds from 0 to 60, not nan!\n"},
    {{"--lead", " 1", "GAME"}, false, 0, 0,
     "Error: --lead wants a number of seconds from 0 to 60, not  1!\n"},
};

TEST(settings, rate_and_lead_from_the_command_line)
{
    for (const settings_case &c : settings_cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "tape2voc");
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(&a[0]);
        command_line cl;
        report r;
        ASSERT_TRUE(parse_command_line(static_cast<int>(argv.size()), argv.data(), tape2voc_values,
                                       cl, r))
            << r.err;
        tape2voc_settings settings;
        const bool accepted = read_settings(cl, settings, r);
        const std::string what = testing::PrintToString(c.args);
        EXPECT_EQ(accepted, c.accepted) << what;
        EXPECT_EQ(r.err, c.error) << what;
        if (c.accepted) {
            EXPECT_EQ(settings.rate, c.rate) << what;
            EXPECT_EQ(settings.lead, c.lead) << what;
        } else {
            EXPECT_EQ(r.status, 1) << what;
        }
    }
}

// The whole program after the frame on a tape in a file, with the options
// and names of `args` (as on the command line); the input read as from a
// pipe (its size unknown) when `piped`, and the size limit of WAV and AIFF
// files `limit`. The output file, or nothing when none was written.
bytes run_program(const scratch_dir &dir, const bytes &tape, std::vector<std::string> args,
                  report &r, bool piped, long long limit)
{
    args.insert(args.begin(), "tape2voc");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    frame_files files;
    if (!parse_command_line(static_cast<int>(argv.size()), argv.data(), tape2voc_values,
                            files.command, r))
        throw std::runtime_error("command line refused: " + r.err);
    files.path = dir.file(files.command.names[0]);
    files.destpath = dir.file(files.command.names[1]);
    write_file(files.path, tape);
    files.input = open_or_throw(files.path, "rb");
    files.input_size = piped ? -1 : static_cast<long long>(tape.size());
    files.input_id = platform_id(files.path);
    loaded_sound_libraries libraries;
    tape2voc_run(files, libraries, r, limit);
    return std::filesystem::exists(files.destpath) ? read_file(files.destpath) : bytes();
}

// A WAV or AIFF file's header holds its sizes in 32 bits: a larger WAV is
// written as RF64, a larger AIFF refused before it is begun, decided by the
// size worked out before writing (here against a smaller limit). A tape of
// 100 bytes at 10989 Hz is 64 * (255 + 101) = 22784 bytes of sound; 256
// bytes are kept for the header. A tape from a pipe is read ahead to know
// its size (10,000 bytes: more than is read to check its first bytes).
struct size_case {
    const char *what;
    size_t tape_size;
    size_t leading;  // 0xAA bytes at the start of the tape
    bool piped;
    std::vector<std::string> options;
    long long limit;
    const char *magic;  // of the WAV file, nullptr: the AIFF file is refused
};

const size_case size_cases[] = {
    {"wav_that_fits", 100, 0, false, {"-r", "10989"}, 22784 + 256, "RIFF"},
    {"wav_a_byte_too_large", 100, 0, false, {"-r", "10989"}, 22784 + 255, "RF64"},
    {"leading_header_bytes_cost_nothing", 150, 50, false, {"-r", "10989"}, 22784 + 256, "RIFF"},
    {"wav_from_a_pipe_that_fits", 10000, 0, true, {"-r", "10989"}, 656384 + 256, "RIFF"},
    {"wav_from_a_pipe_too_large", 10000, 0, true, {"-r", "10989"}, 656384 + 255, "RF64"},
    // 16-bit at 44.1 kHz, a second of lead: 2 * round((10989 + 22784) * 91 * 44100 / 1e6)
    {"wav_16_bit_with_lead", 100, 0, false, {"--lead", "1"}, 2 * 135534 + 256, "RIFF"},
    {"wav_16_bit_with_lead_too_large", 100, 0, false, {"--lead", "1"}, 2 * 135534 + 255, "RF64"},
};

class size_test : public testing::TestWithParam<size_case> {};

TEST_P(size_test, wav_becomes_rf64_and_aiff_is_refused_past_the_limit)
{
    const size_case &c = GetParam();
    bytes tape(c.tape_size);
    for (size_t i = 0; i < tape.size(); ++i)
        tape[i] = i < c.leading ? 0xAA : static_cast<unsigned char>(i * 13 + 1);
    if (c.leading < tape.size()) tape[c.leading] = 0x66;  // the sync byte

    std::vector<std::string> wav_args = c.options;
    wav_args.insert(wav_args.end(), {"in.cas", "out.wav"});
    scratch_dir dir;
    report r;
    const bytes wav = run_program(dir, tape, wav_args, r, c.piped, c.limit);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_GE(wav.size(), 4u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), c.magic);

    std::vector<std::string> aiff_args = c.options;
    aiff_args.insert(aiff_args.end(), {"in.cas", "out.aiff"});
    report ra;
    const bytes aiff = run_program(dir, tape, aiff_args, ra, c.piped, c.limit);
    if (std::string(c.magic) == "RIFF") {
        EXPECT_EQ(ra.status, 0) << ra.err;
        ASSERT_GE(aiff.size(), 4u);
        EXPECT_EQ(std::string(aiff.begin(), aiff.begin() + 4), "FORM");
    } else {
        EXPECT_EQ(ra.status, 1);
        EXPECT_TRUE(aiff.empty()) << "an AIFF file was written";
        EXPECT_EQ(ra.err, "Error: can't write " + dir.file("out.aiff") + ": the sound of " +
                              dir.file("in.cas") +
                              " is larger than an AIFF file can hold (4 GiB); write WAV or FLAC "
                              "instead!\n");
    }
}

INSTANTIATE_TEST_SUITE_P(limit, size_test, testing::ValuesIn(size_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// The RF64 file holds the same samples as the WAV file would.
TEST(sound_file, rf64_holds_the_same_samples)
{
    const bytes tape = {0x66, 0x01, 0x02};
    scratch_dir dir;
    report r;
    const bytes rf64 = run_program(dir, tape, {"in.cas", "o.wav"}, r, false, 1000);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(std::string(rf64.begin(), rf64.begin() + 4), "RF64");
    EXPECT_EQ(samples16(chunk(rf64, "data", false), false),
              rendered_signal(tape.data(), tape.size(), 44100));
}

#ifdef __GLIBC__
// A stream that keeps what is written in memory and fails as it is told:
// the write call number `fail_call` (counted from 1), or every write that
// reaches byte `fail_at`, fails with `error`.
struct failing_stream {
    bytes data;
    long long pos = 0;
    int calls = 0;
    int fail_call = 0;
    long long fail_at = -1;
    int error = 0;
};

ssize_t failing_write(void *cookie, const char *buffer, size_t n)
{
    failing_stream &s = *static_cast<failing_stream *>(cookie);
    ++s.calls;
    if (s.calls == s.fail_call ||
        (s.fail_at >= 0 && s.pos + static_cast<long long>(n) > s.fail_at)) {
        errno = s.error;
        return -1;
    }
    if (s.data.size() < static_cast<size_t>(s.pos) + n) s.data.resize(static_cast<size_t>(s.pos) + n);
    std::copy(buffer, buffer + n, s.data.begin() + s.pos);
    s.pos += static_cast<long long>(n);
    return static_cast<ssize_t>(n);
}

int failing_seek(void *cookie, off64_t *offset, int whence)
{
    failing_stream &s = *static_cast<failing_stream *>(cookie);
    const long long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.pos
                                                                      : static_cast<long long>(s.data.size());
    if (base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    s.pos = base + *offset;
    *offset = s.pos;
    return 0;
}

ssize_t no_read(void *, char *, size_t) { return 0; }
int no_close(void *) { return 0; }

// The conversion into such a stream, written straight (no temporary).
report convert_into(failing_stream &s, const char *name, long rate)
{
    scratch_dir dir;
    frame_files files;
    files.path = dir.file("in.cas");
    const bytes tape(3000, 0x5A);
    write_file(files.path, tape);
    files.input = open_or_throw(files.path, "rb");
    files.input_size = static_cast<long long>(tape.size());
    output_run run;
    output_file out;
    out.name = name;
    out.target = name;
    out.stream = fopencookie(&s, "w+", {no_read, failing_write, failing_seek, no_close});
    if (out.stream == nullptr) throw std::runtime_error("no stream");
    tape2voc_settings settings;
    settings.rate = rate;
    loaded_sound_libraries libraries;
    report r;
    tape2voc_convert(files, {}, settings, libraries, run, out, r);
    return r;
}

// A write that fails, first, on the way or last (the header that a sound
// file's end writes again, or the last of the samples): status 1 and one
// message with the system's reason.
TEST(faults, a_failed_write_is_one_message_with_its_reason)
{
    for (const char *name : {"x.wav", "x.aiff", "x.flac", "x.voc"})
        for (long rate : {44100L, 10989L}) {
            if (std::string(name) == "x.voc" && rate != 10989) continue;
            failing_stream whole;
            const report fine = convert_into(whole, name, rate);
            ASSERT_EQ(fine.status, 0) << name << " " << fine.err;
            ASSERT_GT(whole.calls, 0);
            const struct {
                const char *what;
                int fail_call;
                long long fail_at;
                int error;
                const char *reason;
            } faults[] = {
                {"the first write", 1, -1, ENOSPC, "No space left on device"},
                {"from the middle on", 0, static_cast<long long>(whole.data.size()) / 2, ENOSPC,
                 "No space left on device"},
                {"the last write", whole.calls, -1, EIO, "Input/output error"},
                {"the last byte", 0, static_cast<long long>(whole.data.size()) - 1, EIO,
                 "Input/output error"},
            };
            for (const auto &f : faults) {
                failing_stream s;
                s.fail_call = f.fail_call;
                s.fail_at = f.fail_at;
                s.error = f.error;
                const report r = convert_into(s, name, rate);
                EXPECT_EQ(r.status, 1) << name << " at " << rate << ", " << f.what;
                EXPECT_EQ(r.err, std::string("Error: can't write ") + name + ": " + f.reason + "\n")
                    << name << " at " << rate << ", " << f.what;
            }
        }
}
#endif

}  // namespace
