// Frozen stretches taken out of a recording: a recorder whose buffer ran
// dry, or a tape that stuck for an instant, holds one sample for a fraction
// of a millisecond and then goes on where it stopped. The held frames are
// time that the tape did not move; left in, they delay every cell after
// them by most of a cell, which reads as one cell too many.
//
// A run of frames that are exactly alike is no part of a recording that
// varies from frame to frame (16-bit sound with any hiss, filtered): one is
// taken out only where
// - it lasts between FROZEN_SHORTEST and FROZEN_LONGEST seconds (longer is
//   digital silence or a dropout, which the decoder bridges; shorter moves an
//   edge less than the clock follows),
// - no run of NATURAL_RUN frames or more came in the FROZEN_CLEAN seconds
//   before it, and the sound is finer than 8 bits (a signal of exact levels,
//   8-bit sound or a quiet stretch holds values as it is),
// - its value lies at a level of the signal (a tenth of its recent peak at
//   least: not in a dropout; not full scale, where a signal clips), and the
//   frame after it follows on from it (the sound went on where it stopped,
//   rather than after a stretch it lost).
#ifndef SOUND_FROZEN_H
#define SOUND_FROZEN_H

#include <cstddef>
#include <vector>

#include "sound_format.h"

constexpr double FROZEN_SHORTEST = 0.00015, FROZEN_LONGEST = 0.002;
constexpr double FROZEN_CLEAN = 0.3;
constexpr long long NATURAL_RUN = 4;
// The peak is forgotten a block of this many frames at a time.
constexpr int PEAK_BLOCK = 32;

struct frozen_cut {
    int channels = 1;
    long long shortest = 0, longest = 0, clean_needed = 0;  // in frames
    std::vector<sample_t> last;  // the last frame passed on
    bool have_last = false;
    long long pending = 0;       // copies of it held back: perhaps frozen
    bool long_run = false;       // the current run is longer than a freeze: it passes as it comes
    long long clean = 0;         // frames since the last run of NATURAL_RUN or more
    double peak = 0;             // the largest |sample| lately (slowly forgotten), up to the last
                                 // block of PEAK_BLOCK frames
    double forget = 0;           // of the peak, each block
    int block_peak = 0;          // the largest |sample| of the block so far
    int block_left = 0;          // frames to the end of the block
    unsigned low_bits = 0;       // of every sample so far: 0 in 8-bit sound widened
    long long cut_frames = 0;    // taken out so far
    long long cut_runs = 0;
    bool coarse = false;         // 8-bit sound: passed on as it comes
};

// A cut for frames of `channels` at `rate` Hz, as new; samples of `bits`
// (8: 8-bit sound widened) or finer.
void frozen_start(frozen_cut &f, int channels, double rate, int bits = 16);

// Passes n frames of `in` on to `out` (room for n + f.longest frames),
// frozen runs taken out; returns the frames written. Copies held back (a run
// not yet ended) come out with the frames after them, or with frozen_flush.
size_t frozen_run(frozen_cut &f, const sample_t *in, size_t n, sample_t *out);

// The copies held back, at the end of a run of frames (no more follow):
// written to `out` (room for f.longest frames); returns how many.
size_t frozen_flush(frozen_cut &f, sample_t *out);

#endif
