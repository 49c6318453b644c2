#include "cell_clock.h"

#include "half_waves.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// How far the clock moves toward a boundary's edge each cell, and how much
// of that goes into the length of a cell: more the cleaner the signal.
struct clock_gains {
    double phase, period;
};
clock_gains gains_for(double margin_db, bool steady)
{
    if (margin_db > 30) return {0.6, 0.15};
    if (margin_db > 20) return {0.45, 0.08};
    // (A clock that must not slip a cell in deep noise, where a speed that
    // changes is not to be followed quickly: for the takes of a side, which
    // only line up cell by cell.)
    if (steady) return {0.1, 0.005};
    return {0.3, 0.02};
}
// The margin in dB, from a ratio, without a logarithm for every cell: it
// only sets the gains and the half-cell check, so a coarse value serves.
double rough_db(double ratio)
{
    int e;
    const double m = std::frexp(ratio, &e);  // ratio = m * 2^e, m in [0.5, 1)
    return 6.0206 * ((e - 1) + (2 * m - 1));
}
// The margin of a signal of two exact values: no noise, so that when it
// changes (the deck's speed, a filter) the clock follows at once.
const double EXACT_MARGIN_DB = 60;
// A boundary is looked for this far either side of where it is expected,
// and the clock moves by at most this much at once.
const double MOST_MOVE = 2.5;
// Two moves in a row this large and the same way, with a margin of this
// many dB: the speed changed.
const double DRIFT_MOVE = 0.9;
const double DRIFT_MARGIN_DB = 20;
const double DRIFT_MOST = 0.3;  // (a change of the period by at most this share)
// A far move is taken at once from an edge this large against the level
// (and no larger than the second), with a margin of this many dB, ...
const double SURE_MARGIN_DB = 30;
const double SURE_EDGE = 0.9, SURE_EDGE_MOST = 1.5;
// ... where the samples either side of it lie this close to their levels
// (against the edge's size: no click, no crackle).
const double SURE_NOISE = 0.1;
const double SURE_PERIOD = 0.5;
// ... and where it lies this near (in samples: a step of a quarter of the
// speed moves the next edge by some 2 samples), not at the edge of the search.
const double SURE_MOVE_MOST = 2.4;
// (Nor a move just past the far limit: the patterns of a dulled signal
// shift its edges that much; a step of a fifth of the speed, 2 samples.)
const double SURE_MOVE_LEAST = 1.8;
// A far move from this many samples on, with a margin of DRIFT_MARGIN_DB, is
// taken where the next two boundaries confirm a step (each looked for this
// near a cell of the new length on, and that much larger there than where
// the clock would put it).
const double AHEAD_MOVE_LEAST = 1.2, AHEAD_RADIUS = 1, AHEAD_RATIO = 1.3;
// The half-wave after a clean boundary's edge is half a cell or a whole
// one of the clock's length to within these shares of a cell; else the
// changes of level after it are measured, and a length of a cell that
// differs by more than the last share is taken at once.
const double HALF_WAVE_OFF = 0.06, WHOLE_WAVE_OFF = 0.08, MEASURED_STEP = 0.1;
// (From an edge this large against the level: the fit of the changes after
// it is the test, and a signal whose edges take two samples has smaller
// changes over two samples than its level tells.)
const double MEASURE_EDGE = 0.7;
// The margin is known after this many cells.
const long long MEASURED_CELLS = 64;
// A move this large (or this many times the recent ones) is far.
const double FAR_MOVE = 1.5, FAR_TIMES = 4;
// An edge counts for the clock when it is this large against the edges lately.
const double EDGE_FOR_CLOCK = 0.5;
// A cell whose middle's edge is this much larger than its boundary's looks
// as if the clock stood on the middles; this many of the last 32 cells so,
// with a margin of this many dB, and the clock moves half a cell.
const double OFF_RATIO = 0.35;
const int OFF_CELLS = 13;
const double OFF_MARGIN_DB = 10;

