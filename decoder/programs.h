// The programs of a recording as the decoder hands them on: where each
// one's bytes go (the caller's tape output, through a sink that holds back
// the bytes that may still be dropped), how a program and its times are
// told, and the names of further programs' files.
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

// "end of the recording", "end of the signal", "signal lost".
const char *program_end_text(program_end why);

// "1:23.4": minutes, seconds and tenths in the recording, whose signal the
// decoder reads at `rate` samples a second.
std::string clock_time(long long samples, double rate);

// Where the k-th program goes: the name of the first with "-k" before its
// extension (GAME.CAS, GAME-2.CAS, GAME-3.CAS).
std::string program_name(const std::string &first, int k);

#endif
