// The tape header: 2,040 cells of alternating bits (0xAA bytes) before the
// sync byte 0x66. The search finds it among the edges of the signal as a
// rhythm of two short half-waves and a long one, at any speed from about
// half to twice the nominal one; a clock then locks onto its cells and
// follows it to the sync byte, measuring on the way how the statistic of
// a known bit is spread in this recording.
#ifndef DECODER_HEADER_SEARCH_H
#define DECODER_HEADER_SEARCH_H

#include <cstddef>
#include <vector>

#include "cell_clock.h"
#include "sample_line.h"
#include "edge_judge.h"
#include "format.h"

// The last 8 bits of the tape header (0xAA) and the sync byte (0x66): the
// data begin after this pattern, so that a header bit misread by noise
// costs nothing and never shifts the tape.
constexpr unsigned SYNC_PATTERN = static_cast<unsigned>(HEADER_BYTE) << 8 | SYNC_BYTE;

// Changes of level found by a hysteresis on the box difference of width w:
// the time of each change, where the difference peaks.
struct edge_events {
    int width = 4;
    double peak = 0;
    int state = 0;
    double best = 0;
    long long best_at = 0;
    std::vector<double> times;  // the recent ones
    size_t streak = 0;          // good header triples in a row ending at the newest event
    double streak_from = 0;     // where that streak began
};

// What the search carries from one gap between programs to the next.
struct header_search {
    long long position = 0;     // the next sample to look at
    edge_events wide, narrow;
    // Tape signal that leads to no header (a program whose header is lost):
    // edges a cell or half a cell apart, in a row.
    long long cell_like = 0;
    double cell_like_from = 0;
    double signal_without_header = -1;  // where the first such stretch began, or -1
    double signal_without_header_level = 0;  // the size of its edges
    std::vector<cell> tried_cells;      // room for the cells of a lock being confirmed
};

// A header found and locked onto.
struct header_lock {
    cell_clock clock;          // at the next cell after the lock's
    double start = 0;          // where the header's rhythm began
    double first_edge = 0;     // the statistic at the boundary the lock began at
    double boundary = 0;       // that boundary
    std::vector<cell> cells;   // the cells the lock decided
};

// The search goes on from `from` (the first stretch of tape signal without
// a header, if one was seen, is kept).
void search_start(header_search &search, long long from);

// Searches up to sample `limit` (or the end of the signal); true with the
// lock. The search can go on from where it stopped. With `look_only` the
// samples it passes stay in the line (the caller decodes them next).
bool find_header(header_search &search, sample_line &line, long long limit, header_lock &lock,
                 bool look_only = false);

enum header_run_end {
    HEADER_SYNC,            // the sync byte came: the data begin
    HEADER_BROKE,           // the bits stopped alternating before the sync byte
    HEADER_SIGNAL_ENDED     // the signal ended first
};

// Follows the header from the lock to the sync byte, at most `most` cells;
// the cells go to `cells`, and *bits counts the header's bits read. (With
// clock.measure_steps, a step of speed in the header is followed at once.)
header_run_end run_header(cell_clock &clock, sample_line &line, std::vector<cell> &cells,
                          long long *bits, long long most = -1);

// The room that header_quality uses (kept by the caller from one measure to
// the next).
struct header_measure {
    sample_line line;
    header_search search;
    std::vector<cell> cells;
    std::vector<double> steps;
};

// How clean the first tape header of `signal` (n samples at the tape's rate)
// is: the level of its edges against their spread, squared, less for a
// short header; 0 when the signal holds no header. *where (if given) gets the
// sample where the cleanest header was locked onto; *whole (if given) is
// set when a header was read whole, so that more signal after it would
// change nothing.
double header_quality(const sample_t *signal, size_t n, header_measure &m, long long *where,
                      bool *whole = nullptr);

#endif