// Where near t (within r) the level changes most in direction `sign` (the
// change over two samples either side of a whole sample), between samples
// by a parabola through the largest and its neighbours; *size gets that
// change. The line must hold the samples about t.
double edge_near(const sample_line &line, double t, double r, double sign, double *size)
{
    const long long from = whole_below(t - r), to = -whole_below(-(t + r));
    const long long lo = from - 3, hi = to + 3;  // samples the changes use
    if (lo < line.first || hi > line_end(line)) {
        // At the edges of the signal: sample by sample.
        auto change = [&](long long u) {
            return sign * (line_sample(line, u) + line_sample(line, u + 1) - line_sample(line, u - 1) -
                           line_sample(line, u - 2)) / 2;
        };
        double best = -1e300;
        long long at = from;
        for (long long u = from; u <= to; ++u)
            if (change(u) > best) best = change(u), at = u;
        const double before = change(at - 1), after = change(at + 1), curve = before - 2 * best + after;
        const double offset = curve < 0 ? std::max(-0.5, std::min(0.5, 0.5 * (before - after) / curve)) : 0;
        *size = best;
        return static_cast<double>(at) + offset;
    }
    const sample_t *x = line.buffer.data() - line.first;
    // The change at u is (x[u] + x[u+1]) - (x[u-2] + x[u-1]), times sign,
    // halved: the difference of the sums of pairs two apart.
    const int count = std::min(static_cast<int>(to - from) + 3, 16);  // from-1 .. to+1
    int pairs[18];
    const sample_t *p = x + (from - 3);
    if (from + 16 <= line_end(line)) {
        // (All 18 where the line holds them: a loop of fixed length, which
        // becomes vector instructions.)
        for (int k = 0; k < 18; ++k) pairs[k] = p[k] + p[k + 1];
    } else {
        for (int k = 0; k < count + 2; ++k) pairs[k] = p[k] + p[k + 1];
    }
    int changes[16] = {};
    if (sign > 0)
        for (int k = 0; k < count; ++k) changes[k] = pairs[k + 2] - pairs[k];
    else
        for (int k = 0; k < count; ++k) changes[k] = pairs[k] - pairs[k + 2];
    int best_k = 1;
    for (int k = 2; k < count - 1; ++k)
        if (changes[k] > changes[best_k]) best_k = k;
    const double best = changes[best_k] / 2.0, before = changes[best_k - 1] / 2.0, after = changes[best_k + 1] / 2.0;
    const double curve = before - 2 * best + after;
    const double offset = curve < 0 ? std::max(-0.5, std::min(0.5, 0.5 * (before - after) / curve)) : 0;
    *size = best;
    return static_cast<double>(from - 1 + best_k) + offset;
}

// 1 / m for the counts of samples in a half cell.
constexpr double INVERSE[17] = {0,        1,        1 / 2.0,  1 / 3.0,  1 / 4.0,  1 / 5.0,
                                1 / 6.0,  1 / 7.0,  1 / 8.0,  1 / 9.0,  1 / 10.0, 1 / 11.0,
                                1 / 12.0, 1 / 13.0, 1 / 14.0, 1 / 15.0, 1 / 16.0};

// The spread of the mean of samples [from, to), squared, from their spread
// about the levels of the half cell: one level, or two (the
// smaller, so that a change of level inside the half cell, at the edge of a
// dropout, does not count, while a click or a burst of noise does); 0 with
// fewer than three samples.
double spread_of_mean(const sample_line &line, long long from, long long to)
{
    const int n = static_cast<int>(to - from);
    if (n < 3 || n > 16 || from < line.first || to > line_end(line)) return 0;
    const sample_t *x = line.buffer.data() - line.first + from;
    auto sq = [](long long d) { return d * d; };
    if (n == 3 || n == 4) {
        // The usual half cells, in whole numbers: each residual times 6
        // (three samples) or 12 (four); a residual of samples about their
        // mean is the sum of their squared differences over their count.
        const long long a = x[0], b = x[1], c = x[2];
        if (n == 3) {
            const long long one = 2 * (sq(a - b) + sq(b - c) + sq(a - c));
            const long long split = 3 * std::min(sq(a - b), sq(b - c));
            return split < one ? static_cast<double>(split) * (1 / 18.0)   // / 6, 1 degree, 3 samples
                               : static_cast<double>(one) * (1 / 36.0);    // / 6, 2 degrees, 3 samples
        }
        const long long d = x[3];
        const long long one = 3 * (sq(a - b) + sq(a - c) + sq(a - d) + sq(b - c) + sq(b - d) + sq(c - d));
        const long long split = std::min(std::min(4 * (sq(b - c) + sq(c - d) + sq(b - d)),
                                                  4 * (sq(a - b) + sq(b - c) + sq(a - c))),
                                         6 * (sq(a - b) + sq(c - d)));
        return split < one ? static_cast<double>(split) * (1 / 96.0)   // / 12, 2 degrees, 4 samples
                           : static_cast<double>(one) * (1 / 144.0);   // / 12, 3 degrees, 4 samples
    }
    // Sums in whole numbers: the residual of samples [i, j) about their mean
    // is (m * squares - sum * sum) / m, m = j - i.
    long long prefix[17], squares[17];
    prefix[0] = squares[0] = 0;
    for (int i = 0; i < n; ++i) {
        prefix[i + 1] = prefix[i] + x[i];
        squares[i + 1] = squares[i] + static_cast<long long>(x[i]) * x[i];
    }
    auto residual = [&](int i, int j) {
        const long long m = j - i, s = prefix[j] - prefix[i];
        return static_cast<double>(m * (squares[j] - squares[i]) - s * s) * INVERSE[m];
    };
    double least = residual(0, n);
    bool split_best = false;
    for (int split = 1; split < n; ++split) {
        const double r = residual(0, split) + residual(split, n);
        if (r < least) {
            least = r;
            split_best = true;
        }
    }
    return least * INVERSE[split_best ? n - 2 : n - 1] * INVERSE[n];
}

