// A program's data: the cells after the sync byte into bytes, until the
// tape signal ends. The loop (data_loop.cpp) is a decoder's loop: a cell in
// from the cell clock (cell_clock.h), its decision, its bit held and then
// committed when final (bit_committer.h), and the checks that end the
// program (program_end.h). Bridged are what a tape does to a program without
// ending it (a dropout, a click): the signal that comes back after a gap is
// the same program unless a new header begins there.
//
// Each bit's doubt comes from the judge (edge_judge.h). The bytes go out to
// the caller's sink as they are final, all but the last HOLD cells' (which a
// later end may still drop), so memory does not grow with the tape.
#ifndef DECODER_DATA_LOOP_H
#define DECODER_DATA_LOOP_H

#include <cstddef>
#include <functional>
#include <vector>

#include "bit_committer.h"
#include "cell_clock.h"
#include "sample_line.h"
#include "edge_judge.h"
#include "format.h"
#include "held_cells.h"
#include "programs.h"

// What came of a program's data.
struct program_data {
    long long bytes = 0;               // the sync byte, the data, the byte in progress
    double data_start = 0, end = 0;    // signal indices: the first data cell, the end of the signal
    double resume = 0;                 // where the search for the next header goes on
    program_end why = PROGRAM_END_OF_RECORDING;
    bool louder_after = false;         // it ended where a far louder signal took over
    double chance_wrong = 0;           // the sum of the bits' chances of being wrong
    std::vector<doubtful_place> places;  // doubtful bits (chance 1e-5 or more), by place
    long long doubtful_bits = 0;
    bool trailer = true;               // the signal ended after the tape's trailing byte 0xFF
    bool faded = false;                // the signal faded out before its end
    double period = CELL_SAMPLES;      // the mean length of a cell
    double level = 0;                  // the size of the edges of the tape (twice its swing)
    double margin_db = 0;
    // How it went out: false when the sink failed.
    bool written = true;
    // Kept only when asked (the takes of a side are fused from them): the
    // edge at the start of each data cell and the one after the last, in the
    // decision's sign (a cell holds a 1 where the two edges about it have the
    // same sign); where each cell starts; the noise on an edge, measured on
    // the header.
    std::vector<float> edges;
    std::vector<double> cell_starts;
    double edge_noise = 0;
    // The room of the cells that the data loop holds, kept for the next
    // program (none of its contents is a result).
    held_cells held_room;
};

// Decodes the data from the clock (at the first cell after the sync byte),
// the judge holding the header's edges; `header_level` the header's edges,
// `start_edge_noise` the noise on the clock's start edge.
// The bytes (the sync byte first) go to `sink`; `out` keeps the room of its
// places and of the cells held from earlier use.
// `sound_failed` tells at the end whether the sound could not be read on
// (then the byte in progress is not written).
// Cells kept after a program's end where edges are kept.
constexpr size_t KEPT_AFTER = 64;

// `keep_edges`: out.edges and out.cell_starts are kept (to KEPT_AFTER cells
// after the end), and a weak stretch
// shorter than a second is bridged with the clock running on through it
// (another take of the program may hold what it lost).
void decode_data(cell_clock &clock, sample_line &line, edge_judge &judge, double header_level,
                 double start_edge_noise, const byte_sink &sink, const std::function<bool()> &sound_failed,
                 program_data &out, bool keep_edges = false);

#endif
