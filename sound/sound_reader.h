// What every reader of a container (VOC, the files of libsndfile, samples
// in memory) gives the source above it: the sound as runs of frames, each
// run of one format, and at the end why the sound ended and what the reader
// has to say about it. A reader prints nothing.
#ifndef SOUND_SOUND_READER_H
#define SOUND_SOUND_READER_H

#include <cstddef>

#include "report.h"
#include "sound_format.h"

// What a reader says at the end of its sound, never printed by it.
struct reader_outcome {
    report warnings;  // whatever part of the sound the decoder read
    report errors;    // why an end by END_CUT or END_FAILED came (with its status)
};

class sound_reader {
public:
    virtual ~sound_reader() = default;
    // Moves to the next run of frames; false once the sound has ended
    // (end() then says how). `format` gets the run's rate and channels.
    virtual bool next_run(sound_format &format) = 0;
    // Up to `frames` frames of the current run into `out` (the channels of
    // a frame side by side); 0 when the run is used up.
    virtual size_t read(sample_t *out, size_t frames) = 0;
    // Frames left in a run that is silence alone (a VOC silence block: no
    // samples behind it), which the caller may hand out itself and pass
    // over with skip_silence; 0 for a run of samples.
    virtual long long silence_left() const { return 0; }
    virtual void skip_silence() {}
    // Back to the start of the sound, so that next_run gives the first run
    // again; false when the input cannot be read again (a pipe).
    virtual bool rewind() = 0;
    // How the sound ended; END_NOT_YET while it goes on.
    virtual sound_end end() const = 0;
    virtual const reader_outcome &outcome() const = 0;
};

#endif
