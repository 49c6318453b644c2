// The bit decision on the window, and the judgments of the cell it decided:
// was it tape signal at all, was it clear, was its bit plain. Each decision
// weighs the samples about where the cell should end and moves the window
// to where the next cell begins (the crossing of the window's centre nearest
// to where a locked window expects it), so that the decisions follow a tape
// that runs some percent fast or slow, and wow and flutter.
//
// The decision runs on every cell of the data, so it lives here inline: an
// SSE2 form where the processor has it, and a scalar form that gives the
// same results.
#ifndef VOC2TAPE_DECISION_H
#define VOC2TAPE_DECISION_H

#include "decoder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__GNUC__)
#define TAPE_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define TAPE_UNLIKELY(x) (x)
#endif

// A window is quiet when every entry lies within this many 256ths of the
// tape's swing (1 %, 40 dB below the tape) of the window's centre.
constexpr int QUIET_256THS = 3;
// A cell is found when the step of the level at its start reaches this many
// 256ths of a clean step of the window's swing; its bit is plain when the
// decision's sum reaches this many 256ths of a clean cell's.
constexpr int SURE_256THS = 90;
constexpr int PLAIN_256THS = 16;

namespace decision_detail {

#if defined(__SSE2__)
// The highest and the lowest of the sixteen 16-bit lanes of a and b.
inline void extremes(__m128i a, __m128i b, int &top, int &bottom)
{
    __m128i hi = _mm_max_epi16(a, b), lo = _mm_min_epi16(a, b);
    hi = _mm_max_epi16(hi, _mm_shuffle_epi32(hi, 0x4E));
    lo = _mm_min_epi16(lo, _mm_shuffle_epi32(lo, 0x4E));
    hi = _mm_max_epi16(hi, _mm_shuffle_epi32(hi, 0xB1));
    lo = _mm_min_epi16(lo, _mm_shuffle_epi32(lo, 0xB1));
    hi = _mm_max_epi16(hi, _mm_shufflelo_epi16(hi, 0xB1));
    lo = _mm_min_epi16(lo, _mm_shufflelo_epi16(lo, 0xB1));
    top = static_cast<sample_t>(_mm_cvtsi128_si32(hi));
    bottom = static_cast<sample_t>(_mm_cvtsi128_si32(lo));
}
#endif

// For each set of crossings at entries 5 to 11 (bit p-5 for entry p), the
// entry nearest to 8 among them, the earlier one on a tie; 8 for none.
struct crossing_table {
    unsigned char entry[128];
    crossing_table();
};
extern const crossing_table nearest_crossing;

}  // namespace decision_detail

// The weighed sum of a decision: the last three samples of the cell against
// the first three after its end (entry 8); positive when the level falls there.
inline int decision_sum(const sample_t *w)
{
    // In int: at most 20 times 32768 in magnitude.
    return 5 * w[5] + 3 * w[6] + 2 * w[7] - 2 * w[9] - 3 * w[10] - 5 * w[11];
}

// Decides one bit cell from the window and the level *high at which it
// began; leaves in *high the level at which the next cell begins and moves
// the window to the start of that cell.
inline int decide_bit(decoder &d, int *high)
{
    const sample_t *w = window(d);
#if defined(__SSE2__)
    // Entries 4 to 11 at once: the weighed sum, then (below) their extremes
    // and crossings.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + 4));
    const __m128i weights = _mm_setr_epi16(0, 5, 3, 2, 0, -2, -3, -5);
    __m128i products = _mm_madd_epi16(v, weights);
    products = _mm_add_epi32(products, _mm_shuffle_epi32(products, 0x4E));
    products = _mm_add_epi32(products, _mm_shuffle_epi32(products, 0xB1));
    int sum = _mm_cvtsi128_si32(products);
#else
    int sum = decision_sum(w);
#endif
    const int began_high = *high != 0;
    if (!began_high) sum = -sum;
    // A sum of 0 or more: the cell ends at the level it began with, so there
    // was no change inside it (bit 0) and the next cell begins at the other
    // level. Below 0: bit 1, and the next cell begins where this one did.
    const int result = sum < 0;
    // As arithmetic, not a choice: the bits of a tape are random, so a
    // branch here would be mispredicted every other cell.
    const int next_high = began_high ^ result ^ 1;
    *high = next_high;

    // Re-alignment: the next cell starts where the window crosses its centre
    // (halfway between its highest and lowest entry from 4 to 11) toward the
    // level of that cell (an entry at or above the centre is high); of
    // several such crossings the one nearest to entry 8 wins.
    // Bit p-4 set: entry p is high, for p from 4 to 11.
    using namespace decision_detail;
    int top, bottom;
    unsigned at = 0;
#if defined(__SSE2__)
    // Their highest and lowest, then which lie at or above the centre.
    extremes(v, v, top, bottom);
    const int centre = (top + bottom + 1) >> 1;
    const __m128i below = _mm_cmplt_epi16(v, _mm_set1_epi16(static_cast<short>(centre)));
    // One bit per byte from the comparison; every other one is an entry's.
    at = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(below, below))) & 0xFFu;
