// Undoing the AC coupling of a recording: a deck's or a sound card's
// high-pass makes each level of the tape signal sag toward the centre, so
// far in a long half-wave that a strong coupling reads as a change there. The
// inverse filter (with a slow leak, so that it cannot run away) brings the
// flat levels back. Or the other way: a 2-pole high-pass well below the
// tape's band (which sags its levels but little) takes out hum and its
// harmonics, whose slope across a cell would move its edges.
#ifndef DECODER_RESTORE_H
#define DECODER_RESTORE_H

#include <cstddef>

#include "sound_format.h"

struct restore_filter {
    int poles = 0;   // of the high-pass undone: 1 or 2; 0: none
    double hz = 0;   // its corner frequency
    // The high-pass applied rather than undone: hum (50 or 60 Hz and its
    // harmonics) far louder than the tape is taken out below the tape's band.
    bool hum = false;
    // Hum fitted out instead (with `hum`, poles 0, `hz` the hum's own
    // frequency, near 50 or 60 Hz): it and its 2nd and 3rd harmonics, each
    // followed by its own amplitude and phase and taken away, which leaves
    // the tape's band as it was. Where hum and tape together clipped, the
    // clipped samples come back at the tape's level on the side they
    // clipped to.
    bool fit = false;
};

// The hum's tones that a fit follows.
constexpr int HUM_TONES = 3;

struct restorer {
    restore_filter filter;
    double a0 = 1, a1 = 0, a2 = 0;  // the high-pass's poles, now zeros (over its gain)
    double r = 0;                   // the leak of the integrators that undo its zeros
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    // The fit: each tone's phase as a unit phasor (cos, sin), its step each
    // sample, and the amplitudes of its cosine and sine.
    double phase_c[HUM_TONES] = {}, phase_s[HUM_TONES] = {};
    double step_c[HUM_TONES] = {}, step_s[HUM_TONES] = {};
    double amp_c[HUM_TONES] = {}, amp_s[HUM_TONES] = {};
    double fit_gain = 0;
    long long fitted = 0;  // samples so far
    // The tape's level under the hum (a running mean of the size of what is
    // left), which a sample clipped by hum and tape together is given back
    // at: clipped high, the tape stood high there, and low where clipped low.
    double tape_level = 0;
    double tape_noise = 0;  // a running mean of how far the size strays from the level
    // Whether the tape goes on through the clipped stretch now read (told by
    // the samples just after it), and the sample that ends that stretch.
    bool tape_on = true;
    long long stretch_end = 0;
};

// A restorer for `filter` at the tape's rate (with poles 0 it hands the
// samples on as they are).
void restore_start(restorer &r, const restore_filter &filter);

// Restores n samples in place (a high-pass undone at half their level, so
// that the levels brought back stay within range). `next` holds the
// n_next samples that follow them, as yet unrestored, if there are any:
// the fit of the hum looks that far ahead (RESTORE_AHEAD samples) to tell
// whether the tape goes on through a stretch that hum and tape clipped.
void restore_run(restorer &r, sample_t *samples, size_t n, const sample_t *next = nullptr, size_t n_next = 0);

// The corner of the 1-pole high-pass that undoing `filter` (poles 1) leaves
// in its place: its integrator's leak.
double restore_leak_hz(const restore_filter &filter);

// How far ahead the fit looks.
constexpr size_t RESTORE_AHEAD = 96;

#endif
