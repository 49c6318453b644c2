#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tape2voc.h"
#include "test_files.h"

namespace {

const bytes voc_header = {0x43, 0x72, 0x65, 0x61, 0x74, 0x69, 0x76, 0x65, 0x20,
                          0x56, 0x6F, 0x69, 0x63, 0x65, 0x20, 0x46, 0x69, 0x6C,
                          0x65, 0x1A, 0x1A, 0x00, 0x0A, 0x01, 0x29, 0x11};

// Runs the conversion on a tape held in a file; returns the VOC file.
bytes convert(const bytes &tape, report *outcome = nullptr, long long size_at_open = -2)
{
    scratch_dir dir;
    frame_files files;
    files.path = dir.file("in.cas");
    files.destpath = dir.file("out.voc");
    write_file(files.path, tape);
    files.input = open_or_throw(files.path, "rb");
    files.output = open_or_throw(files.destpath, "wb");
    files.input_size = size_at_open == -2 ? static_cast<long long>(tape.size()) : size_at_open;
    report r;
    tape2voc_convert(files, r);
    if (outcome) *outcome = r;
    return read_file(files.destpath);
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
        const size_t length = voc[pos + 1] | voc[pos + 2] << 8 | voc[pos + 3] << 16;
        EXPECT_EQ(voc[pos + 3], 0) << "at offset " << pos;
        size_t data = pos + 4;
        if (first) {
            EXPECT_EQ(voc[pos + 4], 0xA5);  // time constant
            EXPECT_EQ(voc[pos + 5], 0x00);  // pack byte
            data += 2;
        }
        const size_t end = pos + 4 + length;
        if (end > voc.size()) {
            ADD_FAILURE() << "block at " << pos << " runs past the end";
            return samples;
        }
        samples.insert(samples.end(), voc.begin() + static_cast<long>(data),
                       voc.begin() + static_cast<long>(end));
        const bool last = end < voc.size() && voc[end] == 0;
        if (!last) {
            EXPECT_EQ(length, 0x3FFCu) << "block at " << pos << " not full";
        }
        pos = end;
        first = false;
    }
    EXPECT_EQ(pos, voc.size() - 1) << "terminator is not the last byte";
    return samples;
}

// Reads the sent bytes back from a signal, checking every bit cell: two
// halves of 4 equal samples, only 0x00 and 0xFF, a level change at the end
// of every cell, a first cell at level 0.
bytes bytes_sent(const bytes &samples)
{
    EXPECT_EQ(samples.size() % 64, 0u);
    bytes sent;
    unsigned char level = 0x00;
    for (size_t cell = 0; cell + 8 <= samples.size(); cell += 8) {
        const unsigned char *s = &samples[cell];
        EXPECT_EQ(s[0], level) << "cell " << cell / 8 << " starts at the wrong level";
        for (int i = 1; i < 4; ++i) EXPECT_EQ(s[i], s[0]) << "cell " << cell / 8;
        for (int i = 5; i < 8; ++i) EXPECT_EQ(s[i], s[4]) << "cell " << cell / 8;
        EXPECT_TRUE(s[4] == 0x00 || s[4] == 0xFF);
        const int bit = s[4] != s[0];
        if (cell % 64 == 0) sent.push_back(0);
        sent.back() = static_cast<unsigned char>(sent.back() << 1 | bit);
        level = s[7] ^ 0xFF;
    }
    return sent;
}

// The bytes a tape is sent as: the tape header, then `rest`.
bytes with_header(const bytes &rest)
{
    bytes sent(255 + rest.size(), 0xAA);
    std::copy(rest.begin(), rest.end(), sent.begin() + 255);
    return sent;
}

struct tape_case {
    const char *what;
    bytes tape;
    bytes sent_after_header;
};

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
    report r;
    const bytes voc = convert(c.tape, &r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const bytes samples = samples_of(voc);
    EXPECT_EQ(bytes_sent(samples), with_header(c.sent_after_header));
}

