// The decoder's state, held in one place that the caller owns, and the
// sample window that both the half-wave classifier and the bit decision
// read.
//
// Samples are 16-bit signed: an 8-bit VOC sample s enters as (s - 128) * 256.
// Every threshold follows the signal's own level and centre: the classifier
// measures them as it goes (an envelope that falls back within a few
// milliseconds after a click or a dropout), the decision takes them from the
// window it weighs. They start as those of a full-scale 8-bit signal, so such
// a signal decodes exactly as it always has (the band of 122 to 135, the mid
// value 128), while a quiet one, one off centre or one that drifts finds its
// own. After the end of the sound the window reads 0, the mid value.
#ifndef VOC2TAPE_DECODER_H
#define VOC2TAPE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "mono.h"
#include "sound_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__GNUC__)
#define TAPE_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define TAPE_UNLIKELY(x) (x)
#endif

// Half-waves of this many samples or more are long (a 0 bit): the midpoint
// between the 4 and 8 samples of the two kinds, so that a tape running a
// little fast still reads its 0 bits as long.
enum { LONG_HALFWAVE = 6 };

// The swing (half the distance between the two levels) of a full-scale
// 8-bit signal, where the level measurements start.
constexpr int FULL_SWING = 127 * 256 + 128;
// The hysteresis band of the classifier, in 256ths of the swing about the
// centre: at or above 16 is high, below -13 low (for a full-scale signal:
// samples from 122 to 135 keep the level in force).
constexpr int LEVEL_HIGH_256THS = 16;
constexpr int LEVEL_LOW_256THS = -13;
// The smallest swing the classifier takes for a signal (-60 dBFS); below it,
// the band is this wide, so that the hiss of an empty stretch stays in it.
constexpr int SWING_FLOOR = 32;
// A window is quiet when every entry lies within this many 256ths of the
// tape's swing (1 %, 40 dB below the tape) of the window's centre.
constexpr int QUIET_256THS = 3;
// A cell is found when the step of the level at its start reaches this many
// 256ths of a clean step of the window's swing; its bit is plain when the
// decision's sum reaches this many 256ths of a clean cell's.
constexpr int SURE_256THS = 90;
constexpr int PLAIN_256THS = 16;

// The line of samples: the window is its 12 entries before `r`, the next
// sample to read is line[r], and line[r, end) is read ahead but not used.
enum { LINE_LENGTH = 8192, WINDOW = 12 };

struct decoder {
    mono_source *source = nullptr;
    FILE *msg_out = nullptr;       // progress lines ("End of VOC-file!"); nullptr: none
    sample_t line[LINE_LENGTH];
    size_t r = WINDOW, end = WINDOW;
    long long line_start = 0;      // samples read before line[0] (line[WINDOW] at the start)
    bool ended = false;            // a sample after the end of the sound was read
    int level = 0;                 // the classifier's level after its last sample (1 high)
    int up = FULL_SWING, lo = -FULL_SWING;  // the classifier's envelope of the signal
    // The last decision: its sum (sign-corrected), the swing of its window,
    // and how far it moved the window (to where its next cell begins).
    int last_sum = 0;
    int last_swing = FULL_SWING;
    int last_shift = 8;
    int tape_swing = FULL_SWING;   // the tape's swing, averaged over sure decisions
};

// A decoder at the start of `source`, with an empty (all 0) window. When
// the sound ends with a VOC terminator, "End of VOC-file!" goes to
// `msg_out` as the decoder reads past it.
void decoder_start(decoder &d, mono_source *source, FILE *msg_out);

// Makes line[r, r + n) readable (n at most WINDOW), reading the source or,
// past its end, padding with the mid value and setting `ended`.
void fill_line(decoder &d, size_t n);

inline void ensure(decoder &d, size_t n)
{
    if (d.r + n > d.end) fill_line(d, n);
}

// The window, entry 0 the oldest.
inline sample_t *window(decoder &d) { return d.line + d.r - WINDOW; }

// The next sample, read one at a time (the classifier).
inline int next_sample(decoder &d)
{
    ensure(d, 1);
    return d.line[d.r++];
}

// Samples read so far (the position in the signal at the tape's rate).
inline long long samples_read(const decoder &d)
{
    return d.line_start + static_cast<long long>(d.r) - WINDOW;
}

// The half-wave classifier: reads the next half-wave (up to the next change
// of level) and says whether it is long (half of a 0 bit) rather than short
// (a quarter of a cell: half of a 1 bit).
bool next_halfwave_long(decoder &d);
// One bit from half-wave lengths: 0 for a long one, 1 for two short ones.
int read_bit(decoder &d);

// Moves the window on by n samples (0 to 12).
inline void advance(decoder &d, int samples)
{
    ensure(d, static_cast<size_t>(samples));
    d.r += static_cast<size_t>(samples);
}

namespace decoder_detail {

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

}  // namespace decoder_detail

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
    const int next_high = result ? began_high : !began_high;
    *high = next_high;

    // Re-alignment: the next cell starts where the window crosses its centre
    // (halfway between its highest and lowest entry from 4 to 11) toward the
    // level of that cell (an entry at or above the centre is high); of
    // several such crossings the one nearest to entry 8 wins.
    // Bit p-4 set: entry p is high, for p from 4 to 11.
    using namespace decoder_detail;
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
    decoder_detail::extremes(a, b, top, bottom);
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

#endif
