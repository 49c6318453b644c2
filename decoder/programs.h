// The programs of a recording as the decoder hands them on: where each
// one's bytes go (the caller's tape output), its doubtful places, and why
// its data ended.
#ifndef DECODER_PROGRAMS_H
#define DECODER_PROGRAMS_H

#include <cstddef>
#include <string>
#include <vector>

// Where a program's bytes go: the caller's (a file for the command line).
class tape_output {
public:
    virtual ~tape_output() = default;
    // Takes n bytes; 0, or the system's error number when they cannot be
    // written (the run then stops).
    virtual int write(const unsigned char *bytes, size_t n) = 0;
    // Called once after the program's last byte: 0, or the error number of
    // a write that failed on the way or now.
    virtual int finish() = 0;
};

// A doubtful place of a program: where, in samples of the decoder's signal,
// the byte of the tape that it falls in, and the doubtful bits counted
// there (doubts within 32 cells of each other are one place).
struct doubtful_place {
    long long at = 0;
    long long byte = 0;
    long long bits = 0;
};

// Why a program's data ended.
enum program_end {
    PROGRAM_END_OF_RECORDING,  // the recording ended
    PROGRAM_END_OF_SIGNAL,     // the tape signal ended before the recording did
    PROGRAM_SIGNAL_LOST        // the signal went on, but could no longer be read
};

#endif
