// Takes of a side fused from their edges: programs matched across takes,
// inverted takes, clocks that lost or gained a cell, pieces of a program,
// takes that disagree, the end of the signal, a recording given twice, the
// order of the side, and the verdict of the sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "fusion.h"

namespace {

std::vector<int> random_bits(size_t n, unsigned seed)
{
    std::mt19937 rnd(seed);
    std::vector<int> bits(n);
    for (int &b : bits) b = static_cast<int>(rnd() & 1);
    return bits;
}

// The bytes that `bits` make after the sync byte (whole bytes only).
std::vector<unsigned char> bytes_of(const std::vector<int> &bits)
{
    std::vector<unsigned char> out{0x66};
    for (size_t i = 0; i + 8 <= bits.size(); i += 8) {
        unsigned v = 0;
        for (size_t k = 0; k < 8; ++k) v = v << 1 | static_cast<unsigned>(bits[i + k]);
        out.push_back(static_cast<unsigned char>(v));
    }
    return out;
}

// A take's summary of a program of `bits`: edges of size `level` (a 1 keeps
// the edge's sign, a 0 turns it), in noise of spread `noise`; `polarity` -1
// for an inverted take; a cell lost (-1) or gained (+1) by its clock at
// cell `slip_at`.
program_summary take(const std::vector<int> &bits, double noise, unsigned seed, int polarity = 1,
                     long long slip_at = -1, int slip = 0)
{
    std::mt19937 rnd(seed);
    std::normal_distribution<double> gauss(0, noise);
    const double level = 1000;
    program_summary p;
    p.edge_level = level;
    p.edge_noise = noise;
    p.margin_db = 20;
    p.rate = 11000;
    std::vector<double> clean{polarity * level};
    for (int b : bits) clean.push_back(b ? clean.back() : -clean.back());
    for (size_t i = 0; i < clean.size(); ++i) {
        if (static_cast<long long>(i) == slip_at && slip < 0) continue;           // a cell lost
        if (static_cast<long long>(i) == slip_at && slip > 0) p.edges.push_back(static_cast<float>(gauss(rnd)));  // one more
        p.edges.push_back(static_cast<float>(clean[i] + gauss(rnd)));
    }
    for (size_t i = 0; i + 1 < p.edges.size(); ++i) p.cell_at.push_back(static_cast<long long>(8 * i));
    p.start = 0;
    p.end = static_cast<long long>(8 * p.edges.size());
    return p;
}

// The same take with its signal `db` dB down over cells [from, from + count)
// (a dropout: the noise stays).
program_summary with_dropout(const std::vector<int> &bits, double noise, unsigned seed, long long from,
                             long long count, double db = 30)
{
    program_summary p = take(bits, 0, seed);
    std::mt19937 rnd(seed);
    std::normal_distribution<double> gauss(0, noise);
    const double gain = std::pow(10.0, -db / 20);
    for (size_t i = 0; i < p.edges.size(); ++i) {
        const bool in = static_cast<long long>(i) >= from && static_cast<long long>(i) < from + count;
        p.edges[i] = static_cast<float>(p.edges[i] * (in ? gain : 1) + gauss(rnd));
    }
    // (As the header measures it: a little more than the noise alone,
    // which a dropout's cells hold.)
    p.edge_noise = 1.3 * noise;
    return p;
}

// The bits that one take alone gives: the signs of the edges about each cell.
std::vector<unsigned char> alone(const program_summary &p)
{
    std::vector<int> bits;
    for (size_t i = 0; i + 1 < p.edges.size(); ++i) bits.push_back(p.edges[i] * p.edges[i + 1] > 0);
    return bytes_of(bits);
}

bool begins_with(const std::vector<unsigned char> &got, const std::vector<unsigned char> &want)
{
    return got.size() >= want.size() && std::equal(want.begin(), want.end(), got.begin());
}

TEST(fusion, three_noisy_takes_that_slip_and_one_inverted_give_the_tape)
{
    const std::vector<int> bits = random_bits(8000, 1);
    const std::vector<unsigned char> tape = bytes_of(bits);
    // Noise at which each take alone misreads bits; the first take's clock
    // gains a cell, the third's loses one, and the second is inverted.
    const double noise = 350;
    std::vector<std::vector<program_summary>> takes = {
        {take(bits, noise, 11, 1, 5000, +1)},
        {take(bits, noise, 12, -1)},
        {take(bits, noise, 13, 1, 2500, -1)},
    };
    for (const auto &t : takes) EXPECT_FALSE(begins_with(alone(t[0]), tape));
    const std::vector<fused_program> fused = fuse_takes(takes);
    ASSERT_EQ(fused.size(), 1u);
    const fused_program &f = fused[0];
    ASSERT_EQ(f.parts.size(), 3u);
    EXPECT_EQ(f.parts[1].polarity, -1);
    EXPECT_EQ(f.parts[0].slips + f.parts[1].slips + f.parts[2].slips, 2);
    EXPECT_TRUE(begins_with(f.bytes, tape));
    // Measured on the sum: three takes of 9.1 dB each (1000 / 350), 13.9 dB.
    EXPECT_NEAR(f.margin_db, 10 * std::log10(3 * (1000.0 / 350) * (1000.0 / 350)), 1.0);
}

TEST(fusion, two_takes_in_independent_noise_give_the_tape)
{
    const std::vector<int> bits = random_bits(8000, 2);
    const std::vector<unsigned char> tape = bytes_of(bits);
    std::vector<std::vector<program_summary>> takes = {{take(bits, 300, 21)}, {take(bits, 300, 22)}};
    for (const auto &t : takes) EXPECT_FALSE(begins_with(alone(t[0]), tape));
    const std::vector<fused_program> fused = fuse_takes(takes);
    ASSERT_EQ(fused.size(), 1u);
    EXPECT_TRUE(begins_with(fused[0].bytes, tape));
}

TEST(fusion, a_dropout_in_each_take_is_told_by_the_other)
{
    // Each take loses 150 cells to a dropout 30 dB down, in another place;
    // every cell is still there once, and each dropout is read from the
    // other take.
    const std::vector<int> bits = random_bits(6000, 6);
    const std::vector<unsigned char> tape = bytes_of(bits);
    std::vector<std::vector<program_summary>> takes = {{with_dropout(bits, 200, 51, 1500, 150)},
                                                       {with_dropout(bits, 200, 52, 4000, 150)}};
    for (const auto &t : takes) EXPECT_FALSE(begins_with(alone(t[0]), tape));
    const std::vector<fused_program> fused = fuse_takes(takes);
    ASSERT_EQ(fused.size(), 1u);
    EXPECT_EQ(fused[0].bytes.size(), tape.size());
    EXPECT_TRUE(begins_with(fused[0].bytes, tape));
}

TEST(fusion, a_dropout_in_every_take_keeps_its_cells_and_is_in_doubt)
{
    const std::vector<int> bits = random_bits(4000, 7);
    std::vector<std::vector<program_summary>> takes = {{with_dropout(bits, 200, 61, 2000, 150)},
                                                       {with_dropout(bits, 200, 62, 2000, 150)}};
    const std::vector<fused_program> fused = fuse_takes(takes);
    ASSERT_EQ(fused.size(), 1u);
    EXPECT_EQ(fused[0].bytes.size(), bytes_of(bits).size());  // no cell lost to the gap
    EXPECT_GT(fused[0].chance_wrong, FUSED_IN_DOUBT);
    // (A place at the dropout, whose cells start at sample 8 * 2000.)
    EXPECT_TRUE(std::any_of(fused[0].places.begin(), fused[0].places.end(), [](const doubtful_place &d) {
        return d.at >= 8 * 1990 && d.at < 8 * 2160;
    }));
}

TEST(fusion, a_take_of_another_program_is_a_program_of_its_own)
{
    const std::vector<int> first = random_bits(4000, 3), other = random_bits(4000, 4);
    std::vector<std::vector<program_summary>> takes = {{take(first, 100, 31)}, {take(other, 100, 32)}};
    const std::vector<fused_program> fused = fuse_takes(takes);
    ASSERT_EQ(fused.size(), 2u);
    EXPECT_EQ(fused[0].parts.size(), 1u);
    EXPECT_EQ(fused[0].parts[0].take, 0);
    EXPECT_EQ(fused[1].parts[0].take, 1);
    // Each as its own take gives it, and clean: nothing in doubt.
    EXPECT_EQ(fused[0].bytes, alone(takes[0][0]));
    EXPECT_TRUE(begins_with(fused[1].bytes, bytes_of(other)));
    EXPECT_LT(fused[0].chance_wrong, FUSED_IN_DOUBT);
}

TEST(fusion, bits_that_the_sum_leaves_in_doubt_are_told)
{
    // Noise so deep that even the sum misreads: the verdict says so.
    const std::vector<int> bits = random_bits(4000, 5);
    std::vector<std::vector<program_summary>> takes = {{take(bits, 2000, 41)}, {take(bits, 2000, 42)}};
    const std::vector<fused_program> fused = fuse_takes(takes);
    ASSERT_FALSE(fused.empty());
    EXPECT_GT(fused[0].chance_wrong, FUSED_IN_DOUBT);
    EXPECT_FALSE(fused[0].places.empty());
}

// The bits of a tape that ends with the trailing byte 0xFF, then `tail`
// cells of noise alone in each take.
std::vector<int> with_trailer(std::vector<int> bits)
{
    bits.resize(bits.size() / 8 * 8);
    for (int k = 0; k < 8; ++k) bits.push_back(1);
    return bits;
}

program_summary with_tail(const std::vector<int> &bits, double noise, unsigned seed, size_t tail)
{
    program_summary p = take(bits, noise, seed);
    std::mt19937 rnd(seed + 7);
    std::normal_distribution<double> gauss(0, noise);
    for (size_t i = 0; i < tail; ++i) p.edges.push_back(static_cast<float>(gauss(rnd)));
    p.cell_at.clear();
    for (size_t i = 0; i + 1 < p.edges.size(); ++i) p.cell_at.push_back(static_cast<long long>(8 * i));
    return p;
}

// Cells [from, to) of a take's program as a program of its own (its clock
// lost the tape and found it again).
program_summary piece(const program_summary &whole, size_t from, size_t to)
{
    program_summary p = whole;
    p.edges.assign(whole.edges.begin() + static_cast<long>(from), whole.edges.begin() + static_cast<long>(to));
    p.cell_at.assign(whole.cell_at.begin() + static_cast<long>(from), whole.cell_at.begin() + static_cast<long>(to) - 1);
    p.start = whole.cell_at[from];
    return p;
}

TEST(fusion, takes_that_end_in_noise_end_at_the_trailing_byte)
{
    // With 3000 and 5000 cells of noise after the tape: the fused tape
    // ends with the trailing byte, no junk.
    const std::vector<int> bits = with_trailer(random_bits(6000, 8));
    const std::vector<unsigned char> tape = bytes_of(bits);
    std::vector<std::vector<program_summary>> takes = {{with_tail(bits, 300, 81, 3000)},
                                                       {with_tail(bits, 300, 82, 5000)}};
    const std::vector<fused_program> fused = fuse_takes(takes);
    ASSERT_EQ(fused.size(), 1u);
    EXPECT_EQ(fused[0].bytes, tape);
    EXPECT_TRUE(fused[0].trailer);
}

TEST(fusion, takes_that_disagree_beyond_their_noise_are_in_doubt)
{
    // Two clean takes of one program, the second with its bits from cell
    // 3000 on shifted by 100 cells (a slip far beyond the search): the sum
    // follows one of them, and the stretch where they disagree is in doubt,
    // every bit of it counted.
    const std::vector<int> bits = random_bits(6000, 9);
    std::vector<int> shifted = bits;
    std::rotate(shifted.begin() + 3000, shifted.begin() + 3100, shifted.end());
    std::vector<std::vector<program_summary>> takes = {{take(bits, 150, 91)}, {take(shifted, 160, 92)}};
    const std::vector<fused_program> fused = fuse_takes(takes);
    ASSERT_EQ(fused.size(), 1u);
    ASSERT_EQ(fused[0].parts.size(), 2u);
    EXPECT_GT(fused[0].chance_wrong, FUSED_IN_DOUBT);
    EXPECT_GE(fused[0].disagreeing_cells, 2900);
    EXPECT_GE(fused[0].doubtful_bits, 2900);
    EXPECT_GT(fused[0].parts[1].disagreeing, 0);
}

TEST(fusion, clean_takes_that_agree_are_not_in_doubt)
{
    const std::vector<int> bits = random_bits(6000, 10);
    std::vector<std::vector<program_summary>> takes = {{take(bits, 250, 101)}, {take(bits, 300, 102, -1)},
                                                       {take(bits, 280, 103)}};
    const std::vector<fused_program> fused = fuse_takes(takes);
    ASSERT_EQ(fused.size(), 1u);
    EXPECT_EQ(fused[0].disagreeing_cells, 0);
    EXPECT_LT(fused[0].chance_wrong, FUSED_IN_DOUBT);
}

TEST(fusion, a_recording_given_twice_is_counted_once)
{
    // The same take twice (the same noise): one of them is left out, and
    // the margin is that of one take (not 3 dB more).
    const std::vector<int> bits = random_bits(6000, 11);
    const program_summary once = take(bits, 300, 111);
    std::vector<std::vector<program_summary>> takes = {{once}, {once}, {take(bits, 300, 112)}};
    const std::vector<fused_program> fused = fuse_takes(takes);
    ASSERT_EQ(fused.size(), 1u);
    ASSERT_EQ(fused[0].repeats.size(), 1u);
    EXPECT_EQ(fused[0].repeats[0].take, 1);
    EXPECT_EQ(fused[0].repeats[0].of_take, 0);
    EXPECT_EQ(fused[0].parts.size(), 2u);
    // (Two takes of 10.5 dB: 13.5.)
    EXPECT_NEAR(fused[0].margin_db, 10 * std::log10(2 * (1000.0 / 300) * (1000.0 / 300)), 1.0);
}

TEST(fusion, pieces_of_a_program_are_lined_up_where_they_belong)
{
    // The third take lost the tape twice: its pieces start at no sync byte,
    // and are put where their edges agree with the others.
    const std::vector<int> bits = random_bits(8000, 12);
    const std::vector<unsigned char> tape = bytes_of(bits);
    const program_summary third = take(bits, 350, 123);
    std::vector<std::vector<program_summary>> takes = {
        {take(bits, 350, 121)}, {take(bits, 350, 122)}, {piece(third, 0, 2500), piece(third, 3100, 8001)}};
    const std::vector<fused_program> fused = fuse_takes(takes);
    ASSERT_EQ(fused.size(), 1u);
    ASSERT_EQ(fused[0].parts.size(), 4u);
    EXPECT_EQ(fused[0].parts[3].lag, -3100);
    EXPECT_TRUE(begins_with(fused[0].bytes, tape));
}

TEST(fusion, the_programs_of_the_side_come_in_the_order_the_takes_agree_on)
{
    // The first take lacks the side's first program: it still comes first.
    const std::vector<int> a = random_bits(3000, 13), b = random_bits(3000, 14), c = random_bits(3000, 15);
    std::vector<std::vector<program_summary>> takes = {{take(b, 100, 131), take(c, 100, 132)},
                                                       {take(a, 100, 133), take(b, 100, 134), take(c, 100, 135)}};
    const std::vector<fused_program> fused = fuse_takes(takes);
    ASSERT_EQ(fused.size(), 3u);
    EXPECT_TRUE(begins_with(fused[0].bytes, bytes_of(a)));
    EXPECT_TRUE(begins_with(fused[1].bytes, bytes_of(b)));
    EXPECT_TRUE(begins_with(fused[2].bytes, bytes_of(c)));
    EXPECT_EQ(fused[1].parts.size(), 2u);
}

TEST(fusion, programs_that_may_not_match_stay_apart)
{
    // Two saves of one program, a few bits apart, each decoded without doubt
    // by its take: the caller says they are two programs.
    const std::vector<int> a = random_bits(3000, 16);
    std::vector<int> b = a;
    b[1000] ^= 1;
    b[2000] ^= 1;
    std::vector<std::vector<program_summary>> takes = {{take(a, 50, 161)}, {take(b, 50, 162)}};
    EXPECT_EQ(fuse_takes(takes).size(), 1u);
    EXPECT_EQ(fuse_takes(takes, [](int, int, int, int) { return false; }).size(), 2u);
}

}  // namespace
