// The reader of VOC files: sound data blocks (type 1, 8-bit unsigned at any
// time constant), continuation blocks (2), silence (3), markers, texts and
// repeats (4 to 7, passed over), the rate and channels of the next sound
// data block (8), and sound in the newer layout (9: 8-bit unsigned or
// 16-bit signed PCM, any rate, one or more channels). The reader hands out
// the sound as runs of frames of one format each.
#ifndef SOUND_VOC_READER_H
#define SOUND_VOC_READER_H

#include <string>

#include "byte_input.h"
#include "report.h"
#include "sound_format.h"

struct voc_reader {
    byte_input *in = nullptr;
    // The run being handed out.
    sound_format format;
    bool have_format = false;   // a sound block has set the format
    int bits = 8;               // 8 (unsigned) or 16 (signed, low byte first)
    long long left = 0;         // sample bytes of the current block not handed out
    long long silence = 0;      // frames of silence still to hand out
    long long block_declared = 0;   // samples (bytes) that the current block declares
    // A type-8 block: the rate and channels of the next sound data block.
    bool extended = false;
    sound_format extended_format;
    int extended_pack = 0;
    // The end, and what the caller must be told about it.
    sound_end end = END_NOT_YET;
    report outcome;             // the error of END_CUT and END_FAILED
    report warning_report;      // warnings for standard error, whatever the end
};

// Starts reading at the file's first byte: the 26-byte file header is read
// and passed over (not sought past, so that a pipe works).
void voc_start(voc_reader &r, byte_input &in);

// Moves to the next run of frames (the next block that holds sound, or the
// silence of a silence block); false once the sound has ended (r.end says
// how). r.format holds the run's format.
bool voc_next_run(voc_reader &r);

// Up to `frames` frames of the current run into `out` (frames times the
// run's channels samples); 0 when the run is used up.
size_t voc_read(voc_reader &r, sample_t *out, size_t frames);

#endif
