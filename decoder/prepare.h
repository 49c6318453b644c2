// The choices made before decoding, on the first seconds of the recording
// (kept by the mono feed): which channels carry the tape, how fast the
// recording runs (and reading it again at the nominal speed where it is
// off), and whether AC coupling is to be undone.
#ifndef DECODER_PREPARE_H
#define DECODER_PREPARE_H

#include <vector>

#include "header_search.h"
#include "mix.h"
#include "mono.h"
#include "restore.h"
#include "source.h"

// What was chosen.
struct preparation {
    int channels = 1;           // of the recording
    channel_mix mix;            // the channel, or the sum of two, that is decoded
    double speed = 0;           // measured on the first header (1.1: 10 % fast); 0: none found
    double stretch = 1;         // how much longer the decoder's signal is than the recording
                                // (the speed, when it was undone)
    restore_filter restoration; // the high-pass undone (poles 0: none)
};

// The room that the choices use, kept by the caller from one run to the next.
struct prepare_room {
    header_measure measure;
    std::vector<sample_t> mixed;     // one channel, or a sum, of the kept frames
    std::vector<sample_t> restored;  // the same through a restoration tried
};

// A recording off by more than this is converted back to the nominal speed
// (the decisions themselves follow a few percent).
constexpr double SPEED_CORRECTED = 0.03;

// Starts `mono` on `source`, makes the choices and sets the source and the
// feed up for them: from then on `mono` hands out the signal to decode
// (before the restoration, which the caller applies).
preparation prepare(sound_source &source, mono_source &mono, prepare_room &room);

// Keeps the first 20 seconds of `mono` and, unless its first header is
// clean already, tries the inverse of 1- and 2-pole high-passes at the
// usual corners on them; returns the one whose header is cleanest, if it is
// clearly cleaner than the signal as it is (else poles 0).
restore_filter choose_restoration(mono_source &mono, prepare_room &room);

#endif
