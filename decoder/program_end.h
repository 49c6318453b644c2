// The checks that end a program's data, cell by cell as the data loop
// decides them, and once more when it stopped:
// - a weak stretch: the recent edges fall to the noise. A stretch shorter
//   than a second that the signal comes back from is a dropout, bridged,
//   unless a new header begins there (header after header) or it was a
//   silence too long to count its cells; 0.6 s of it ends the program;
// - a louder signal: one far louder than the program takes over (the
//   program after its print-through echo);
// - header after header: a run of alternating bits that a sync byte ends,
//   with no gap before it;
// - a lost end: the clock left the lengths of cells while there was signal;
// - at the end, the cells past the last clear edge and a quiet tail
//   (print-through after the program) are dropped, and a fade (the last
//   cells far weaker than those before) is told.
// The cells at and after the end never count.
#ifndef DECODER_PROGRAM_END_H
#define DECODER_PROGRAM_END_H

#include "cell_clock.h"
#include "data_loop.h"
#include "held_cells.h"
#include "sample_line.h"

struct end_watch {
    double level = 0;     // the program's level (of its edges), followed slowly
    double recent = 0;    // the size of the last few edges
    double highest = 0;   // the program's level at its loudest
    double noise = 0;     // the noise on the edges, at the newest cell
    bool strong = false;  // the newest cell's edges stand clear of the noise
    double swing_sum = 0;  // the signal's swing, over the cells of the program
    long long swing_count = 0;
    long long weak_from = -1, louder_from = -1;
    int strong_run = 0, louder_run = 0;
    long long alternating = 0;  // alternating bits in a row, up to the newest
    int last_bit = 0;
    long long gap_cells = 0, bridge_cells = 0;  // a second and a tenth, in cells
    // The end: the first cell that does not count (-1: none found yet), and
    // whether the cells before it up to its last clear edge are dropped too.
    long long end_cell = -1;
    bool trim = false;
    // A weak stretch bridged with the clock run on at its period: where the
    // clock stood when the signal came back, and the cell count it is
    // checked at (-1: none), to see whether it landed on the edges after.
    long long landing_cell = -1;
    double landing_start = 0, landing_period = 0;
    // The cell from which on every bit is in doubt (-1: none): the clock
    // did not land where it ran on to, and may have slipped.
    long long uncounted_from = -1;
    bool take = false;  // a take to be fused (its edges kept)
};

// The checks at the start of a program whose header's edges are `header_level`
// and whose cells are `period` samples long; `take`: a take to be fused.
void watch_start(end_watch &w, double header_level, double period, bool take);

// The clock could decide no cell `n`: the signal is lost, unless the
// recording ended.
void signal_lost(end_watch &w, const cell_clock &clock, const sample_line &line, long long n, program_data &out);

// Before cell `n` (`c`) is held: true when the alternating bits up to it are
// the header of a program that follows at once (its sync byte comes).
bool header_follows(end_watch &w, const cell &c, const cell_clock &clock, sample_line &line, const held_cells &held,
                    long long n, program_data &out);

// After cell `i` is held, with `noise` the noise on the edges now: the
// recent level, and whether the signal stands clear of the noise.
void watch_cell(end_watch &w, const held_cells &held, long long i, double noise);

// True when a far louder signal has taken over at cell `i`.
bool louder_takes_over(end_watch &w, const held_cells &held, long long i, const cell_clock &clock, program_data &out);

// The clock runs on at its period through a weak stretch
// (`steady_period`: the period lately, slowly); `keep_edges`: moved by no
// edge there.
void hold_through_weak(const end_watch &w, cell_clock &clock, double &steady_period, bool keep_edges);

// The weak stretch that cell `i` (`c`) begins, goes on or ends: true when it
// ends the program. Cells before `committed` are final. `keep_edges`: a
// long silence is bridged too.
bool weak_stretch(end_watch &w, const cell &c, const held_cells &held, long long i, long long committed,
                  sample_line &line, cell_clock &clock, bool keep_edges, program_data &out);

// After cell `i`: where a bridged stretch's landing is due, whether the
// clock stayed near where it ran on to (else the bits from there on are in
// doubt).
void check_landing(end_watch &w, long long i, const cell_clock &clock);

// After the loop over `n` cells: where the program ends, past its last
// clear edge and any quiet tail (the trailing byte's last bit set where the
// format knows it).
void find_end(end_watch &w, held_cells &held, long long n, long long committed, const sample_line &line,
              program_data &out);

// The chance that the edge after cell `from` + 7, `closing`, is noise alone
// (a recording cut after seven ones of a byte) and not the step to blank
// tape, half the size of the edges between the ones before it: the two told
// apart on the noise `noise` as an edge's sign is (its calibration), never
// more than even.
double cut_chance(double closing, const held_cells &held, long long from, double noise);

// The level of the last cells before `end_cell` against those before them:
// true when it fell (the signal faded out).
bool faded_out(const held_cells &held, long long end_cell, long long n, long long committed);

#endif
