#include "edge_judge.h"

#include "median.h"

#include <algorithm>
#include <cmath>

namespace {

const size_t RING = 64;          // edges held (a power of two)
const long long AHEAD = 8;       // an edge is judged when this many edges after it are in
const long long HALF_WINDOW = 6; // the offset is fitted over this many edges either side
// The offset is hum only when the edges of both directions are there to
// tell it from the level, and it is smaller than this share of the edges.
const double MOST_ONE_WAY = 0.6;
const double LARGEST_OFFSET = 0.35;
// The noise followed along the program: a mean of this many edges, each
// residual clipped at this many times the noise so far.
const double NOISE_EDGES = 64;
const double NOISE_CLIP = 3;
const size_t HEADER_RESIDUALS = 1024;
// An edge's own samples are a sign of trouble when they show this many times
// the noise that the recording's edges show for their size.
const double LOCAL_EXCESS = 3;
// A wide class's usual noise starts at its pattern's, worth this many edges.
const double WIDE_PRIOR = 8;
// An edge this much smaller than its neighbours lead to expect may have had
// its sign turned by whatever made it so small.
const double FAR_TOO_SMALL = 0.35;
// A pattern's shape is the mean of its first edges, then follows slowly.
const double SHAPE_EDGES = 256;

const edge_judge::entry &at(const edge_judge &j, long long k)
{
    return j.ring[static_cast<size_t>(k) & (RING - 1)];
}

void window_add(edge_judge &j, long long i, double sign_of_change)
{
    const edge_judge::entry &e = at(j, i);
    j.sum_e += sign_of_change * e.weighed;
    j.sum_s += sign_of_change * e.direction;
    j.sum_se += sign_of_change * e.plain;  // direction * edge * weight
}

// The offset of the edges about the next centre: least squares of edge =
// direction * amplitude + offset over the edges within HALF_WINDOW of it,
// each by the weight of its pattern.
void offset_step(edge_judge &j, long long n)
{
    const long long c = j.offset_next++;
    const long long lo = std::max(0LL, c - HALF_WINDOW), hi = std::min(n, c + HALF_WINDOW + 1);
    while (j.window_hi < hi) window_add(j, j.window_hi++, 1);
    while (j.window_lo < lo) window_add(j, j.window_lo++, -1);
    const double m = static_cast<double>(j.window_hi - j.window_lo);
    const double den = m * m - j.sum_s * j.sum_s;
    double o = 0;
    if (std::fabs(j.sum_s) < MOST_ONE_WAY * m && den > 0)
        o = (m * j.sum_e - j.sum_s * j.sum_se) / den * at(j, c).shape;
    j.offsets[static_cast<size_t>(c) & (RING - 1)] = o;
}

// The wide class of edge i: the bits of the cells i-4 to i+1, the edges
// beyond the ends taken as the last ones.
int wide_class(const edge_judge &j, long long i, long long n)
{
    int c = 0;
    for (long long b = i - 4; b <= i + 1; ++b) c = c << 1 | at(j, std::min(std::max(b, 0LL), n - 1)).bit;
    return c;
}

}  // namespace

void judge_start(edge_judge &judge)
{
    std::vector<edge_judge::entry> ring = std::move(judge.ring);
    std::vector<float> residuals = std::move(judge.header_residuals);
    std::vector<float> ratios = std::move(judge.header_ratios);
    judge = edge_judge();
    ratios.clear();
    judge.header_ratios = std::move(ratios);
    ring.assign(RING, edge_judge::entry());
    judge.offsets.assign(RING, 0.0);
    residuals.clear();
    judge.ring = std::move(ring);
    judge.header_residuals = std::move(residuals);
}

