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

// A program's bytes on their way to its output, all but those that may
// still be dropped (a stretch in doubt that turns out to be the end of the
// signal); those wait in `pending`, so that memory does not grow with the
// tape.
struct tape_sink {
    tape_output *output = nullptr;               // nullptr: not written
    std::vector<unsigned char> *pending = nullptr;  // room of the caller's
    long long written = 0;                       // bytes out of `pending` already
    int error = 0;                               // the first failed write's error number
};

// A sink into `output` (nullptr: the bytes go nowhere), its pending bytes
// in `room`.
void sink_start(tape_sink &t, tape_output *output, std::vector<unsigned char> &room);

// The program's bytes so far, written and pending.
inline long long sink_size(const tape_sink &t)
{
    return t.written + static_cast<long long>(t.pending->size());
}

// Hands the pending bytes to the output.
void sink_flush(tape_sink &t);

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
