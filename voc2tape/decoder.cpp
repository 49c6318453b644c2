#include "decoder.h"

#include <algorithm>
#include <cstring>

size_t memory_feed::read(sample_t *out, size_t n)
{
    n = std::min(n, n_ - pos_);
    std::copy(samples_ + pos_, samples_ + pos_ + n, out);
    pos_ += n;
    return n;
}

void decoder_start(decoder &d, sample_feed &feed)
{
    d.feed = &feed;
    std::memset(d.line, 0, sizeof d.line);
    d.r = d.end = WINDOW;
    d.line_start = 0;
    d.ended = false;
    d.level = 0;
    d.up = FULL_SWING;
    d.lo = -FULL_SWING;
    d.last_sum = 0;
    d.last_swing = FULL_SWING;
    d.last_shift = 8;
    d.tape_swing = FULL_SWING;
}

void fill_line(decoder &d, size_t n)
{
    // The window and what is read ahead move to the front of the line.
    if (d.r + n > LINE_LENGTH || d.r > LINE_LENGTH / 2) {
        const size_t from = d.r - WINDOW;
        std::memmove(d.line, d.line + from, (d.end - from) * sizeof *d.line);
        d.line_start += static_cast<long long>(from);
        d.r -= from;
        d.end -= from;
    }
    if (!d.ended) {
        const size_t got = d.feed->read(d.line + d.end, LINE_LENGTH - d.end);
        d.end += got;
        if (d.r + n <= d.end) return;
        d.ended = true;
    }
    // After the end of the signal: the mid value.
    while (d.end < d.r + n) d.line[d.end++] = 0;
}