// The same for the whole samples within [a, b).
double mean_spread(const sample_line &line, double a, double b)
{
    return spread_of_mean(line, -whole_below(-a), whole_below(b));  // samples i with a <= i, i + 1 <= b
}

// The noise on the statistic of an edge at t (width w), as the samples of
// the half cells either side of it show it.
double edge_noise(const sample_line &line, double t, double w)
{
    return std::sqrt(mean_spread(line, t - w, t) + mean_spread(line, t, t + w));
}

// The sample that holds at t.
inline double held_sample(const sample_line &line, double t) { return line_sample(line, whole_below(t)); }

std::uint64_t four(sample_t s)
{
    std::uint16_t u;
    std::memcpy(&u, &s, sizeof u);
    const std::uint64_t q = u;
    return q | q << 16 | q << 32 | q << 48;
}

std::uint64_t load4(const sample_line &line, long long index)
{
    std::uint64_t q;
    std::memcpy(&q, line.buffer.data() + (index - line.first), sizeof q);
    return q;
}

// The cell at a whole-sample boundary, 8 samples long, of a signal of two
// exact values: true when its samples (and the first half of the next
// cell) are exactly those that a 0 or a 1 makes; the bit in *bit.
bool exact_cell(const cell_clock &clock, const sample_line &line, long long at, int *bit)
{
    const sample_t first = clock.start_edge > 0 ? clock.high : clock.low;
    const sample_t other = clock.start_edge > 0 ? clock.low : clock.high;
    const std::uint64_t a = four(first), b = four(other);
    if (load4(line, at) != a) return false;
    const std::uint64_t second = load4(line, at + 4), next = load4(line, at + 8);
    if (second == a && next == b) {
        *bit = 0;
        return true;
    }
    if (second == b && next == a) {
        *bit = 1;
        return true;
    }
    return false;
}

// True when the 12 samples from `at` are two values only, each half cell
// one of them, as a clean signal at 8 samples a cell makes them; sets the
// clock's two values.
bool learn_exact(cell_clock &clock, const sample_line &line, long long at)
{
    // (A clock that a header search started on an old edge may stand before
    // the samples that the line still holds.)
    if (at < line.first || at + 12 > line_end(line)) return false;
    const sample_t *x = line.buffer.data() + (at - line.first);
    for (int h = 0; h < 3; ++h)
        for (int i = 1; i < 4; ++i)
            if (x[4 * h + i] != x[4 * h]) return false;
    const sample_t p = x[0], q = x[4], r = x[8];
    if (q == r || (p != q && p != r)) return false;  // the next cell must begin with a change
    const sample_t other = q == p ? r : q;
    if (other == p) return false;
    const bool rising = clock.start_edge > 0;
    if ((p > other) != rising) return false;
    clock.high = std::max(p, other);
    clock.low = std::min(p, other);
    return true;
}

}  // namespace

void clock_start(cell_clock &clock, sample_line &line, double boundary, double period)
{
    clock = cell_clock();
    clock.start = boundary;
    clock.period = period;
    line_reach(line, static_cast<long long>(boundary + period) + 4);
    clock.start_edge = line_edge(line, boundary, period / 2);
    clock.level = std::fabs(clock.start_edge);
}

