#include "speed.h"

#include <cmath>
#include <vector>

namespace {

// A header is alternating bits: two short half-waves (a 1) and a long one
// (a 0), over and over, 16 samples at the nominal speed. This many such
// triples in a row, each like the one before, are taken as a header; the
// speed is measured over at most the second number of them.
const int MIN_TRIPLES = 100;
const int MAX_TRIPLES = 600;
const double NOMINAL_TRIPLE = 16.0;
const double SLOWEST = 0.5, FASTEST = 2.0;
// A tape-like stretch: this many level changes in a row, each this far from
// the one before.
const size_t TAPE_LIKE_CHANGES = 300;
const double SHORTEST_HALF = 1, LONGEST_HALF = 16;

// The times (in samples, between two samples where the signal passes its
// centre) at which the signal changes level, found as far into the signal
// as they are asked for. A change counts once the signal has gone a quarter
// of its swing past the centre, so that hiss about the centre makes none.
struct level_changes {
    const sample_t *signal;
    size_t n, i = 0;
    int up = 0, lo = 0;
    int level = 0;          // +1 high, -1 low, 0 not yet known
    double crossing = -1;   // the last pass of the centre toward the other level
    int before = 0;         // the last sample, from the centre
    std::vector<double> at;

    level_changes(const sample_t *s, size_t count) : signal(s), n(count)
    {
        if (n) up = lo = s[0];
    }

    // True when at least `count` changes are found (false: the signal ends
    // before).
    bool reach(size_t count)
    {
        // The state in locals while the samples go by.
        int u = up, l = lo, lev = level, prev = before;
        double cross = crossing;
        size_t k = i;
        for (; at.size() < count && k < n; ++k) {
            const int s = signal[k];
            // The envelope: every peak at once, falling back by 1/256 of
            // the swing a sample.
            const int fall = ((u - l) >> 8) + 1;
            u = s > u - fall ? s : u - fall;
            l = s < l + fall ? s : l + fall;
            const int centre = (u + l) >> 1;
            int band = (u - l) >> 3;  // a quarter of the swing
            if (band < 64) band = 64;
            const int x = s - centre;
            if (k > 0 && ((prev >= 0 && x < 0) || (prev < 0 && x >= 0)))
                cross = static_cast<double>(k - 1) + static_cast<double>(prev) / (prev - x);
            if ((lev >= 0 && x < -band) || (lev <= 0 && x > band)) {
                if (lev != 0 && cross >= 0) at.push_back(cross);
                lev = x > 0 ? 1 : -1;
            }
            prev = x;
        }
        up = u;
        lo = l;
        level = lev;
        before = prev;
        crossing = cross;
        i = k;
        return at.size() >= count;
    }
};

// True when half-waves a, b, c are short, short, long as in a header.
bool header_triple(double a, double b, double c)
{
    const double short_one = (a + b) / 2;
    return std::fabs(a - b) <= 0.5 * short_one && c >= 1.45 * short_one && c <= 2.7 * short_one;
}

}  // namespace

double header_speed(const sample_t *signal, size_t n)
{
    // The changes are found only as far as the search needs them: the
    // first header usually lies in the first seconds.
    level_changes changes(signal, n);
    const std::vector<double> &t = changes.at;
    auto half = [&](size_t k) { return t[k + 1] - t[k]; };
    for (size_t k = 0; changes.reach(k + 3 * MIN_TRIPLES + 1); ++k) {
        changes.reach(k + 3 * MAX_TRIPLES + 1);
        size_t j = k;
        int count = 0;
        double period = 0;  // a running mean of the triples' length
        while (j + 3 < t.size() && count < MAX_TRIPLES) {
            const double a = half(j), b = half(j + 1), c = half(j + 2), p = a + b + c;
            if (!header_triple(a, b, c)) break;
            if (p < NOMINAL_TRIPLE / FASTEST || p > NOMINAL_TRIPLE / SLOWEST) break;
            if (count > 0 && std::fabs(p - period) > 0.2 * period) break;
            ++count;
            period += (p - period) / (count < 16 ? count : 16);
            j += 3;
        }
        if (count < MIN_TRIPLES) continue;
        // Over an even number of triples the span runs from a change to one
        // of the same direction, so that a level that is passed sooner one
        // way than the other does not bias it.
        const int m = count & ~1;
        const double span = t[k + 3 * static_cast<size_t>(m)] - t[k];
        const double speed = NOMINAL_TRIPLE * m / span;
        return speed >= SLOWEST && speed <= FASTEST ? speed : 0;
    }
    return 0;
}

bool tape_like(const sample_t *signal, size_t n)
{
    level_changes changes(signal, n);
    size_t run = 0;
    for (size_t k = 1; changes.reach(k + 1); ++k) {
        const double half = changes.at[k] - changes.at[k - 1];
        run = half >= SHORTEST_HALF && half <= LONGEST_HALF ? run + 1 : 0;
        if (run >= TAPE_LIKE_CHANGES) return true;
    }
    return false;
}
