// The bit cells, one at a time: a clock that follows the cell boundaries of
// the tape signal, and the decision of each cell's bit from the edges at its
// two boundaries.
//
// The level changes at every cell boundary, and once more in the middle of
// a cell that holds a 1 (biphase mark code, as tape/format.h tells it). The statistic of a boundary is the mean level over
// half a cell after it less that over half a cell before it (line_edge): its
// sign is the direction of the change there. A cell holds a 1 when the
// changes at its two boundaries go the same way (the one in its middle went
// the other way between them), a 0 when they go opposite ways. Only changes
// count, never levels, so an offset, hum and the sag of AC coupling pass by.
//
// The clock finds each boundary's edge near where it expects it (the largest
// edge of the expected direction within half a cell, which no other edge of
// that direction is as near as) and moves toward it: a second-order loop, a
// delay-locked loop on the edges, whose phase gain moves the boundary and
// whose period gain moves the length of a cell. Its gains come from the
// margin: high where the signal is clean (the clock follows at once), low
// where it is noisy (the loop's bandwidth narrows, so noise does not shake
// it, and a deck that changes speed is still followed). A clock that
// slipped half a cell (onto the middles of the cells) is put back.
#ifndef DECODER_CELL_CLOCK_H
#define DECODER_CELL_CLOCK_H

#include <cstddef>

#include "format.h"
#include "sample_line.h"

// The decision of one cell.
struct cell {
    double start = 0;      // where it began (signal index)
    double end_edge = 0;   // the statistic at its end boundary, signed
    double middle = 0;     // the statistic at its middle
    // The noise on end_edge, as the samples of the half cells either side of
    // it show it: their spread about their means (a click or a burst of
    // noise shows in it, a change of level between cells does not).
    double end_noise = 0;
    // Half the change of level across the end boundary, between the middles
    // of the half cells either side (where the level is flat): the swing of
    // the signal, as a level line tells it.
    double swing = 0;
    int bit = 0;
    bool exact = false;    // the cell's samples were exactly those of a clean signal
    // Where the clock was set at once to a step of speed, the edge at the
    // cell's start measured again where the clock now stands (the last
    // cell's end edge was weighed where the old speed put it, off the
    // change), with the noise on it; only where it goes the way the last
    // cell's bit was decided from, and is larger.
    bool start_measured_again = false;
    double start_edge = 0;
    double start_noise = 0;
};

struct cell_clock {
    double start = 0;       // the boundary at the start of the next cell
    double period = CELL_SAMPLES;  // the length of a cell, in samples
    double start_edge = 0;  // the statistic at `start`, signed
    double level = 0;       // the size of the edges lately
    double noise = 0;       // the spread of the edges about what their bits lead to expect
                            // (its root taken every few cells)
    double noise_square = 0;
    double margin_db = 20;  // level against noise, lately (it sets how fast the clock moves)
    bool margin_known = false;  // measured (on enough cells, or on exact ones)
    unsigned off = 0;       // the last 32 cells, one bit each: the middle's edge beat the boundary's
    int last_bit = 1;
    double typical_move = 0;  // the size of the clock's moves lately
    double last_far = 0;      // the last cell's move when it was far, else 0
    double last_move = 0;     // the last cell's move (0: its edge was not clear)
    double last_found = 0;    // where the last cell's edge was found
    double pattern_mean[4] = {0, 0, 0, 0};  // |edge| by the bits either side of it
    // A signal of two exact sample values, at 8 samples a cell on whole
    // samples (the tape's own files): its cells are checked sample by sample.
    bool exact = false;
    sample_t high = 0, low = 0;
    long long half_cell_shifts = 0;
    int recheck = 0;          // cells to come in which a slip of half a cell is looked for closely
    long long cells = 0;
    // The clock runs on at its period, moved by no edge (through a weak
    // stretch, where the edges are noise's).
    bool hold = false;
    // While it runs on, an edge larger than this still moves its phase (0: none does).
    double hold_clear = 0;
    // Moved slowly in noise, so that it slips no cell (takes to be fused).
    bool steady = false;
    // Set to a step of the deck's speed at once, where clean edges tell it
    // (a single take's data; not a header, whose cells lock the clock).
    bool follow_steps = false;
    // Set to a step of speed at once where the changes of level after a
    // clean boundary fit one new length of a cell (a single take's header;
    // follow_steps does so in its data, with the rules above).
    bool measure_steps = false;
};

// A clock at `boundary` with cells of `period` samples.
void clock_start(cell_clock &clock, sample_line &line, double boundary, double period);

// Cells shorter or longer than these (speeds of about 0.4 to 3.2) are no
// tape signal: a clock that drifts out of them has lost the cells.
constexpr double SHORTEST_CELL = 2.5, LONGEST_CELL = 20;

// Decides the next cell; false when the signal ends before the cell's end
// boundary can be weighed, or the clock has lost the cells.
bool decide_cell(cell_clock &clock, sample_line &line, cell &out);

// With the clock on an exact signal: decides up to `most` cells in a row
// that are exact, their bits into `bits`; returns how many (0 when the next
// cell is not exact, or the signal ends).
size_t decide_exact_cells(cell_clock &clock, sample_line &line, unsigned char *bits, size_t most);

#endif
