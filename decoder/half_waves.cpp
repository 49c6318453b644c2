#include "half_waves.h"

#include <algorithm>
#include <cmath>

namespace {

// The change of level at whole sample u in direction `sign`: over two
// samples either side (the measure the clock's edges use), halved.
double change_at(const sample_line &line, long long u, double sign)
{
    return sign *
           (line_sample(line, u) + line_sample(line, u + 1) - line_sample(line, u - 1) - line_sample(line, u - 2)) / 2;
}

// A change counts from this share of the boundary's edge.
const double CHANGE_SHARE = 0.7;
// An interval is half a cell or a whole one to within this share of half a
// cell and this many samples (a signal of two levels held sample by sample
// tells its changes only to the sample).
const double FIT = 0.15, FIT_SAMPLES = 0.5;
// Lengths of a cell from these shares of the clock's.
const double SHORTEST = 0.7, LONGEST = 1.3;
// The two ways of finding the changes agree on the length to this share.
const double AGREE = 0.03;

}  // namespace

bool next_change(const sample_line &line, double from, double until, double least, double sign, double *at)
{
    const long long first = -whole_below(-from), last = whole_below(until);
    if (first - 3 < line.first || last + 3 >= line_end(line)) return false;
    // (The samples of the span are held: read straight from the buffer, the
    // change in whole numbers, as change_at makes it.)
    const sample_t *s = line.buffer.data();
    for (long long u = first; u <= last; ++u) {
        const size_t i = static_cast<size_t>(u - line.first);
        const int change = s[i] + s[i + 1] - s[i - 1] - s[i - 2];
        if (sign * change / 2 < least) continue;
        // The peak of the change, between samples by a parabola.
        while (change_at(line, u + 1, sign) > change_at(line, u, sign)) ++u;
        const double before = change_at(line, u - 1, sign), peak = change_at(line, u, sign),
                     after = change_at(line, u + 1, sign);
        const double curve = before - 2 * peak + after;
        const double offset = curve < 0 ? std::max(-0.5, std::min(0.5, 0.5 * (before - after) / curve)) : 0;
        *at = static_cast<double>(u) + offset;
        return true;
    }
    return false;
}

double first_half_wave(const sample_line &line, double at, double sign, double period)
{
    const double size = change_at(line, whole_below(at + 0.5), sign);
    double next;
    if (!(size > 0) || !next_change(line, at + 1, at + 1.5 * period, CHANGE_SHARE * size, -sign, &next)) return 0;
    return next - at;
}

