#include "decoder.h"

int wav_lesen(decoder &d)
{
    int dauer = 0;
    int wert = d.letzter_wert;
    do {
        const int sample = next_sample(d);
        int swing = (d.up - d.lo) >> 1;
        if (swing < SWING_FLOOR) swing = SWING_FLOOR;
        const int from_centre = (sample - ((d.up + d.lo) >> 1)) * 256;
        // Hysteresis: samples inside the band keep the level in force.
        const bool high = from_centre >= LEVEL_HIGH_256THS * swing;
        const bool low = from_centre < LEVEL_LOW_256THS * swing;
        if (high)
            wert = 1;
        else if (low)
            wert = 0;
        // The envelope takes every new peak at once and falls back toward the
        // samples by 1/256 of the swing a sample: a quieter signal is found
        // (40 dB in about 0.1 s), and both sides fall alike, so that the
        // centre stays where it was over silence and within a bit cell.
        const int fall = ((d.up - d.lo) >> 8) + 1;
        d.up = sample > d.up - fall ? sample : d.up - fall;
        d.lo = sample < d.lo + fall ? sample : d.lo + fall;
        ++dauer;
    } while (wert == d.letzter_wert && !d.ended);
    d.letzter_wert = wert;
    return dauer >= LONG_HALFWAVE ? 1 : 0;
}

int read_bit(decoder &d)
{
    if (wav_lesen(d)) return 0;
    wav_lesen(d);
    return 1;
}
