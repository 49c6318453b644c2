#include "decoder.h"

int wav_lesen(decoder &d)
{
    int dauer = 0;
    int wert = d.letzter_wert;
    do {
        // Hysteresis: samples inside the band keep the level in force.
        const int sample = next_sample(d);
        if (sample >= LEVEL_HIGH_FROM)
            wert = 1;
        else if (sample < LEVEL_LOW_BELOW)
            wert = 0;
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
