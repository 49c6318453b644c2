// What every sound source hands on: frames of 16-bit signed samples, the
// channels of a frame side by side, at a rate that may be any.
#ifndef SOUND_SOUND_FORMAT_H
#define SOUND_SOUND_FORMAT_H

#include <cstdint>

#include "format.h"  // TAPE_RATE, the rate of the tape signal

typedef std::int16_t sample_t;

struct sound_format {
    double rate = TAPE_RATE;
    int channels = 1;
    // The samples' own width: 8 for 8-bit sound widened, whose low bytes
    // are all 0.
    int bits = 16;
};

inline bool same_format(const sound_format &a, const sound_format &b)
{
    return a.rate == b.rate && a.channels == b.channels;
}

// How a source's sound ended, once it has.
enum sound_end {
    END_NOT_YET,
    END_OF_FILE,     // the sound file's last frame, or the end of a VOC file without a fault
    END_TERMINATOR,  // a VOC terminator block
    END_CUT,         // the file ends inside a block: the sound ends there, but
                     // the run fails (the source's report says why)
    END_FAILED       // the file cannot be read on: the run stops at once, and
                     // the source's report says why
};

#endif
