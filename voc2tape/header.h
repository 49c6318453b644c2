// A program's tape header: the search for its alternating bits, the lock
// onto its bit cells and the run of decisions up to the sync byte. One
// procedure, which the program loop follows to the data and which the
// choices before decoding use to measure how cleanly a signal's first header
// reads.
#ifndef VOC2TAPE_HEADER_H
#define VOC2TAPE_HEADER_H

#include <cstddef>
#include <vector>

#include "decoder.h"

// The last 8 bits of the tape header (0xAA) and the sync byte (0x66): the
// data begin after this pattern, so that a header bit misread by noise
// costs nothing and never shifts the tape.
constexpr unsigned SYNC_PATTERN = 0xAA66;

// What the header search saw besides headers: stretches of bits with the
// lengths of bit cells (a cell between 5 and 12 samples) that lead to no
// header are tape signal that the decoder cannot read (a program cut in the
// middle).
struct signal_watch {
    int valid_run = 0;               // such bits in a row
    long long run_from = 0;          // where they began
    long long lost_signal_at = -1;   // the first long one, or -1
};

// Searches the signal for 40 bits in a row, each unlike the one before (the
// classifier's bits, as no cell is locked onto yet); false when the signal
// ends first. *start gets where the alternating bits began; `watch`
// (nullptr: none) notes the stretches that lead to no header.
bool find_header(decoder &d, long long &start, signal_watch *watch);

// The header after the search.
struct header_run {
    int high = 0;                // the level at which the next cell begins
    unsigned pattern = 0;        // the last 16 bits decided
    int bit = 0;                 // the last bit decided
    bool alternated = true;      // it differs from the one before it
    double margin = 0;           // the size of the last decision's weighed sum
    long long bits = 0;          // header bits read: the search's and the decisions'
    int since_alternating = 0;   // decisions since the pattern last alternated
};

// Locks onto the header that find_header found: the window starts at the
// cell that the search stopped in, and seven decisions settle the level.
// The tape's swing is the classifier's measure of it.
void lock_header(decoder &d, header_run &h);

enum header_step {
    HEADER_GOES_ON,
    HEADER_SYNC,    // the sync pattern: the window stands at the first cell of the data
    HEADER_BROKEN   // the bits have not alternated for a while, and no sync came
};

// One decision of the header run.
header_step next_header_bit(decoder &d, header_run &h);

// The decoder and the room that header_quality uses (kept by the caller
// from one measure to the next).
struct header_measure {
    decoder d;
    std::vector<double> margins;
};

// How clean the first tape header of `signal` (n samples at the tape's rate)
// is: the decisions of its header run while they alternate, their mean
// margin squared over its variance, less for a short run; 0 when the signal
// holds no header. *where (if given) gets the sample where the cleanest
// header was locked onto.
double header_quality(const sample_t *signal, size_t n, header_measure &m, long long *where);

#endif
