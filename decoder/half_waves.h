// The length of a cell measured again from the half-waves after one
// boundary, where the deck's speed may have stepped (the changes of level
// found two ways, which must agree): the clock's loop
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

// The first change of level in direction `sign` (+1 up, -1 down) from
// `from` up to `until` of at least `least` (over two samples either side,
// halved: the measure of the clock's edges), where it peaks, between
// samples; false when there is none. The line must hold the samples.
bool next_change(const sample_line &line, double from, double until, double least, double sign, double *at);

// The interval from the change of level at boundary `at` (of direction
// `sign`, where the clock found its edge) to the next one (of at least 0.7
// of its size: the sag of AC coupling after a long half-wave changes the
// level less), in samples; 0 when the level does not change so within 1.5
// cells of `period`.
double first_half_wave(const sample_line &line, double at, double sign, double period);

// From the boundary whose edge is at `at` (direction `sign`), with cells of
// about `period` samples: the length of a cell as the next MEASURED_CHANGES
// changes of level show it, each interval a half or a whole cell of it (to
// 0.15 of a half cell and half a sample), every whole cell beginning at a
// boundary;
// false when they do not fit one length from 0.7 to 1.3 times `period`
// (or the line does not hold them). The changes are found both where the
// level changes fastest and where it crosses the middle between its levels,
// and the two must agree.
bool measured_period(sample_line &line, double at, double sign, double period, double *length);

#endif
