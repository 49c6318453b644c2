// The takes' sound lined up and added: one recording of the side in which
// the tape stands higher above the noise than in any take, for the places
// where no take alone lets the header or the sync byte be found.
//
// Each take is lined up on the sum of those before it by correlation of
// their signals: first over the whole take, on a stretch of the first take
// (the place and polarity where it agrees best, by far more than noise
// would), then block by block either way from there, each block's lag
// followed from the one before (the takes' speeds may differ a little, and
// wander). A take that agrees with none well enough is left out.
#ifndef DECODER_FUSION_SUM_H
#define DECODER_FUSION_SUM_H

#include <vector>

#include "sound_format.h"

struct summed_takes {
    std::vector<sample_t> samples;  // at the takes' rate, in the first take's time
    std::vector<int> takes;         // the takes in the sum (the first always)
    std::vector<int> polarity;      // of each against the first: 1 or -1
};

// The signals (one channel each, at one rate; the first is the reference)
// added; no samples where fewer than two takes could be lined up.
summed_takes sum_takes(const std::vector<const std::vector<sample_t> *> &signals);

#endif
