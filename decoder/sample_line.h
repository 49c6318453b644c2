// The line of samples that the decoder reads: the one signal of a recording
// at the tape's rate, held from a little behind the decoding position to as
// far ahead as the decoder has looked. Positions are sample indices of the
// signal (fractions between samples), so the line reads the same however
// its buffer moves; each sample holds its value until the next one.
#ifndef DECODER_SAMPLE_LINE_H
#define DECODER_SAMPLE_LINE_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "sound_format.h"

// Where the decoder's samples come from.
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

struct sample_line {
    sample_feed *feed = nullptr;
    std::vector<sample_t> buffer;
    // Running sums of the buffer, made as far as line_edge has needed them:
    // sums[j + 1] - sums[j] = buffer[j], for sums[0] to sums[summed].
    std::vector<long long> sums;
    size_t summed = 0;
    long long first = 0;   // the signal index of buffer[0]
    size_t count = 0;      // samples held
    long long keep = 0;    // the earliest index still needed
    bool ended = false;    // the feed has no more
    bool reached_end = false;  // the decoder looked past the end of the signal
};

// A line at the start of `feed` (its buffer's room kept from earlier use).
void line_start(sample_line &line, sample_feed &feed);

// Reads the feed until the samples before index `to` are held; false when the
// signal ends before that (the decoder has then reached its end).
bool line_reach_slow(sample_line &line, long long to);

inline bool line_reach(sample_line &line, long long to)
{
    return to <= line.first + static_cast<long long>(line.count) || line_reach_slow(line, to);
}

// The samples before `index` are no longer needed.
inline void line_release(sample_line &line, long long index)
{
    if (index > line.keep) line.keep = index;
}

// The end of the signal as far as it is known: samples held, and after
// line_reach fails, the whole signal.
inline long long line_end(const sample_line &line)
{
    return line.first + static_cast<long long>(line.count);
}

// Sample `index`, which must be held (0 outside the signal).
inline double line_sample(const sample_line &line, long long index)
{
    const long long at = index - line.first;
    return at >= 0 && at < static_cast<long long>(line.count) ? line.buffer[static_cast<size_t>(at)] : 0.0;
}

// The signal summed over [a, b) (a <= b), every sample held for its whole
// unit of time; the samples must be held.
double line_integral(const sample_line &line, double a, double b);
// The same where the span reaches outside the samples held (0 there).
double line_integral_outside(const sample_line &line, double a, double b);

// floor() for the positions of the line, without a library call: a
// position moved up by 2^32 truncates to its floor (positions lie far above
// -2^32; one within 2^-20 below a whole number may count as that number,
// where every use of it is continuous).
inline long long whole_below(double t)
{
    return static_cast<long long>(t + 4294967296.0) - 4294967296LL;
}

// The mean level over w samples after t less that over w samples before it
// (two box filters of width w, from the running sums: the matched filter of
// a step): the size of a change of level at t, and 0 where the level is
// flat. It is deaf to an offset and nearly so to hum, which moves little in
// 2 w samples.
double line_edge_outside(const sample_line &line, double t, double w);
// The running sums are made up to sums[j].
void line_sum_to(sample_line &line, size_t j);
inline double line_edge(sample_line &line, double t, double w)
{
    const double a = t - w, b = t + w;
    const long long ia = whole_below(a), it = whole_below(t), ib = whole_below(b);
    if (ia < line.first || ib >= line_end(line)) return line_edge_outside(line, t, w);
    const size_t ja = static_cast<size_t>(ia - line.first), jt = static_cast<size_t>(it - line.first),
                 jb = static_cast<size_t>(ib - line.first);
    if (jb > line.summed) line_sum_to(line, jb);
    const sample_t *x = line.buffer.data();
    const long long *sum = line.sums.data();
    // Each span is the whole samples from its start's sample to its end's,
    // less the part of the first before the start, plus the part of the last
    // up to the end.
    const double fa = a - static_cast<double>(ia), ft = t - static_cast<double>(it),
                 fb = b - static_cast<double>(ib);
    const double before = static_cast<double>(sum[jt] - sum[ja]) + ft * x[jt] - fa * x[ja];
    const double after = static_cast<double>(sum[jb] - sum[jt]) + fb * x[jb] - ft * x[jt];
    return (after - before) / w;
}

#endif