namespace {

// The cell at the clock, of a signal of two exact values on whole samples
// (`at` is the clock's start): decided sample by sample. False when its
// samples are not those of the clean signal.
bool decide_exact_cell(cell_clock &clock, sample_line &line, long long at, cell &out)
{
    int bit;
    if (!exact_cell(clock, line, at, &bit)) return false;
    const double swing = static_cast<double>(clock.high) - clock.low;
    out.bit = bit;
    out.exact = true;
    out.end_edge = clock.start_edge > 0 ? (bit ? swing : -swing) : (bit ? -swing : swing);
    out.middle = bit ? -out.end_edge : 0;
    out.end_noise = 0;
    out.swing = (static_cast<double>(clock.high) - clock.low) / 2;
    clock.start_edge = out.end_edge;
    clock.start += CELL_SAMPLES;
    clock.last_bit = bit;
    clock.off <<= 1;
    clock.margin_db = EXACT_MARGIN_DB;
    clock.margin_known = true;
    return true;
}

// An edge at `found` of `size` that is a clean change of level of the
// signal's size: flat half cells either side of it, no larger than the
// signal's edges (a click).
bool clean_near(const cell_clock &clock, const sample_line &line, double found, double size)
{
    return size > SURE_EDGE * clock.level && size < SURE_EDGE_MOST * clock.level &&
           edge_noise(line, found, clock.period / 2) < SURE_NOISE * size;
}

// True when the half-wave after the edge at `found` is neither half a cell
// of `period` nor a whole one.
bool wave_off(const sample_line &line, double found, double sign, double period)
{
    const double r = first_half_wave(line, found, sign, period) / period;
    return r > 0 && std::fabs(r - 0.5) > HALF_WAVE_OFF && std::fabs(r - 1) > WHOLE_WAVE_OFF;
}

// The boundary near `stepped` on the grid of a step, against the one near
// `kept` on the clock's: true when, one way or the other, the change at
// `stepped` is clean and clearly larger than that at `kept` (the middle of a
// cell of a 1 changes the other way from its end, so each way is weighed
// apart); *at gets where it lies.
bool stepped_edge(const cell_clock &clock, const sample_line &line, double stepped, double kept, double *at)
{
    for (double sign : {1.0, -1.0}) {
        double size_stepped, size_kept;
        *at = edge_near(line, stepped, AHEAD_RADIUS, sign, &size_stepped);
        edge_near(line, kept, AHEAD_RADIUS, sign, &size_kept);
        if (size_stepped > AHEAD_RATIO * std::max(size_kept, 0.0) && clean_near(clock, line, *at, size_stepped))
            return true;
    }
    return false;
}

// A far edge at `found`, `d` from where the clock expects it: true when the
// next two boundaries show a step of speed (each a cell of the new length
// on, as late again as the last), not an edge that its pattern shifted
// (the next ones back in place on the clock's grid).
bool step_ahead(const cell_clock &clock, sample_line &line, double found, double d, double *length_out)
{
    const double P = clock.period;
    if (!line_reach(line, whole_below(found + 2 * (P + d) + AHEAD_RADIUS) + 8) ||
        clock.start + P - AHEAD_RADIUS - 4 < static_cast<double>(line.first))
        return false;
    double first, second;
    if (!stepped_edge(clock, line, found + P + d, clock.start + P, &first)) return false;
    const double length = first - found;
    if (!(length > (1 - DRIFT_MOST) * P && length < (1 + DRIFT_MOST) * P)) return false;
    if (!stepped_edge(clock, line, first + length, clock.start + 2 * P, &second)) return false;
    *length_out = (second - found) / 2;
    return true;
}

// The boundary at the start of the cell: the clock moves toward its edge,
// a second-order loop (a DLL's phase and period gains, from the margin).
// True where it was set at once to a step of speed.
bool follow_boundary(cell_clock &clock, sample_line &line)
{
    const double P = clock.period;
    const double sign = clock.start_edge >= 0 ? 1 : -1;
    const clock_gains g = gains_for(clock.margin_db, clock.steady);
    double size;
    const double found = edge_near(line, clock.start, P / 2 - 1, sign, &size);
    if (clock.hold) {
        // Running on at its period: only a clear edge moves it, and only
        // its phase.
        if (clock.hold_clear > 0 && size > clock.hold_clear && size > EDGE_FOR_CLOCK * clock.level)
            clock.start += g.phase / 2 * std::max(-MOST_MOVE, std::min(MOST_MOVE, found - clock.start));
        return false;
    }
    if (!(size > EDGE_FOR_CLOCK * clock.level)) {
        clock.last_move = 0;
        return false;
    }
    const double d = std::max(-MOST_MOVE, std::min(MOST_MOVE, found - clock.start));
    // An edge far from where the clock expects it, unlike the cells before,
    // is taken only when the next one agrees (the clock follows a deck that
    // changes speed, not the ringing of a filtered edge).
    const double limit = std::max(FAR_MOVE, FAR_TIMES * clock.typical_move);
    const bool far = std::fabs(d) > limit;
    // Two large moves the same way in a row, on clean edges: the deck's
    // speed changed, and the period follows at once (the peers that read
    // a step of speed measure each half-wave).
    const bool same_way = clock.last_move != 0 && (clock.last_move > 0) == (d > 0);
    // (Never an edge far larger than the signal's: a click.)
    // (Nor before the margin is measured: a clock starts with none.)
    const bool like_signal = size < SURE_EDGE_MOST * clock.level && clock.margin_known;
    // (Both rules only on a clean edge: a change of level between flat half
    // cells, of the signal's size; never on the shifts that a dulled or
    // filtered signal's patterns give its edges.)
    const bool clean = like_signal && clock.follow_steps && size > SURE_EDGE * clock.level &&
                       std::fabs(d) > DRIFT_MOVE && edge_noise(line, found, P / 2) < SURE_NOISE * size;
    const bool drift = same_way && clean && clock.margin_db > DRIFT_MARGIN_DB && std::fabs(clock.last_move) > DRIFT_MOVE;
    // Then the clock is set to the last two edges: the interval between
    // them is the length of a cell now, the last its phase.
    const double interval = found - clock.last_found;
    // (A large move on a clean edge, with the next two boundaries where a
    // step puts them: the clock stands on it, and the cells to them give
    // the new length.)
    double length = 0;
    bool set = false;
    const bool ahead = !drift && clean && clock.margin_db > DRIFT_MARGIN_DB && std::fabs(d) > AHEAD_MOVE_LEAST &&
                       std::fabs(found - clock.start) < SURE_MOVE_MOST && step_ahead(clock, line, found, d, &length);
    // (A step of speed that the edge's move does not show yet, at the
    // boundary itself or late in the cell before: the half-wave after the
    // edge is neither half a cell nor a whole one of the clock's, and the
    // changes of level after it, which fit one length, give the new one.)
    const bool measurable = !drift && !ahead && like_signal && (clock.follow_steps || clock.measure_steps) &&
                             clock.margin_db > DRIFT_MARGIN_DB && size > MEASURE_EDGE * clock.level;
    double measured = 0;
    // (No test of the flat half cells either side of the edge: the changes
    // after it, found two ways, fit one length or the step is not taken.)
    const bool stepped = measurable && wave_off(line, found, sign, P) &&
                         measured_period(line, found, sign, P, &measured) && std::fabs(measured - P) > MEASURED_STEP * P;
    if (drift && interval > (1 - DRIFT_MOST) * P && interval < (1 + DRIFT_MOST) * P) {
        clock.start = found;
        clock.period = interval;
        set = true;
    } else if (ahead) {
        clock.start = found;
        clock.period = length;
        set = true;
    } else if (stepped) {
        clock.start = found;
        clock.period = measured;
        set = true;
    } else if (!far || (clock.last_far != 0 && (clock.last_far > 0) == (d > 0))) {
        clock.start += g.phase * d;
        clock.period += g.period * d;
    } else if (clean && clock.margin_db > SURE_MARGIN_DB && std::fabs(d) > SURE_MOVE_LEAST &&
               std::fabs(found - clock.start) < SURE_MOVE_MOST) {
        // (A clean change of level between flat half cells: a step of
        // speed, taken before the next edge agrees, gains a cell's time.
        // The clock stands on it, and half its lateness goes into the
        // period: the next edge, two moves the same way, sets the rest.)
        clock.start = found;
        clock.period += SURE_PERIOD * d;
        set = true;
    }
    clock.last_far = far ? d : 0;
    clock.last_move = d;
    clock.last_found = found;
    clock.typical_move += (std::min(std::fabs(d), limit) - clock.typical_move) / 16;
    return set;
}

// The statistics of a cell from `start` to `next`, half cells of w: the
// middle's edge and the end's (differences of box filters of width w, from
// the running sums at the start, the middle, the end and half a cell on),
// and the noise on the end's edge, from the samples of the half cells
// either side of it.
void cell_edges(sample_line &line, double start, double w, double next, double *middle, double *end_edge,
                double *end_noise)
{
    const double at[4] = {start, start + w, next, next + w};
    long long whole[4];
    for (int k = 0; k < 4; ++k) whole[k] = whole_below(at[k]);
    if (whole[0] >= line.first && whole[3] < line_end(line)) {
        const size_t last = static_cast<size_t>(whole[3] - line.first);
        if (last > line.summed) line_sum_to(line, last);
        const sample_t *x = line.buffer.data() - line.first;
        const long long *sum = line.sums.data() - line.first;
        double upto[4];  // the signal summed from a fixed place up to at[k]
        for (int k = 0; k < 4; ++k)
            upto[k] = static_cast<double>(sum[whole[k]]) + (at[k] - static_cast<double>(whole[k])) * x[whole[k]];
        *middle = (upto[2] - 2 * upto[1] + upto[0]) / w;
        *end_edge = (upto[3] - 2 * upto[2] + upto[1]) / w;
        // (The first whole sample at or after a position: its floor, or one on.)
        auto ceiling = [&](int k) { return whole[k] + (static_cast<double>(whole[k]) != at[k]); };
        *end_noise = std::sqrt(spread_of_mean(line, ceiling(1), whole[2]) + spread_of_mean(line, ceiling(2), whole[3]));
    } else {
        *middle = line_edge(line, start + w, w);
        *end_edge = line_edge(line, next, w);
        *end_noise = edge_noise(line, next, w);
    }
}

// The level and noise of the edges after a cell of `bit` whose end edge is
// `end_edge`: the spread of the start edge about the mean of its pattern
// (the bits either side), clipped at 3 times the noise, and every few cells
// the margin, which sets the gains and the half-cell check.
void follow_noise(cell_clock &clock, int bit, double end_edge)
{
    {
        const int pattern = clock.last_bit * 2 + bit;
        double &mean = clock.pattern_mean[pattern];
        const double size_start = std::fabs(clock.start_edge);
        if (mean == 0) mean = size_start;
        const double r = size_start - mean;
        const double floor = std::max(clock.noise, 1e-3 * clock.level);
        const double clipped = std::max(-3 * floor, std::min(3 * floor, r));
        clock.noise_square += (clipped * clipped - clock.noise_square) * (1.0 / 64);
        mean += r / 8;
    }
    clock.last_bit = bit;
    clock.level += (std::fabs(end_edge) - clock.level) / 16;
    if ((++clock.cells & 7) == 0) {
        clock.noise = std::sqrt(clock.noise_square);
        const double noise = std::max(clock.noise, 1e-6 * clock.level) + 1e-9;
        clock.margin_db += (rough_db(clock.level / noise + 1e-9) - clock.margin_db) / 2;
        if (clock.cells >= MEASURED_CELLS) clock.margin_known = true;
    }
}

// A clock that stood on the middles of the cells (their edges beat the
// boundaries' in many of the last cells) moves half a cell (w) on.
void half_cell_check(cell_clock &clock, sample_line &line, double w)
{
    // (Just after the signal came back from a gap, a few cells tell it.)
    const bool off = clock.off != 0 && (clock.recheck > 0 ? __builtin_popcount(clock.off & 0xFF) >= 5
                                                          : __builtin_popcount(clock.off) > OFF_CELLS);
    if (clock.recheck > 0) --clock.recheck;
    if (off && clock.margin_db > OFF_MARGIN_DB) {
        clock.start += w;
        line_reach(line, static_cast<long long>(clock.start + w) + 2);
        clock.start_edge = line_edge(line, clock.start, w);
        clock.off = 0;
        ++clock.half_cell_shifts;
    }
}

}  // namespace

