#include "classifier.h"

bool next_halfwave_long(decoder &d)
{
    int length = 0;
    int level_now = d.level;
    do {
        const int sample = next_sample(d);
        int swing = (d.up - d.lo) >> 1;
        if (swing < SWING_FLOOR) swing = SWING_FLOOR;
        const int from_centre = (sample - ((d.up + d.lo) >> 1)) * 256;
        // Hysteresis: samples inside the band keep the level in force.
        const bool high = from_centre >= LEVEL_HIGH_256THS * swing;
        const bool low = from_centre < LEVEL_LOW_256THS * swing;
        if (high)
            level_now = 1;
        else if (low)
            level_now = 0;
        // The envelope takes every new peak at once and falls back toward the
        // samples by 1/256 of the swing a sample: a quieter signal is found
        // (40 dB in about 0.1 s), and both sides fall alike, so that the
        // centre stays where it was over silence and within a bit cell.
        const int fall = ((d.up - d.lo) >> 8) + 1;
        d.up = sample > d.up - fall ? sample : d.up - fall;
        d.lo = sample < d.lo + fall ? sample : d.lo + fall;
        ++length;
    } while (level_now == d.level && !d.ended);
    d.level = level_now;
    return length >= LONG_HALFWAVE;
}

int read_bit(decoder &d)
{
    if (next_halfwave_long(d)) return 0;
    next_halfwave_long(d);
    return 1;
}
