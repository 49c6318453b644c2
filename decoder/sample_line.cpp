#include "sample_line.h"

#include <algorithm>
#include <cstring>

namespace {
// Read from the feed in pieces of this many samples (a tenth of a second:
// a stream that plays in real time is decoded as it comes); the buffer grows
// to what the decoder holds at once (a few seconds at the most), and what it
// no longer needs goes from its front once there is at least this much.
const size_t PIECE = 1024;
const long long DROP_AT_LEAST = 8192;
}  // namespace

size_t memory_feed::read(sample_t *out, size_t n)
{
    const size_t k = std::min(n, n_ - pos_);
    std::copy(samples_ + pos_, samples_ + pos_ + k, out);
    pos_ += k;
    return k;
}

void line_start(sample_line &line, sample_feed &feed)
{
    line.feed = &feed;
    line.first = 0;
    line.count = 0;
    line.keep = 0;
    line.ended = false;
    line.reached_end = false;
    line.summed = 0;
}

bool line_reach_slow(sample_line &line, long long to)
{
    while (line_end(line) < to) {
        if (line.ended) {
            line.reached_end = true;
            return false;
        }
        // What is no longer needed goes from the front.
        const long long drop = std::min<long long>(line.keep - line.first, static_cast<long long>(line.count));
        if (drop >= DROP_AT_LEAST || (drop > 0 && drop == static_cast<long long>(line.count))) {
            std::memmove(line.buffer.data(), line.buffer.data() + drop,
                         (line.count - static_cast<size_t>(drop)) * sizeof(sample_t));
            const size_t d = static_cast<size_t>(drop);
            if (d < line.summed) {
                std::memmove(line.sums.data(), line.sums.data() + d, (line.summed - d + 1) * sizeof(long long));
                line.summed -= d;
            } else {
                line.summed = 0;
            }
            line.count -= static_cast<size_t>(drop);
            line.first += drop;
        }
        if (line.buffer.size() < line.count + PIECE) line.buffer.resize(line.count + PIECE);
        const size_t got = line.feed->read(line.buffer.data() + line.count, PIECE);
        line.count += got;
        if (got < PIECE) line.ended = true;
    }
    return true;
}

void line_sum_to(sample_line &line, size_t j)
{
    // (j < count: the sums reach no further than the samples.)
    if (line.sums.size() < line.count + 1) line.sums.resize(line.buffer.size() + 1);
    if (line.summed == 0) line.sums[0] = 0;
    const sample_t *x = line.buffer.data();
    long long *sum = line.sums.data();
    // (Some way further than asked, so that this is done in long runs.)
    const size_t to = std::min(line.count - 1, std::max(j, line.summed + 256));
    long long running = sum[line.summed];
    for (size_t i = line.summed; i < to; ++i) sum[i + 1] = running += x[i];
    line.summed = std::max(line.summed, to);
}

double line_integral(const sample_line &line, double a, double b)
{
    const long long ia = whole_below(a), ib = whole_below(b);
    const double fa = static_cast<double>(ia), fb = static_cast<double>(ib);
    if (ia >= line.first && ib < line_end(line)) {
        const sample_t *x = line.buffer.data() - line.first;
        if (ia == ib) return (b - a) * x[ia];
        long long whole = 0;
        for (long long i = ia + 1; i < ib; ++i) whole += x[i];
        return (fa + 1 - a) * x[ia] + (b - fb) * x[ib] + static_cast<double>(whole);
    }
    return line_integral_outside(line, a, b);
}

double line_integral_outside(const sample_line &line, double a, double b)
{
    const double fa = std::floor(a), fb = std::floor(b);
    const long long ia = static_cast<long long>(fa), ib = static_cast<long long>(fb);
    if (ia == ib) return (b - a) * line_sample(line, ia);
    double sum = (fa + 1 - a) * line_sample(line, ia) + (b - fb) * line_sample(line, ib);
    const long long from = std::max(ia + 1, line.first), to = std::min(ib, line_end(line));
    const sample_t *x = line.buffer.data() - line.first;
    long long whole = 0;
    for (long long i = from; i < to; ++i) whole += x[i];
    return sum + static_cast<double>(whole);
}

double line_edge_outside(const sample_line &line, double t, double w)
{
    return (line_integral(line, t, t + w) - line_integral(line, t - w, t)) / w;
}
