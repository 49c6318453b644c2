// Which channel, or which sum of two, carries the tape signal best.
#ifndef VOC2TAPE_CHANNELS_H
#define VOC2TAPE_CHANNELS_H

#include <vector>

#include "mono.h"

// How clean the first tape header of a signal is: the decisions of its
// header run, their mean margin squared over its variance, less for a
// short run; 0 when the signal holds no header. *where (if given) gets the
// sample where the cleanest header was locked onto.
double header_quality(const std::vector<sample_t> &signal, long long *where);

// Keeps the first 20 seconds of the source in `m`, tries each channel alone
// and the two best added in step (found by correlation: one of them may
// be inverted, or late by up to a millisecond), and returns the mix whose
// header is cleanest.
channel_mix choose_channels(mono_source &m);

#endif
