// The length of a cell measured again from the half-waves after one
// boundary, where the deck's speed may have stepped: the clock's loop
// needs several cells to follow a step of a fifth of the speed, and by the
// second cell after it the boundary it looks for lies near the middle of a
// cell of the new length. The changes of level of a clean signal tell the
// new length at once: each interval between two of them is half a cell (a
// 1 has two) or a whole one (a 0).
#ifndef DECODER_HALF_WAVES_H
#define DECODER_HALF_WAVES_H

#include "sample_line.h"

// How many changes of level after the boundary are measured (the intervals
// between them span four to eight cells).
constexpr int MEASURED_CHANGES = 8;

// Where the level next passes `mid` going `sign` (+1 up, -1 down), after
// the signal lay `band` or more on the other side, from `from` up to
// `until`, between samples; false when it does not. The line must hold the
// samples.
bool next_change(const sample_line &line, double from, double until, double mid, double band, double sign,
                 double *at);

// The interval from the change of level at boundary `at` (of direction
// `sign`, found near it) to the next one, in samples; 0 when the level does
// not change cleanly within 1.5 cells of `period`.
double first_half_wave(const sample_line &line, double at, double sign, double period);

// From the boundary whose edge is at `at` (direction `sign`), with cells of
// about `period` samples: the length of a cell as the next MEASURED_CHANGES
// changes of level show it, each interval a half or a whole cell of it to
// within a tenth of a half cell, every whole cell beginning at a boundary;
// false when they do not fit one length from 0.7 to 1.3 times `period`
// (or the line does not hold them).
bool measured_period(sample_line &line, double at, double sign, double period, double *length);

#endif
