// The decoder's public face: a recording in, the programs on it out. It has
// no file, terminal, question, library loading or wording in it; the command
// line, the fuzzers and the web page are its callers, each with its own
// observer (voc2tape/wording.h turns what it hears into the program's lines).
//
// decode_run reads the source's first seconds for the choices before
// decoding (prepare.h), then, program by program, searches and follows the
// tape header (header_search.h) and decodes the data (data_loop.h); the
// observer hears each step as it happens, is asked where each program's
// bytes go, and gets a summary of each; the end of the run comes back as a
// decode_outcome.
#ifndef DECODER_DECODE_H
#define DECODER_DECODE_H

#include <memory>
#include <string>
#include <vector>

#include "mix.h"
#include "programs.h"
#include "report.h"
#include "source.h"

// Where the bytes of a program go, as the observer decides.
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

// A step of the run, as it happens.
enum decode_step {
    STEP_READING,         // the run began
    STEP_HEADER_FOUND,    // a tape header's rhythm was locked onto
    STEP_CHANNELS,        // (after the first header, in a recording of several channels) the channels chosen
    STEP_HEADER_BROKE,    // the header broke off after `bits` bits before its sync byte; the search goes on
    STEP_PROGRAM_DATA,    // the sync byte came: the program's data begin
    STEP_PROGRAM_BYTES,   // `bytes` of the program's data are final so far (told every few kilobytes)
    STEP_PROGRAM_ENDED,   // `program` is complete (told before program_done)
    STEP_END_OF_VOC       // the decoder passed the VOC file's terminator
};

struct decode_event {
    decode_step step = STEP_READING;
    long long bits = 0;                        // STEP_HEADER_BROKE
    long long bytes = 0;                       // STEP_PROGRAM_BYTES
    channel_mix mix;                           // STEP_CHANNELS: the mix chosen,
    int channels = 0;                          // of this many channels
    const program_summary *program = nullptr;  // STEP_PROGRAM_ENDED
};

class decode_observer {
public:
    virtual ~decode_observer() = default;
    virtual void event(const decode_event &e) = 0;
    // The header of program `number` (1, 2, ...) was found, beginning at
    // sample `start` of a signal of `rate` samples a second: where do its
    // bytes go?
    virtual program_target program_found(int number, long long start, double rate) = 0;
    // The program is done; its output, if any, has been finished.
    virtual void program_done(const program_summary &summary) = 0;
    // Tape signal without a tape header (a program cut in the middle)
    // begins at sample `at` of the recording's signal of `rate` samples a
    // second.
    virtual void signal_without_header(long long at, double rate)
    {
        (void)at;
        (void)rate;
    }
};

// A print-through echo passed over: at `at`, `below_db` below the program it
// echoes.
struct echo_passed {
    long long at = 0;
    double below_db = 0;
};

// How a run ended.
struct decode_outcome {
    double rate = 0;             // of the recording's signal, as all positions count it
    report source;               // what the sound source said of its end (its errors and warnings)
    bool source_failed = false;  // the sound could not be read on: the run stopped there
    std::vector<echo_passed> echoes;        // of the next program, before it
    std::vector<echo_passed> echoes_after;  // of the program before, after it
    std::string failed_output;   // the program's output that failed, and its error number (0: none)
    int output_error = 0;
    int programs = 0;            // given out
    long long signal_without_header = -1;  // where tape signal without a header began, or -1
    bool doubt = false;          // a program given out may be wrong: in doubt, or it ends early
};

// What outlives one run: the decoder's state and the room of its buffers.
// The caller owns it and reuses it from one recording to the next (as a
// compression library's context), so that a caller that decodes many
// recordings (the fuzzer) allocates them once; what is inside is the
// decoder's alone.
class decode_workspace {
public:
    decode_workspace();
    ~decode_workspace();
    decode_workspace(const decode_workspace &) = delete;
    decode_workspace &operator=(const decode_workspace &) = delete;

    // Each program's summary keeps its edges, and weak stretches are
    // bridged (for takes that are fused).
    bool keep_edges = false;

    struct room;  // (defined in decode.cpp)
    room &inside() { return *room_; }

private:
    std::unique_ptr<room> room_;
};

// Decodes the recording of `source` (open, nothing read yet).
decode_outcome decode_run(sound_source &source, decode_workspace &ws, decode_observer &observer);

#endif
