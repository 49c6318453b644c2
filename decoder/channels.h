// Which channel, or which sum of two, carries the tape signal best.
#ifndef DECODER_CHANNELS_H
#define DECODER_CHANNELS_H

#include <vector>

#include "header_search.h"
#include "mono.h"

// Keeps the first seconds of the source in `m` (5, or 20 where the headers
// do not lie whole in those), tries each channel alone
// and the two best added in step (found by correlation: one of them may
// be inverted, or late by up to a millisecond), and returns the mix whose
// header is cleanest. `measure` and `signal` are room for the trials.
channel_mix choose_channels(mono_source &m, header_measure &measure,
                            std::vector<sample_t> &signal);

#endif
