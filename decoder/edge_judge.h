// The doubt of each bit: how likely it is that noise turned the sign of one
// of the two edges it was decided from.
//
// Each edge is weighed against the noise of the statistic in this recording,
// measured first on the header (2,040 cells of known bits) and then followed
// along the program, and against the size that its pattern (the bits either
// side of it) and its neighbours' level lead to expect: so a level that steps
// (a dropout that still leaves a clean margin) is no doubt, while an edge
// that noise of that spread could have turned is. A slow offset of the
// statistic (hum) is taken out first. The chance for an edge is the
// Gaussian tail beyond it (the Q-function of the edge over the noise,
// Q(z) = erfc(z / sqrt 2) / 2); on decodings of known tapes no edge with a chance
// below 1e-7 (5 times the noise from zero) had its sign wrong.
//
// The edges come in order, each with the bit of the cell that it begins;
// each edge's chance is known a few edges later (the neighbours it is
// weighed against).
#ifndef DECODER_EDGE_JUDGE_H
#define DECODER_EDGE_JUDGE_H

#include <cmath>
#include <cstddef>
#include <vector>

// The chance that noise of spread `sigma` turned the sign of an edge that
// stands `along` in the direction decided (0.5 where it stands against it).
// Over 6 million edges of decodings of known tapes (every condition of the
// robustness benchmark and far beyond), no edge of z 2 or more had its sign
// wrong, where the Gaussian tail expects a hundred: the noise is taken for
// two thirds of what is measured. (Beyond 9, the tail is below 1e-19:
// nothing.)
constexpr double NOISE_CALIBRATION = 1.5;
inline double turned_chance(double along, double sigma)
{
    if (NOISE_CALIBRATION * along > 9 * sigma) return 0;
    const double z = NOISE_CALIBRATION * along / sigma;
    return z <= 0 ? 0.5 : 0.5 * std::erfc(z * 0.7071067811865476);
}

struct edge_judge {
    // Edges held: the signed statistic, the bit of the cell that begins
    // there, and whether the cell was exactly clean.
    struct entry {
        double edge = 0;
        double weight = 1;  // 1 / the shape of its pattern when it came
        double shape = 1;   // 1 / weight
        double plain = 0;   // |edge| * weight
        double direction = 1;  // the sign of the edge
        double weighed = 0;    // edge * weight
        double local_noise = 0;  // the noise on it, as its own samples show it
        int bit = 0;
        bool exact = false;
    };
    std::vector<entry> ring;      // a power of two
    long long added = 0;          // edges in so far
    long long judged = 0;         // edges whose chance is out
    long long data_from = -1;     // the first edge of the program's data (after the header)
    int last_bit = 0;
    double shape[4] = {1, 1, 1, 1};
    long long shape_seen[4] = {0, 0, 0, 0};
    double slow = 0;              // the level of the edges, slowly
    double header_noise = 0;      // the noise on the header; 0 until the data begin
    double noise = 0;             // ... followed along the program (its root, now and then)
    double noise_square = 0;      // ... its square, each edge
    std::vector<float> header_residuals;
    // The noise that each edge's own samples show, against its size, as it
    // is in this recording (the shape of the signal within its half cells:
    // filtering, the sag of AC coupling); an edge whose samples show far
    // more (a click, a burst of noise) is weighed against that.
    std::vector<float> header_ratios;
    double local_ratio[4] = {-1, -1, -1, -1};
    // The same by the bits of the four cells before the edge and the two
    // after it (a long run of ones through a high-pass is shaped otherwise
    // than the pattern's usual): an edge is weighed against its own samples
    // only where both say they show far more than usual.
    static constexpr int WIDE_CLASSES = 64;
    double wide_ratio[WIDE_CLASSES] = {};
    long long wide_seen[WIDE_CLASSES] = {};
    long long exact_run = 0;      // edges in a row that were exact, up to the newest
    // The offset's least squares over the window, as running sums.
    double sum_e = 0, sum_s = 0, sum_se = 0;
    long long window_lo = 0, window_hi = 0;
    long long offset_next = 0;    // the next edge whose offset is fitted
    std::vector<double> offsets;  // fitted, by edge (the ring's size)
    // The sizes of the last edge judged and the one after it, with the
    // offset of that one, carried on to the next edge's judging.
    long long carried_for = -2;
    double carried_gain[2] = {0, 0};
    double carried_offset = 0;
    double noise_sum = 0;         // of the edges' levels against their noise, for the margin
    double level_sum = 0;
    long long margin_count = 0;
};

void judge_start(edge_judge &judge);

// The next edge (the statistic at the start of a cell) and the bit of that
// cell; `exact`: the cell was exactly clean; `local_noise`: the noise on the
// edge that the samples about it show.
void judge_add(edge_judge &judge, double edge, int bit, bool exact, double local_noise = 0);

// From this edge on the program's data begin: the header's noise is
// measured on the edges before.
void judge_data_begin(edge_judge &judge);

// The chances of the edges whose neighbours are in, appended to `chances`
// (in order, from edge `judge.judged` on); with `final`, also of the last
// ones (the program ended after the newest edge).
void judge_out(edge_judge &judge, bool final, std::vector<double> &chances);

// The edges from `from` on (in the judge's count) were exact and need no
// judging: the judge goes on after them, holding the last ones given here
// (the start edge of each cell and its bit, `count` of them) as neighbours.
void judge_resync(edge_judge &judge, long long from, const double *edges, const int *bits, int count);

// The noise of the edges judged so far before the data (on the header): the
// median absolute deviation of each edge from its neighbours' level, scaled
// to a standard deviation (median.h); 0 with too few.
double judge_header_noise(const edge_judge &judge);

// The program's margin: its edges' level against their noise, in dB.
double judge_margin_db(const edge_judge &judge);

#endif