namespace {

// The same found as crossings of the middle between the levels either side
// of the change before (a share of the cell away), with a hysteresis of
// part of the swing: where the level changes, not where it changes
// fastest (a dulled signal's short half-waves change it less).
const double LEVEL_AWAY = 0.25, BAND = 0.4;

double level_at(const sample_line &line, double t)
{
    return line_sample(line, whole_below(t));
}

bool next_crossing(const sample_line &line, double from, double until, double mid, double band, double sign,
                   double *at)
{
    const long long first = -whole_below(-from), last = whole_below(until);
    if (first - 1 < line.first || last >= line_end(line)) return false;
    auto side = [&](long long u) { return sign * (line_sample(line, u) - mid); };
    bool before = false;  // the signal lay on the other side
    for (long long u = first; u <= last; ++u) {
        const double v = side(u);
        if (v <= -band) {
            before = true;
        } else if (before && v >= band) {
            long long k = u - 1;
            while (side(k) > 0) --k;  // (stops at the sample that lay on the other side)
            const double a = side(k), b = side(k + 1);
            // (Sample k stands for the unit of time from k, its middle k + 0.5.)
            *at = static_cast<double>(k) + 0.5 + (-a) / (b - a);
            return true;
        }
    }
    return false;
}

// The changes after the boundary at `at` into t[1..], found one way or the other.
bool changes_after(const sample_line &line, double at, double sign, double period, bool crossings, double *t)
{
    const double size = change_at(line, whole_below(at + 0.5), sign);
    if (!(size > 0)) return false;
    const double before = level_at(line, at - LEVEL_AWAY * period), after = level_at(line, at + LEVEL_AWAY * period);
    const double band = BAND * sign * (after - before) / 2;
    if (crossings && !(band > 0)) return false;
    t[0] = at;
    double direction = sign;
    for (int k = 1; k <= MEASURED_CHANGES; ++k) {
        direction = -direction;
        const double from = t[k - 1] + 1, until = t[k - 1] + 1.5 * LONGEST * period;
        const double mid = (level_at(line, t[k - 1] - LEVEL_AWAY * period) + level_at(line, t[k - 1] + LEVEL_AWAY * period)) / 2;
        if (crossings ? !next_crossing(line, t[k - 1] + 0.5, until, mid, band, direction, &t[k])
                      : !next_change(line, from, until, CHANGE_SHARE * size, direction, &t[k]))
            return false;
    }
    return true;
}

// The length of a cell that the changes t[0..] fit (see measured_period).
bool fit_length(const double *t, double period, double *length)
{
    // Each interval one half cell or two: where they differ, the shortest
    // and the longest tell which; where they are alike, the clock's length.
    double shortest = 1e300, longest = 0, total = 0;
    for (int k = 1; k <= MEASURED_CHANGES; ++k) {
        const double d = t[k] - t[k - 1];
        shortest = std::min(shortest, d);
        longest = std::max(longest, d);
        total += d;
    }
    int units[MEASURED_CHANGES + 1];
    const double mean = total / MEASURED_CHANGES;
    int all = 0;  // 0: they differ
    if (longest < 1.5 * shortest) {
        if (mean > SHORTEST * period && mean < LONGEST * period)
            all = 2;
        else if (mean > SHORTEST * period / 2 && mean < LONGEST * period / 2)
            all = 1;
        else
            return false;
    }
    int count = 0;
    for (int k = 1; k <= MEASURED_CHANGES; ++k) {
        const double d = t[k] - t[k - 1];
        units[k] = all ? all : d > (shortest + longest) / 2 ? 2 : 1;
        // (A whole cell, a 0, begins at a boundary.)
        if (units[k] == 2 && count % 2 != 0) return false;
        count += units[k];
    }
    const double half = total / count;
    for (int k = 1; k <= MEASURED_CHANGES; ++k)
        if (std::fabs(t[k] - t[k - 1] - units[k] * half) > FIT * half + FIT_SAMPLES) return false;
    // The boundaries (an even count of half cells on) on a line: its slope
    // is the length of a cell.
    double n = 0, sj = 0, st = 0, sjj = 0, sjt = 0;
    int at_count = 0;
    for (int k = 0; k <= MEASURED_CHANGES; ++k) {
        at_count += k > 0 ? units[k] : 0;
        if (at_count % 2 != 0) continue;
        const double j = at_count / 2;
        n += 1;
        sj += j;
        st += t[k];
        sjj += j * j;
        sjt += j * t[k];
    }
    const double spread = n * sjj - sj * sj;
    if (n < 3 || !(spread > 0)) return false;
    const double slope = (n * sjt - sj * st) / spread;
    if (!(slope > SHORTEST * period && slope < LONGEST * period)) return false;
    *length = slope;
    return true;
}

}  // namespace

bool measured_period(sample_line &line, double at, double sign, double period, double *length)
{
    if (whole_below(at - period) < line.first ||
        !line_reach(line, whole_below(at + (MEASURED_CHANGES + 2) * LONGEST * period) + 4))
        return false;
    // Found both ways, the changes fit one length, the same: the sag of AC
    // coupling moves the crossings, a dulled signal's short half-waves may
    // change the level too little for the other way.
    double t[MEASURED_CHANGES + 1], u[MEASURED_CHANGES + 1];
    double by_change, by_crossing;
    if (!changes_after(line, at, sign, period, false, t) || !fit_length(t, period, &by_change) ||
        !changes_after(line, at, sign, period, true, u) || !fit_length(u, period, &by_crossing) ||
        std::fabs(by_change - by_crossing) > AGREE * period)
        return false;
    *length = (by_change + by_crossing) / 2;
    return true;
}
