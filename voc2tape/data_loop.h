// The data of a program: bit cells decided one after the other into bytes,
// from the sync byte on, until the recording or the tape signal ends; with
// the bookkeeping of the places where a bit is in doubt.
#ifndef VOC2TAPE_DATA_LOOP_H
#define VOC2TAPE_DATA_LOOP_H

#include <vector>

#include "decoder.h"
#include "programs.h"

// What the data loop found of one program.
struct program_data {
    long long end = 0;             // where the data ended, in samples of the decoder's signal
    program_end why = PROGRAM_END_OF_RECORDING;
    std::vector<doubtful_place> places;
    long long doubtful_bits = 0;   // in all places
    double speed_percent = 0;      // of the cells against their nominal length
    double level_dbfs = 0;         // the tape's swing against full scale
};

// Decodes the data after the sync byte, the window standing at its first
// cell and *high the level that cell begins at, into `tape`: the sync byte,
// the bytes, and the byte in progress when the data end (a partial byte is
// kept; the caller drops it where the sound failed).
void decode_data(decoder &d, int &high, tape_sink &tape, program_data &p);

#endif