bool decide_cell(cell_clock &clock, sample_line &line, cell &out)
{
    const double P = clock.period;
    if (!(P >= SHORTEST_CELL && P <= LONGEST_CELL)) return false;
    // The line must hold the whole cell, the half cell after it, and room
    // for the clock to look about its boundaries.
    // (At the end of the signal, a cell is still decided while the half cell
    // after it lies within the signal.)
    if (!line_reach(line, whole_below(clock.start + 1.5 * P + MOST_MOVE) + 4) &&
        clock.start + 1.5 * P > static_cast<double>(line_end(line)))
        return false;
    out.start = clock.start;

    const long long at = static_cast<long long>(clock.start);
    if (clock.exact && static_cast<double>(at) == clock.start && P == CELL_SAMPLES && at - 2 >= line.first) {
        if (decide_exact_cell(clock, line, at, out)) return true;
        clock.exact = false;
    }

    const bool set = follow_boundary(clock, line);
    const double w = clock.period / 2;
    const double next = clock.start + clock.period;
    if (next + w > static_cast<double>(line_end(line))) return false;
    out.start_measured_again = false;
    if (set && clock.start - w >= static_cast<double>(line.first)) {
        // (The start edge stands: the last cell's bit was decided from it.)
        const double again = line_edge(line, clock.start, w);
        if (again * clock.start_edge > 0 && std::fabs(again) > std::fabs(clock.start_edge)) {
            out.start_measured_again = true;
            out.start_edge = again;
            out.start_noise = edge_noise(line, clock.start, w);
            clock.start_edge = again;
        }
    }
    double middle, end_edge, end_noise;
    cell_edges(line, clock.start, w, next, &middle, &end_edge, &end_noise);
    // Biphase mark: a 1 where the edges at the two boundaries go the same way.
    const int bit = end_edge * clock.start_edge > 0 ? 1 : 0;
    follow_noise(clock, bit, end_edge);

    out.bit = bit;
    out.exact = false;
    out.end_edge = end_edge;
    out.middle = middle;
    out.end_noise = end_noise;
    out.swing = std::fabs(held_sample(line, next + w / 2) - held_sample(line, next - w / 2)) / 2;
    clock.off = clock.off << 1 | (std::fabs(end_edge) < OFF_RATIO * std::fabs(middle));
    clock.start_edge = end_edge;
    clock.start = next;
    half_cell_check(clock, line, w);
    // A signal of two exact values on whole samples is checked sample by
    // sample from now on.
    const long long now = static_cast<long long>(clock.start);
    if (clock.period == CELL_SAMPLES && static_cast<double>(now) == clock.start && line_reach(line, now + 12))
        clock.exact = learn_exact(clock, line, now);
    return true;
}

