// The decoder's steps and outcome in the program's own words: the lines
// that the command line prints and the web page shows. The decoder
// (decode.h) says nothing itself; a caller's decode_listener hears these
// lines, and decode_recording words the end of the run as a report.
#ifndef VOC2TAPE_WORDING_H
#define VOC2TAPE_WORDING_H

#include <string>
#include <vector>

#include "decode.h"
#include "report.h"
#include "takes.h"

// The lines that the listener hears.
enum message_kind {
    MESSAGE_PROGRESS,  // how the run goes: "Reading...", "Header detected", "Channel: left",
                       // "Start of program data", "End of VOC-file!"
    MESSAGE_REPORT,    // what a program came to: "N byte written", "Program 1: ...", "Speed ..."
    MESSAGE_WARNING    // "Error in Header! ...": a header that broke off; the search goes on
};

// An observer that hears the run's steps as lines of text (with their
// newlines); program_found, program_done and signal_without_header are the
// caller's, as the decoder asks them.
class decode_listener : public decode_observer {
public:
    virtual void message(message_kind kind, const std::string &text) = 0;
    void event(const decode_event &e) final;
};

// Decodes the recording of `source` (decode_run), its steps told to
// `listener` as lines; returns how the run ended, worded: status 0, 1 (an
// error: the sound failed, an output failed, no header) or 2 (a tape in
// doubt), with the lines of its end (the source's errors and warnings,
// "can't find header!", "may be wrong").
report decode_recording(sound_source &source, decode_workspace &ws, decode_listener &listener);
// What the end of a run comes to in the program's words and status, as
// decode_recording gives it (for a caller that runs the decoder itself).
report outcome_report(const decode_outcome &o);

// The report lines of a program that is complete, as the listener hears
// them: "N byte written" (if it was written), "Program k: ...", "Speed ...".
std::vector<std::string> program_report_lines(const program_summary &p);

// The warnings of a program's doubtful places, as a listener adds them to
// its report when the program is done: the first few places one by one
// ("doubtful bits at 1:02.4"), then the bits and places in all.
void report_doubtful_places(report &r, const program_summary &p);

// "end of the recording", "end of the signal", "signal lost".
const char *program_end_text(program_end why);

// "1:23.4": minutes, seconds and tenths in the recording, whose signal the
// decoder reads at `rate` samples a second.
std::string clock_time(long long samples, double rate);

// Where the k-th program goes: the name of the first with "-k" before its
// extension (GAME.CAS, GAME-2.CAS, GAME-3.CAS).
std::string program_name(const std::string &first, int k);

// What became of the take that add_take added to `run` last, if it added
// one (the run held `before` takes): no header in it, tape signal without a
// header in it.
void report_take(report &r, const takes_run &run, size_t before);

// The fusion's notes on the takes of a side: a piece of a header passed
// over, a take that repeats another, a take that shares no program.
void report_side_notes(report &r, const side &s, const takes_run &run);

// The report line of a program of the side that names its takes: "Takes:
// a.wav (margin 20.1 dB), b.wav (...); fused, margin 23.0 dB", or the take
// whose tape it is alone.
std::string takes_line(const side_program &sp, const takes_run &run);

// The warnings of a fused program (`name`) whose takes disagree beyond
// their noise.
void report_disagreeing(report &r, const std::string &name, const side_program &sp, const takes_run &run);

#endif