#else
    top = w[4];
    bottom = w[4];
    for (int i = 5; i < 12; ++i) {
        top = w[i] > top ? w[i] : top;
        bottom = w[i] < bottom ? w[i] : bottom;
    }
    const int centre = (top + bottom + 1) >> 1;
    for (int i = 0; i < 8; ++i) at |= static_cast<unsigned>(w[4 + i] >= centre) << i;
#endif
    d.last_sum = sum;
    d.last_swing = (top - bottom) >> 1;
    const unsigned toward = next_high ? at : ~at;
    const unsigned mask = (toward & ~(toward << 1)) >> 1 & 0x7F;
    // Nearly always the crossing is at entry 8, where a locked window expects
    // it. Taken as a branch that the processor predicts (not a conditional
    // move), this lets it run ahead to the next cell before this one's
    // samples have been weighed: the position of the window is the only
    // thing that carries from one decision to the next.
    int shift = 8;
    if (TAPE_UNLIKELY(!(mask & 1u << (8 - 5)))) shift = nearest_crossing.entry[mask];
    d.last_shift = shift;
    advance(d, shift);
    return result;
}

// True when every entry of the window lies within 1 % of the tape's swing
// of the window's centre: no signal is left there, only silence.
inline bool window_quiet(decoder &d)
{
    const sample_t *w = window(d);
    // A locked window steps between entries 7 and 8, the start of the next
    // cell: that alone nearly always settles it.
    const int step = w[7] > w[8] ? w[7] - w[8] : w[8] - w[7];
    if (step * 128 >= QUIET_256THS * d.tape_swing) return false;
    int top, bottom;
#if defined(__SSE2__)
    // Entries 0 to 7 and 4 to 11 together cover the window.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + 4));
    decision_detail::extremes(a, b, top, bottom);
#else
    top = w[0];
    bottom = w[0];
    for (int i = 1; i < WINDOW; ++i) {
        top = w[i] > top ? w[i] : top;
        bottom = w[i] < bottom ? w[i] : bottom;
    }
#endif
    return (top - bottom) * 128 < QUIET_256THS * d.tape_swing;
}

// The window that the last decision weighed (the line keeps it behind the
// new one).
inline const sample_t *decided_window(decoder &d) { return window(d) - d.last_shift; }

// True when the last decision was a clear cell of tape signal: its sum
// reached three quarters of a clean cell's for the swing of its window,
// as noise almost never makes it. Such a cell needs no closer look.
inline bool cell_clear(const decoder &d)
{
    // In int: the sum is at most 20 times 32768, the swing at most 32768.
    const int sum = d.last_sum < 0 ? -d.last_sum : d.last_sum;
    return sum * 4 >= 60 * d.last_swing && d.last_swing > 0;
}

// True when the last decision found a cell of tape signal: a sharp step of
// the level where the next cell begins (two samples before it against two
// after), large for the swing of its window, as a tape makes it at any speed
// and noise or hum does not. A clean step is 4 times the swing.
inline bool cell_found(decoder &d)
{
    const sample_t *w = decided_window(d);
    const int g = d.last_shift;
    const int after = g < 11 ? w[g] + w[g + 1] : 2 * w[11];
    int edge = w[g - 2] + w[g - 1] - after;
    edge = edge < 0 ? -edge : edge;
    return static_cast<long>(edge) * 256 >= static_cast<long>(SURE_256THS) * 4 * d.last_swing &&
           d.last_swing > 0;
}

// True when the bit of the last decision is plain: its sum is not close to
// 0 for the swing of its window (a clean cell sums to 20 times the swing).
inline bool bit_plain(const decoder &d)
{
    const long sum = d.last_sum < 0 ? -d.last_sum : d.last_sum;
    return sum * 256 >= static_cast<long>(PLAIN_256THS) * 20 * d.last_swing;
}


// True when the window holds a cell boundary between two flat halves: the
// middle of the cell's second half (entries 5 and 6) and of the next cell's
// first half (9 and 10) each lie at one level, and the two levels are far
// apart for that. Tape signal, also filtered or off speed, is so; hiss,
// whose steps are as large as its spread, is not.
inline bool halves_flat(const sample_t *w)
{
    const int before = w[5] + w[6], after = w[9] + w[10];
    const int step = before > after ? before - after : after - before;  // twice the step
    const int a = w[5] > w[6] ? w[5] - w[6] : w[6] - w[5];
    const int b = w[9] > w[10] ? w[9] - w[10] : w[10] - w[9];
    return step >= 4 * (a > b ? a : b);
}

#endif
