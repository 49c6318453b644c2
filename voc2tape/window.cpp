/*
 * Keeps the stretch of samples that the decoder works on in one fixed buffer, and tabulates which
 * crossing lies nearest the middle. The start puts the read position after a window of zeros, so
 * the first sample already has a full window behind it. Each fill must then come before samples
 * ahead are used.
 */
#include <algorithm>
#include <cstring>

#include "decoder.h"
#include "messages.h"

namespace decoder_detail {

crossing_table::crossing_table() : entry()
{
    for (int mask = 0; mask < 128; ++mask) {
        int best = 8, distance = 99;
        // Positions run outward from 8 and ties go to the lower one: with bits 2 and 4 set
        // (positions 7 and 9) the result is 7. An empty mask keeps 8.
        for (int p = 5; p <= 11; ++p) {
            const int away = p > 8 ? p - 8 : 8 - p;
            if ((mask >> (p - 5) & 1) && away < distance) {
                distance = away;
                best = p;
            }
        }
        entry[mask] = static_cast<unsigned char>(best);
    }
}

const crossing_table nearest_crossing;

}  // namespace decoder_detail

void decoder_start(decoder &d, mono_source *source, FILE *msg_out)
{
    d.source = source;
    d.msg_out = msg_out;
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
        // Index plus line_start stays the same for a sample across the move.
        d.line_start += static_cast<long long>(from);
        d.r -= from;
        d.end -= from;
    }
    if (!d.ended) {
        const size_t got = mono_read(*d.source, d.line + d.end, LINE_LENGTH - d.end);
        d.end += got;
        // One read that brings too little counts as the end.
        if (d.r + n <= d.end) return;
        d.ended = true;
        const sound_source *s = d.source->source;
        if (d.msg_out && s && source_end(*s) == END_TERMINATOR) std::fputs(MSG_END_OF_VOC, d.msg_out);
    }
    // After the end of the sound: the mid value.
    while (d.end < d.r + n) d.line[d.end++] = 0;
}
