// The sound source that the decoder reads, above the readers: the input
// recognised by its first bytes (sniff.h), or a reader that the caller
// gives, its sound brought to the tape signal's rate (libsoxr), as frames of
// a fixed number of channels; restarted on request with the channels mixed
// and the speed undone.
#ifndef SOUND_SOURCE_H
#define SOUND_SOURCE_H

#include <memory>
#include <string>
#include <vector>

#include "byte_input.h"
#include "byte_stream.h"
#include "frozen.h"
#include "mix.h"
#include "replay_reader.h"
#include "report.h"
#include "resample.h"
#include "sound_file.h"
#include "sound_format.h"
#include "sound_libraries.h"
#include "sound_reader.h"

struct sound_source {
    byte_input in;                // the input, when the source reads one
    std::unique_ptr<sound_reader> owned;  // the reader picked for it
    std::unique_ptr<replay_reader> live;  // over `owned`, for a stream read as it comes
    sound_reader *reader = nullptr;
    sound_libraries *libs = nullptr;  // nullptr: none to be had
    const raw_layout *raw_input = nullptr;  // the input is headerless samples laid out so (the caller's)
    int file_channels = 1;        // of the file's frames (its first run's)
    int channels = 1;             // of every frame handed out: file_channels, or 1 when mixing
    bool mixing = false;          // the channels are mixed at the file's own rate
    double speed = 1;             // the recording's speed, undone by the rate conversion
    mixer mx;
    sound_format run;             // the run being read
    bool run_pending = false;     // a run of another format waits behind the current one
    bool reader_done = false;     // no run is left
    bool resampling = false;
    resampler rs;
    std::vector<sample_t> raw;    // frames of the current run, not yet converted
    size_t raw_pos = 0, raw_end = 0;
    std::vector<sample_t> wide;   // a run's frames before their channels are matched
    std::vector<sample_t> matched;  // ... and after, before they are mixed
    frozen_cut frozen;            // takes frozen stretches out of the run's frames
    std::vector<sample_t> cut_in, cut_out;  // the run's frames before and after it
    size_t cut_pos = 0, cut_end = 0;        // frames of cut_out not yet handed on
    bool silence_pending = false; // a VOC silence block waits behind the converter's rest
    long long silence_out = 0;    // frames of it still to hand out, at the tape's rate
    long long silence_skip = 0;   // ... and then to pass over without handing them out
    long long silence_run = 0;    // frames of silence handed out since the last sound
    bool start_pending = false;   // passed-over silence: the next run of sound needs start_run
    long long handed = 0;         // frames handed out since the start (or the restart)
    // Silence passed over: where it would have begun among the frames handed
    // out, and how many frames it held.
    std::vector<std::pair<long long, long long>> gaps;
    sound_end end = END_NOT_YET;
    std::string failure;          // why the source could not be opened
};

// Makes `s` as new, keeping its buffers for the next input (a program that
// reads many inputs, as the fuzzer does, then allocates them once).
void source_reset(sound_source &s);

// Recognises and opens the input of `stream` (named `name` in messages);
// false (with the message in the report) when it is neither a VOC file nor
// a sound file that can be read. `libs` (nullptr: none) gives libsndfile
// and libsoxr where a run needs them.
bool source_open(sound_source &s, byte_stream &stream, const std::string &name,
                 sound_libraries *libs, report &r);

// The same for a stream that cannot go back (a pipe) read as it comes: the
// first seconds of its sound are kept (replay_reader.h), so that the sound
// can start again once after the choices made on them, as a file's does;
// `heard` hears each piece of the sound as it is read.
constexpr double LIVE_KEPT_SECONDS = 24;
constexpr size_t LIVE_KEPT_SAMPLES = 4u << 20;
bool source_open_live(sound_source &s, byte_stream &stream, const std::string &name,
                      sound_libraries *libs, report &r, replay_reader::listener heard);

// The same over a reader of the caller's (sound in memory), which must
// outlive the source's use of it.
bool source_open_reader(sound_source &s, sound_reader &reader, const std::string &name,
                        sound_libraries *libs, report &r);

// Up to `frames` frames at TAPE_RATE into `out` (frames times s.channels
// samples); fewer only once the sound has ended, which source_end then tells.
size_t source_read(sound_source &s, sample_t *out, size_t frames);

// Starts the sound again from the beginning of the file, now handing out
// one channel: the file's channels mixed at its own rate by `mix` (whose
// delay counts frames at TAPE_RATE). Resampling one channel instead of all
// costs a fraction of the time. A speed other than 1 (1.1: the recording
// runs 10 % fast) is undone by the rate conversion: the sound comes out
// that much longer. False, with nothing changed, when the file cannot be
// read again (a pipe).
bool source_restart_mixed(sound_source &s, const channel_mix &mix, double speed);

// The reader's warnings added to `r`; with `reached_end` (the decoder read
// all the sound) also the error of an end by END_CUT or END_FAILED. What the
// reader found behind the place where the decoder stopped is never reported.
void source_outcome(const sound_source &s, report &r, bool reached_end);

// Why the sound ended; END_NOT_YET while it goes on.
inline sound_end source_end(const sound_source &s) { return s.end; }

// VOC silence blocks are handed out as silence up to SILENCE_KEPT frames in
// a row (enough for the decoder to see the signal end and settle); longer
// silence is passed over as a length, not produced frame by frame (7 bytes
// can declare hours). source_recording_frame turns a frame among those
// handed out into the frame of the recording at which it lies.
constexpr long long SILENCE_KEPT = 10 * 10989;
long long source_recording_frame(const sound_source &s, long long frame);

// Closes the reader (its outcome is gone then).
void source_close(sound_source &s);

#endif
