// The half-wave classifier: it follows the signal sample by sample, with a
// hysteresis band about the centre of its own envelope, and measures the
// half-waves between its changes of level. The header search reads bits
// this way, before any bit cell is locked onto.
#ifndef VOC2TAPE_CLASSIFIER_H
#define VOC2TAPE_CLASSIFIER_H

#include "decoder.h"

// Half-waves of this many samples or more are long (a 0 bit): the midpoint
// between the 4 and 8 samples of the two kinds, so that a tape running a
// little fast still reads its 0 bits as long.
enum { LONG_HALFWAVE = 6 };

// The hysteresis band of the classifier, in 256ths of the swing about the
// centre: at or above 16 is high, below -13 low (for a full-scale signal:
// samples from 122 to 135 keep the level in force).
constexpr int LEVEL_HIGH_256THS = 16;
constexpr int LEVEL_LOW_256THS = -13;
// The smallest swing the classifier takes for a signal (-60 dBFS); below it,
// the band is this wide, so that the hiss of an empty stretch stays in it.
constexpr int SWING_FLOOR = 32;

// Reads the next half-wave (up to the next change of level) and says
// whether it is long (half of a 0 bit) rather than short (a quarter of a
// cell: half of a 1 bit).
bool next_halfwave_long(decoder &d);

// One bit from half-wave lengths: 0 for a long one, 1 for two short ones.
int read_bit(decoder &d);

#endif