size_t decide_exact_cells(cell_clock &clock, sample_line &line, unsigned char *bits, size_t most)
{
    if (!clock.exact || clock.period != CELL_SAMPLES) return 0;
    long long at = static_cast<long long>(clock.start);
    if (static_cast<double>(at) != clock.start || at < line.first) return 0;
    const std::uint64_t high = four(clock.high), low = four(clock.low);
    bool rising = clock.start_edge > 0;  // the cell begins at the high level
    size_t k = 0;
    bool going = true;
    while (going && k < most) {
        if (!line_reach(line, at + 16)) break;
        // The cells whose samples (and the next half cell's) are all held.
        const size_t room = static_cast<size_t>((line_end(line) - (at + 12)) / 8 + 1);
        const size_t stop = std::min(most, k + room);
        const sample_t *x = line.buffer.data() + (at - line.first);
        for (; k < stop; ++k, x += 8) {
            const std::uint64_t a = rising ? high : low, b = rising ? low : high;
            std::uint64_t first, second, next;
            std::memcpy(&first, x, 8);
            std::memcpy(&second, x + 4, 8);
            std::memcpy(&next, x + 8, 8);
            int bit;
            if (first == a && second == a && next == b)
                bit = 0;
            else if (first == a && second == b && next == a)
                bit = 1;
            else {
                going = false;
                break;
            }
            bits[k] = static_cast<unsigned char>(bit);
            // A 0 ends at the level it began with, so the next cell begins at the other.
            if (!bit) rising = !rising;
        }
        at = static_cast<long long>(clock.start) + 8 * static_cast<long long>(k);
    }
    if (k > 0) {
        const double swing = static_cast<double>(clock.high) - clock.low;
        clock.start = static_cast<double>(at);
        clock.start_edge = rising ? swing : -swing;
        clock.last_bit = bits[k - 1];
        clock.off = 0;
        clock.margin_db = EXACT_MARGIN_DB;
        clock.margin_known = true;
    }
    return k;
}
