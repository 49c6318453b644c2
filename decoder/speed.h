// The speed of a recording, measured on its first tape header before any
// bit is decided: a deck that runs fast or slow, or a file with the wrong
// rate in its header, shortens or stretches every cell alike.
#ifndef DECODER_SPEED_H
#define DECODER_SPEED_H

#include <cstddef>

#include "sound_format.h"

// The speed of the first tape header in `signal` (at TAPE_RATE) as a factor
// of the nominal one (1.1: cells 10 % shorter than 8 samples), from 0.5 to
// 2; 0 when no stretch of the signal has a header's rhythm.
double header_speed(const sample_t *signal, size_t n);

// True when `signal` has a stretch of level changes as a tape signal makes
// them (many in a row, each between 1 and 16 samples after the one
// before), even where it is too damaged for a header to be read; silence,
// hum and hiss have none.
bool tape_like(const sample_t *signal, size_t n);

#endif
