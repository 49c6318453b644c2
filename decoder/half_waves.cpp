#include "half_waves.h"

#include <algorithm>
#include <cmath>

namespace {

// The signal's level at position t (the sample whose unit of time holds it).
double level_at(const sample_line &line, double t)
{
    return line_sample(line, whole_below(t));
}

// The middle between the levels either side of position t, a share of the
// cell away (flat there on a clean signal), and half the change across it
// in direction `sign`.
void levels_about(const sample_line &line, double t, double away, double sign, double *mid, double *swing)
{
    const double before = level_at(line, t - away), after = level_at(line, t + away);
    *mid = (before + after) / 2;
    *swing = sign * (after - before) / 2;
}

// The levels are taken this share of a cell either side of a change.
const double LEVEL_AWAY = 0.25;
// The signal must go this share of its swing past the middle either way.
const double BAND = 0.4;
// An interval is half a cell or a whole one to within this share of half a
// cell and this many samples (a signal of two levels held sample by sample
// tells its changes only to the sample).
const double FIT = 0.15, FIT_SAMPLES = 0.5;
// Lengths of a cell from these shares of the clock's.
const double SHORTEST = 0.7, LONGEST = 1.3;

}  // namespace

bool next_change(const sample_line &line, double from, double until, double mid, double band, double sign,
                 double *at)
{
    const long long first = -whole_below(-from), last = whole_below(until);
    if (first < line.first || last >= line_end(line)) return false;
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

double first_half_wave(const sample_line &line, double at, double sign, double period)
{
    double mid, swing;
    if (whole_below(at - period) < line.first || whole_below(at + 2 * period) >= line_end(line)) return 0;
    levels_about(line, at, LEVEL_AWAY * period, sign, &mid, &swing);
    if (!(swing > 0)) return 0;
    double start, next;
    if (!next_change(line, at - 2, at + 2, mid, BAND * swing, sign, &start)) return 0;
    levels_about(line, start, LEVEL_AWAY * period, sign, &mid, &swing);
    if (!next_change(line, start + 0.5, start + 1.5 * period, mid, BAND * swing, -sign, &next)) return 0;
    return next - start;
}

bool measured_period(sample_line &line, double at, double sign, double period, double *length)
{
    if (whole_below(at - period) < line.first ||
        !line_reach(line, whole_below(at + (MEASURED_CHANGES + 2) * LONGEST * period) + 4))
        return false;
    double mid, swing;
    levels_about(line, at, LEVEL_AWAY * period, sign, &mid, &swing);
    if (!(swing > 0)) return false;
    const double band = BAND * swing;
    double t[MEASURED_CHANGES + 1];
    if (!next_change(line, at - 2, at + 2, mid, band, sign, &t[0])) return false;
    double direction = sign;
    for (int k = 1; k <= MEASURED_CHANGES; ++k) {
        double ignored;
        levels_about(line, t[k - 1], LEVEL_AWAY * period, direction, &mid, &ignored);
        direction = -direction;
        if (!next_change(line, t[k - 1] + 0.5, t[k - 1] + 1.5 * LONGEST * period, mid, band, direction, &t[k]))
            return false;
    }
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
