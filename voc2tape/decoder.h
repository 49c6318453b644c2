// The decoder's state, held in one place that the caller owns, and the line
// of samples that both the half-wave classifier (classifier.h) and the bit
// decision (decision.h) read: a window of 12 samples that moves along the
// signal (ensure, advance, samples_read), filled from a feed.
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

#include "sound_format.h"

// Where the decoder's samples come from: the one signal of a recording at
// the tape's rate.
class sample_feed {
public:
    virtual ~sample_feed() = default;
    // Up to n samples into `out`; fewer only at the end of the signal.
    virtual size_t read(sample_t *out, size_t n) = 0;
};

// A signal held in memory (the caller keeps it).
class memory_feed : public sample_feed {
public:
    memory_feed(const sample_t *samples, size_t n) : samples_(samples), n_(n) {}
    size_t read(sample_t *out, size_t n) override;

private:
    const sample_t *samples_;
    size_t n_, pos_ = 0;
};

// The swing (half the distance between the two levels) of a full-scale
// 8-bit signal, where the level measurements start.
constexpr int FULL_SWING = 127 * 256 + 128;

// The line of samples: the window is its 12 entries before `r`, the next
// sample to read is line[r], and line[r, end) is read ahead but not used.
enum { LINE_LENGTH = 8192, WINDOW = 12 };

struct decoder {
    sample_feed *feed = nullptr;
    sample_t line[LINE_LENGTH];
    size_t r = WINDOW, end = WINDOW;
    long long line_start = 0;      // samples read before line[0] (line[WINDOW] at the start)
    bool ended = false;            // a sample after the end of the signal was read
    // The classifier: its level after its last sample (1 high), and its
    // envelope of the signal.
    int level = 0;
    int up = FULL_SWING, lo = -FULL_SWING;
    // The last decision: its sum (sign-corrected), the swing of its window,
    // and how far it moved the window (to where its next cell begins).
    int last_sum = 0;
    int last_swing = FULL_SWING;
    int last_shift = 8;
    int tape_swing = FULL_SWING;   // the tape's swing, averaged over sure decisions
};

// A decoder at the start of `feed`, with an empty (all 0) window.
void decoder_start(decoder &d, sample_feed &feed);

// Makes line[r, r + n) readable (n at most WINDOW), reading the feed or,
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

// Moves the window on by n samples (0 to 12).
inline void advance(decoder &d, int samples)
{
    ensure(d, static_cast<size_t>(samples));
    d.r += static_cast<size_t>(samples);
}

#endif
