// Undoing the AC coupling of a recording: a deck's or a sound card's
// high-pass makes each level of the tape signal sag toward the centre, so
// far in a long half-wave that a strong coupling reads as a change there. The
// inverse filter (with a slow leak, so that it cannot run away) brings the
// flat levels back.
#ifndef DECODER_RESTORE_H
#define DECODER_RESTORE_H

#include <cstddef>

#include "sound_format.h"

struct restore_filter {
    int poles = 0;   // of the high-pass undone: 1 or 2; 0: none
    double hz = 0;   // its corner frequency
};

struct restorer {
    restore_filter filter;
    double a0 = 1, a1 = 0, a2 = 0;  // the high-pass's poles, now zeros (over its gain)
    double r = 0;                   // the leak of the integrators that undo its zeros
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// A restorer for `filter` at the tape's rate (with poles 0 it hands the
// samples on as they are).
void restore_start(restorer &r, const restore_filter &filter);

// Restores n samples in place (at half their level, so that the levels
// brought back stay within range).
void restore_run(restorer &r, sample_t *samples, size_t n);

#endif