void judge_add(edge_judge &judge, double edge, int bit, bool exact, double local_noise)
{
    const int pattern = judge.last_bit * 2 + bit;
    judge.last_bit = bit;
    const double size = std::fabs(edge);
    if (judge.added == 0) judge.slow = size;
    judge.slow += (size - judge.slow) / 64;
    if (judge.slow > 0) {
        long long &seen = judge.shape_seen[pattern];
        ++seen;
        const double n = std::min(static_cast<double>(seen), SHAPE_EDGES);
        judge.shape[pattern] += (size / judge.slow - judge.shape[pattern]) / n;
    }
    edge_judge::entry &e = judge.ring[static_cast<size_t>(judge.added) & (RING - 1)];
    e.edge = edge;
    e.bit = bit;
    e.exact = exact;
    e.local_noise = local_noise;
    e.weight = judge.shape[pattern] > 0.05 ? 1 / judge.shape[pattern] : 20;
    e.shape = judge.shape[pattern] > 0.05 ? judge.shape[pattern] : 0.05;
    e.plain = size * e.weight;
    e.direction = edge >= 0 ? 1 : -1;
    e.weighed = edge * e.weight;
    judge.exact_run = exact ? judge.exact_run + 1 : 0;
    ++judge.added;
}

void judge_data_begin(edge_judge &judge) { judge.data_from = judge.added; }

