// The decoding core: a recording in, the programs on it out. It has no
// file, terminal, question or library loading in it; the command line, the
// fuzzers and a web page are its callers, each with its own listener.
//
// decode_recording reads the source's first seconds for the choices before
// decoding (prepare.h), then, program by program, searches and follows the
// tape header (header.h) and decodes the data (data_loop.h); the listener
// hears each line of progress as it happens, is asked where each program's
// bytes go, and gets a summary of each; the end of the run comes back as a
// report (its errors and warnings, and the status).
#ifndef VOC2TAPE_DECODE_H
#define VOC2TAPE_DECODE_H

#include <string>
#include <vector>

#include "data_loop.h"
#include "decision.h"
#include "decoder.h"
#include "header.h"
#include "judge.h"
#include "mono.h"
#include "prepare.h"
#include "programs.h"
#include "report.h"
#include "source.h"

// The lines that the listener hears, in the program's wording.
enum message_kind {
    MESSAGE_PROGRESS,  // how the run goes: "Reading...", "Header detected", "Channel: left",
                       // "Start of program data", "End of VOC-file!"
    MESSAGE_REPORT,    // what a program came to: "N byte written", "Program 1: ...", "Speed ..."
    MESSAGE_WARNING    // "Error in Header! ...": a header that broke off; the search goes on
};

// Where the bytes of a program go, as the listener decides.
struct program_target {
    tape_output *output = nullptr;  // nullptr: the program is decoded, but not written
    std::string name;               // what the messages call it (GAME-2.CAS)
};

// What a program came to.
struct program_summary {
    int number = 0;               // 1 for the first program of the recording
    std::string name;             // as its target named it
    bool written = false;         // it had an output
    // False when the sound could not be read on, or the output failed: the
    // run stops with this program, and its bytes are what got out.
    bool complete = false;
    int output_error = 0;         // the output's error number; 0 if none
    long long bytes = 0;          // the sync byte, the data, the byte in progress at the end
    // Where its header began and its data ended, and its doubtful places, in
    // samples of the decoder's signal, which runs at `rate` samples a second
    // of the recording (clock_time tells them).
    long long start = 0, end = 0;
    double rate = 0;
    program_end why = PROGRAM_END_OF_RECORDING;
    double speed_percent = 0;     // of the recording: +2.0 runs 2 % fast
    double level_dbfs = 0;        // the tape's swing against full scale
    double margin_db = 0;         // its edges against their noise
    // Where its bits may be wrong, all of them, in order (none unless the
    // program is in doubt: the chance that any bit is wrong is not small).
    std::vector<doubtful_place> places;
    long long doubtful_bits = 0;  // in all places
    // The signal ended before the tape's trailing byte (it faded out, or the
    // recording stopped): the end of the tape may be missing, at end_place.
    bool ends_early = false;
    doubtful_place end_place;
    // A print-through echo of this program, passed over before it: where
    // it began (in the same samples), and how far below this one it lay, in
    // dB; echo_at is -1 where there was none.
    long long echo_at = -1;
    double echo_db = 0;
    // Only where the workspace keeps edges (for fusing takes): the edges of
    // its data cells (program_data::edges), where each cell starts in the
    // recording, and the size and noise of an edge on its header.
    std::vector<float> edges;
    std::vector<long long> cell_at;
    double edge_level = 0, edge_noise = 0;
};

class decode_listener {
public:
    virtual ~decode_listener() = default;
    // One line (with its newline), as it happens.
    virtual void message(message_kind kind, const std::string &text) = 0;
    // The header of program `number` (1, 2, ...) was found, beginning at
    // sample `start` of a signal of `rate` samples a second: where do its
    // bytes go?
    virtual program_target program_found(int number, long long start, double rate) = 0;
    // The program is done (after its report lines); its output, if any, has
    // been finished.
    virtual void program_done(const program_summary &summary) = 0;
    // Tape signal without a tape header (a program cut in the middle)
    // begins at sample `at` of the recording's signal of `rate` samples a
    // second; the report warns of it.
    virtual void signal_without_header(long long at, double rate)
    {
        (void)at;
        (void)rate;
    }
};

// What outlives one run: the decoder and the room of its buffers, owned by
// the caller, so that a caller that decodes many recordings (the fuzzer)
// allocates them once.
// A program decoded, before it goes out (one that turns out to be the echo
// of the next goes nowhere).
struct decoded_program {
    long long start = 0;
    double header_level = 0;
    program_data data;
    std::vector<unsigned char> held;  // bytes not yet given to an output
    bool found = false;               // the listener was asked where it goes
    program_target target;
    int error = 0;
};

struct decode_workspace {
    // Each program's summary keeps its edges, and weak stretches are
    // bridged (for takes that are fused).
    bool keep_edges = false;
    mono_source mono;
    prepare_room room;
    sample_line line;
    header_search search;
    edge_judge judge;
    std::vector<cell> cells;
    decoded_program program;
};

// The report lines of a program that is complete, as the listener hears
// them: "N byte written" (if it was written), "Program k: ...", "Speed ...".
std::vector<std::string> program_report_lines(const program_summary &p);

// The warnings of a program's doubtful places, as a listener adds them to
// its report when the program is done: the first few places one by one
// ("doubtful bits at 1:02.4"), then the bits and places in all.
void report_doubtful_places(report &r, const program_summary &p);

// Decodes the recording of `source` (open, nothing read yet). Returns how
// the run ended: status 0, 1 (an error: the sound failed, an output failed,
// no header) or 2 (a tape in doubt), with the lines of its end (the
// source's errors and warnings, "can't find header!", "may be wrong").
report decode_recording(sound_source &source, decode_workspace &ws, decode_listener &listener);

#endif