INSTANTIATE_TEST_SUITE_P(golden, tape_test, testing::ValuesIn(tape_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(golden, empty_tape_is_16421_bytes_with_blocks_at_26_16410_16420)
{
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
    EXPECT_EQ(samples_of(convert(tape)).size(), (255u + 1 + 99 + 1) * 64);
}

TEST(faults, input_shorter_at_its_end_than_when_opened_fails)
{
    // As if the file had held 10 bytes when it was opened.
    report r;
    const bytes voc = convert({0x66, 0x12, 0x34}, &r, 10);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("became shorter while it was read (3 of 10 bytes)"), std::string::npos)
        << r.err;
    // The VOC file is complete for what was read.
    EXPECT_EQ(samples_of(voc).size(), (255u + 1 + 2 + 1) * 64);
}

// The VOC file that the writer makes of what `samples` hands it.
bytes written_voc(const std::function<void()> &samples)
{
    scratch_dir dir;
    const std::string out = dir.file("w.voc");
    FILE *f = open_or_throw(out, "wb");
    voc_writer_start(f);
    write_voc_header();
    samples();
    close_vocfile();
    std::fclose(f);
    return read_file(out);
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
    int high_in;
    bytes samples;
    int high_out;
};

const modulation_case modulation_cases[] = {
    {0xA5, 0,
     runs({{0x00, 4}, {0xFF, 4}, {0x00, 8}, {0xFF, 4}, {0x00, 4}, {0xFF, 8},
           {0x00, 8}, {0xFF, 4}, {0x00, 4}, {0xFF, 8}, {0x00, 4}, {0xFF, 4}}),
     0},
    {0xAA, 0,
     runs({{0x00, 4}, {0xFF, 4}, {0x00, 8}, {0xFF, 4}, {0x00, 4}, {0xFF, 8},
           {0x00, 4}, {0xFF, 4}, {0x00, 8}, {0xFF, 4}, {0x00, 4}, {0xFF, 8}}),
     0},
    {0x66, 0,
     runs({{0x00, 8}, {0xFF, 4}, {0x00, 4}, {0xFF, 4}, {0x00, 4}, {0xFF, 8},
           {0x00, 8}, {0xFF, 4}, {0x00, 4}, {0xFF, 4}, {0x00, 4}, {0xFF, 8}}),
     0},
    // seven 0 bits: the level after the byte is inverted
    {0x01, 0,
     runs({{0x00, 8}, {0xFF, 8}, {0x00, 8}, {0xFF, 8}, {0x00, 8}, {0xFF, 8},
           {0x00, 8}, {0xFF, 4}, {0x00, 4}}),
     1},
    // any level other than 0 is high
    {0xFF, 7, runs({{0xFF, 4}, {0x00, 4}, {0xFF, 4}, {0x00, 4}, {0xFF, 4}, {0x00, 4},
                    {0xFF, 4}, {0x00, 4}, {0xFF, 4}, {0x00, 4}, {0xFF, 4}, {0x00, 4},
                    {0xFF, 4}, {0x00, 4}, {0xFF, 4}, {0x00, 4}}),
     1},
};

class modulation_test : public testing::TestWithParam<modulation_case> {};

TEST_P(modulation_test, byte_as_runs_of_samples)
{
    const modulation_case &c = GetParam();
    int high = c.high_in;
    const bytes voc = written_voc([&] { code_byte(c.value, &high); });
    ASSERT_EQ(voc.size(), 26u + 6 + 64 + 1);
    EXPECT_EQ(bytes(voc.begin() + 32, voc.end() - 1), c.samples);
    EXPECT_EQ(high, c.high_out);
}

INSTANTIATE_TEST_SUITE_P(worked_examples, modulation_test, testing::ValuesIn(modulation_cases),
                         [](const auto &info) {
                             char name[32];
                             std::snprintf(name, sizeof name, "byte_%02X_from_level_%d",
                                           info.param.value, info.param.high_in);
                             return std::string(name);
                         });

// (offset, four block-header bytes) of every block, then the file size.
struct block_case {
    size_t samples;
    std::vector<std::pair<size_t, bytes>> blocks;
    size_t size;
};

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

TEST_P(block_test, blocks_fill_to_16384_bytes)
{
    const block_case &c = GetParam();
    const bytes voc = written_voc([&] {
        for (size_t i = 0; i < c.samples; ++i) write_byte(static_cast<unsigned char>(i % 251));
    });
    ASSERT_EQ(voc.size(), c.size);
    for (const auto &[offset, header] : c.blocks)
        EXPECT_EQ(bytes(voc.begin() + static_cast<long>(offset),
                        voc.begin() + static_cast<long>(offset) + 4),
                  header)
            << "block at " << offset;
    EXPECT_EQ(voc.back(), 0x00);
    // The samples come out in order, across the block boundaries.
    const bytes samples = samples_of(voc);
    ASSERT_EQ(samples.size(), c.samples);
    for (size_t i = 0; i < c.samples; ++i)
        ASSERT_EQ(samples[i], i % 251) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(writer, block_test, testing::ValuesIn(block_cases),
                         [](const auto &info) {
                             return std::to_string(info.param.samples) + "_samples";
                         });

}  // namespace