void judge_out(edge_judge &judge, bool final, std::vector<double> &chances)
{
    const long long n = judge.added;
    while (judge.judged < n && (final || judge.judged + AHEAD < n)) {
        const long long k = judge.judged++;
        if (k == judge.data_from && judge.header_noise == 0) {
            judge.header_noise = std::max(judge_header_noise(judge), 1e-4 * judge.slow);
            judge.noise = std::max(judge.noise, judge.header_noise);
            judge.noise_square = judge.noise * judge.noise;
        }
        // A stretch of exact cells holds no doubt.
        bool all_exact = true;
        for (long long i = std::max(0LL, k - AHEAD); i < std::min(n, k + AHEAD + 1) && all_exact; ++i)
            all_exact = at(judge, i).exact;
        if (all_exact && k >= judge.data_from && judge.data_from >= 0) {
            chances.push_back(0);
            continue;
        }
        // The offset about k-1, k and k+1, where it is hum: not where it is
        // as large as the edges there (a change of level in the window).
        while (judge.offset_next <= k + 1 && judge.offset_next < n) offset_step(judge, n);
        // The size of edge i with its offset taken out (where that is hum:
        // not where it is as large as the edges there, a change of level in
        // the window), against its pattern; each is worked out once, as the
        // edge after the one judged.
        const bool inside = k >= 2 && k + 2 < n;  // (no neighbour to clamp)
        auto clamped = [&](long long i) { return inside ? i : std::min(std::max(i, 0LL), n - 1); };
        auto gain_of = [&](long long i, double &offset) {
            const edge_judge::entry &g = at(judge, i);
            double o = judge.offsets[static_cast<size_t>(i) & (RING - 1)];
            const double level =
                median_of_three(at(judge, clamped(i - 1)).plain, g.plain, at(judge, clamped(i + 1)).plain) * g.shape;
            if (std::fabs(o) > LARGEST_OFFSET * level) o = 0;
            offset = o;
            return std::fabs(g.edge - o) * g.weight;
        };
        double gain[3], offset_here = 0, offset_next = 0, unused = 0;
        if (judge.carried_for == k - 1) {
            gain[0] = judge.carried_gain[0];
            gain[1] = judge.carried_gain[1];
            offset_here = judge.carried_offset;
        } else {
            gain[0] = gain_of(clamped(k - 1), unused);
            gain[1] = gain_of(k, offset_here);
        }
        gain[2] = gain_of(clamped(k + 1), offset_next);
        judge.carried_for = k;
        judge.carried_gain[0] = gain[1];
        judge.carried_gain[1] = gain[2];
        judge.carried_offset = offset_next;
        const edge_judge::entry &e = at(judge, k);
        const double expected = median_of_three(gain[0], gain[1], gain[2]) * e.shape;
        const double corrected = e.edge - offset_here;
        const double r = std::fabs(std::fabs(corrected) - (gain[0] + gain[2]) * 0.5 * e.shape);
        if (judge.data_from < 0 || k < judge.data_from) {
            judge.header_residuals.push_back(static_cast<float>(r));
            if (judge.header_residuals.size() > HEADER_RESIDUALS)
                judge.header_residuals.erase(judge.header_residuals.begin(),
                                             judge.header_residuals.begin() + HEADER_RESIDUALS / 2);
        }
        // (The square is followed, its root taken every few edges: the
        // noise moves slowly.)
        const double floor = judge.header_noise / 2;
        const double clip = std::min(r, NOISE_CLIP * std::max(judge.noise, 1e-9));
        const double updated =
            judge.noise_square + (clip * clip * (1 / 1.5) - judge.noise_square) * (1 / NOISE_EDGES);
        judge.noise_square = std::max(updated, floor * floor);
        if ((k & 7) == 0) judge.noise = std::sqrt(judge.noise_square);
        // The noise its own samples show, where it is far above what this
        // recording's edges show for their size.
        const int pattern = (k > 0 ? at(judge, k - 1).bit : 0) * 2 + e.bit;
        const double size = std::fabs(e.edge);
        const double ratio = size > 0 ? e.local_noise / size : 0;
        double &usual = judge.local_ratio[pattern];
        if (judge.data_from < 0 || k < judge.data_from) {
            judge.header_ratios.push_back(static_cast<float>(ratio));
            if (judge.header_ratios.size() > HEADER_RESIDUALS)
                judge.header_ratios.erase(judge.header_ratios.begin(), judge.header_ratios.begin() + HEADER_RESIDUALS / 2);
        } else if (k == judge.data_from || usual < 0) {
            std::vector<float> r = judge.header_ratios;
            const double median = r.empty() ? 0 : median_of(r);
            for (double &u : judge.local_ratio)
                if (u < 0) u = median;
        }
        double local = 0;
        if (usual >= 0) {
            const bool data = k >= judge.data_from && judge.data_from >= 0;
            const int wide = wide_class(judge, k, n);
            double &usual_wide = judge.wide_ratio[wide];
            long long &seen = judge.wide_seen[wide];
            if (seen == 0) usual_wide = usual;
            if (e.local_noise > LOCAL_EXCESS * usual * size && e.local_noise > LOCAL_EXCESS * usual_wide * size)
                local = e.local_noise;
            // followed slowly, and never by more than twice at once (a wide
            // class, seen a 64th as often, starts faster from its pattern's)
            if (data) {
                usual += (std::min(ratio, 2 * usual + 1e-3) - usual) / 128;
                const double rate = std::min(static_cast<double>(++seen) + WIDE_PRIOR, 128.0);
                usual_wide += (std::min(ratio, 2 * usual_wide + 1e-3) - usual_wide) / rate;
            }
        }
        const double sigma = std::max(std::max(judge.header_noise, judge.noise), local) + 1e-9;
        const double along = corrected * (e.edge >= 0 ? 1 : -1);  // in the direction decided
        double chance = turned_chance(along, sigma);
        if (std::fabs(corrected) < FAR_TOO_SMALL * expected) chance = std::max(chance, 0.25);
        chances.push_back(chance);
        if (judge.data_from >= 0 && k >= judge.data_from) {
            judge.level_sum += expected;
            judge.noise_sum += sigma;
            ++judge.margin_count;
        }
    }
}

double judge_margin_db(const edge_judge &judge)
{
    if (judge.margin_count == 0 || judge.noise_sum <= 0) return 0;
    return 20 * std::log10(judge.level_sum / judge.noise_sum);
}

void judge_resync(edge_judge &judge, long long from, const double *edges, const int *bits, int count)
{
    judge.added = judge.judged = from;
    judge.carried_for = -2;
    judge.offset_next = judge.window_lo = judge.window_hi = from;
    judge.sum_e = judge.sum_s = judge.sum_se = 0;
    judge.last_bit = count > 0 ? bits[0] : judge.last_bit;
    for (int i = 0; i < count; ++i) judge_add(judge, edges[i], bits[i], true);
}

double judge_header_noise(const edge_judge &judge)
{
    std::vector<float> r = judge.header_residuals;
    if (r.size() < 16) return 0;
    return MAD_TO_SIGMA * median_of(r) / std::sqrt(1.5);
}
