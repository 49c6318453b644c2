#include "fusion_sum.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

// The stretches of the first take on which a take is first looked for, and
// how many, spread over it.
const size_t ANCHOR = 4096;
const double ANCHOR_PLACES[] = {0.5, 0.3, 0.7, 0.15, 0.85};
// Once one stands by this many spreads, the others are not looked at.
const double ANCHOR_SURE = 10;
// A take is looked for up to this many samples (a minute) either way.
const long long MOST_LAG = 60 * 10989;
// Each in pieces of this many samples, added at the offsets of a speed apart
// of up to this many steps of this share either way.
const size_t PIECE = 512;
const int SPEED_STEPS = 8;
const double SPEED_STEP = 0.0025;
// A place found there stands by this many spreads of chance above noise,
// and its peak this much above any other more than a cell away (a tape
// header's rhythm agrees with itself every two cells: no place to go by).
const double ANCHOR_SPREADS = 7, ANCHOR_UNIQUE = 1.4;
const long long ANCHOR_APART = 12;
// Then block by block: a lag this many samples either side of the one
// foreseen, taken where it stands this many spreads above noise, into the
// lag followed by these shares (of the lag, and of its drift).
const long long BLOCK = 1024, TRACK_REACH = 5;
const double TRACK_SPREADS = 3.5, FOLLOW_LAG = 0.5, FOLLOW_DRIFT = 0.05, MOST_DRIFT = 0.03;
// The sum's level in the samples given out (its RMS), far below full scale.
const double SUM_RMS = 3000;

using complex = std::complex<double>;

// In place; the inverse unscaled.
void fft(std::vector<complex> &a, bool inverse)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = 6.283185307179586 / static_cast<double>(len) * (inverse ? 1 : -1);
        const complex step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            complex w(1);
            for (size_t k = 0; k < len / 2; ++k) {
                const complex u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// A signal at unit RMS; for lining up, without its lowest tones (hum, a
// drift of level: `high_pass`), for the sum as it is but for its mean (the
// decoder's own filters see to the rest, and a high-pass here would bend
// the tape's levels).
std::vector<float> prepared(const std::vector<sample_t> &s, bool high_pass)
{
    std::vector<float> out(s.size());
    double mean = 0;
    for (sample_t v : s) mean += v;
    mean /= static_cast<double>(std::max<size_t>(1, s.size()));
    const double a = 0.98;  // (a high-pass of about 35 Hz)
    double y = 0, last = s.empty() ? 0 : s[0];
    for (size_t i = 0; i < s.size(); ++i) {
        y = a * (y + s[i] - last);
        last = s[i];
        out[i] = static_cast<float>(high_pass ? y : s[i] - mean);
    }
    double power = 0;
    for (float v : out) power += static_cast<double>(v) * v;
    const double rms = std::sqrt(power / static_cast<double>(std::max<size_t>(1, out.size())));
    if (rms > 0)
        for (float &v : out) v = static_cast<float>(v / rms);
    return out;
}

double at(const std::vector<float> &x, double i)
{
    if (i < 0 || i > static_cast<double>(x.size()) - 1) return 0;
    const size_t k = static_cast<size_t>(i);
    const double f = i - static_cast<double>(k);
    return k + 1 < x.size() ? x[k] * (1 - f) + x[k + 1] * f : x[k];
}

struct anchor_place {
    bool found = false;
    long long ref = 0;  // the start of the stretch of the reference
    long long lag = 0;  // the take's sample for reference sample r is r + lag
    double drift = 0;   // ... and r + lag + drift * (r - ref) further on
    int polarity = 1;
};

// The correlations of the pieces of a stretch of the reference (from p)
// with the take's stretch of X (its transform) at every offset: piece j's
// at [j][k], for the stretch from k. Two pieces a transform: one as the
// real part, one as the imaginary.
std::vector<std::vector<float>> piece_correlations(const std::vector<float> &ref, size_t p,
                                                   const std::vector<complex> &X, double &power)
{
    const size_t n = X.size();
    std::vector<std::vector<float>> out(ANCHOR / PIECE);
    std::vector<complex> R(n);
    power = 0;
    for (size_t j = 0; j + 1 < out.size(); j += 2) {
        std::fill(R.begin(), R.end(), complex(0));
        for (size_t i = 0; i < PIECE; ++i) {
            const double a = ref[p + j * PIECE + i], b = ref[p + (j + 1) * PIECE + i];
            R[i] = complex(a, b);
            power += a * a + b * b;
        }
        fft(R, false);
        for (size_t k = 0; k < n; ++k) R[k] = std::conj(R[k]) * X[k];
        fft(R, true);
        out[j].resize(n);
        out[j + 1].resize(n);
        for (size_t k = 0; k < n; ++k) {
            out[j][k] = static_cast<float>(R[k].real() / static_cast<double>(n));
            out[j + 1][k] = static_cast<float>(-R[k].imag() / static_cast<double>(n));
        }
    }
    return out;
}

// Where the take agrees best with one of the reference's stretches, at one
// of the speeds apart that a deck may have: the pieces of the stretch added
// at the offsets that speed moves them to.
anchor_place find_anchor(const std::vector<float> &ref, const std::vector<float> &x)
{
    anchor_place best;
    if (ref.size() < 2 * ANCHOR || x.size() < 2 * ANCHOR) return best;
    double best_score = 0;
    for (double place : ANCHOR_PLACES) {
        if (best.found && best_score >= ANCHOR_SURE) break;
        const size_t p = static_cast<size_t>(place * static_cast<double>(ref.size() - ANCHOR));
        // (The take's stretch within reach of it.)
        const long long x0 = std::max(0LL, static_cast<long long>(p) - MOST_LAG);
        const long long x1 = std::min(static_cast<long long>(x.size()), static_cast<long long>(p + ANCHOR) + MOST_LAG);
        if (x1 - x0 < static_cast<long long>(2 * ANCHOR)) continue;
        size_t n = 1;
        while (n < static_cast<size_t>(x1 - x0) + ANCHOR) n <<= 1;
        std::vector<complex> X(n);
        for (long long i = x0; i < x1; ++i) X[static_cast<size_t>(i - x0)] = x[static_cast<size_t>(i)];
        fft(X, false);
        const long long last = x1 - x0 - static_cast<long long>(2 * ANCHOR);
        double power = 0;
        const std::vector<std::vector<float>> c = piece_correlations(ref, p, X, power);
        const double spread = std::sqrt(power);  // (x is of unit RMS)
        if (spread <= 0) continue;
        for (int step = -SPEED_STEPS; step <= SPEED_STEPS; ++step) {
            const double drift = step * SPEED_STEP;
            std::vector<double> score(static_cast<size_t>(std::max(0LL, last)), 0.0);
            for (size_t j = 0; j < c.size(); ++j) {
                const long long moved = std::llround(drift * static_cast<double>(j * PIECE));
                for (long long k = 0; k < last; ++k) {
                    const long long at = k + static_cast<long long>(j * PIECE) + moved;
                    if (at >= 0 && at < static_cast<long long>(n)) score[static_cast<size_t>(k)] += c[j][static_cast<size_t>(at)];
                }
            }
            long long top = -1;
            double top_z = 0;
            for (size_t k = 0; k < score.size(); ++k)
                if (std::fabs(score[k]) / spread > top_z) top_z = std::fabs(score[k]) / spread, top = static_cast<long long>(k);
            if (top < 0 || top_z < ANCHOR_SPREADS || top_z <= best_score) continue;
            double second = 0;
            for (size_t k = 0; k < score.size(); ++k)
                if (std::llabs(static_cast<long long>(k) - top) > ANCHOR_APART) second = std::max(second, std::fabs(score[k]) / spread);
            if (top_z < ANCHOR_UNIQUE * second) continue;
            best_score = top_z;
            best.found = true;
            best.ref = static_cast<long long>(p);
            best.lag = top + x0 - static_cast<long long>(p);
            best.drift = drift;
            best.polarity = score[static_cast<size_t>(top)] < 0 ? -1 : 1;
        }
    }
    return best;
}

// The take's lag, block by block from the anchor either way: (the
// reference's sample at a block's middle, the lag there), in order.
std::vector<std::pair<double, double>> follow(const std::vector<float> &ref, const std::vector<float> &x,
                                              const anchor_place &a)
{
    std::vector<std::pair<double, double>> points;
    const long long n = static_cast<long long>(ref.size());
    for (int way : {1, -1}) {
        double lag = static_cast<double>(a.lag), drift = a.drift;
        for (long long p = way > 0 ? a.ref : a.ref - BLOCK; p >= 0 && p + BLOCK <= n; p += way * BLOCK) {
            const double foreseen = lag + drift * static_cast<double>(way * BLOCK);
            const long long centre = std::llround(foreseen);
            double c[2 * TRACK_REACH + 1] = {};
            double power = 0, xpower = 0;
            for (long long i = p; i < p + BLOCK; ++i) {
                power += ref[static_cast<size_t>(i)] * ref[static_cast<size_t>(i)];
                const double v = at(x, static_cast<double>(i + centre));
                xpower += v * v;
            }
            for (long long d = -TRACK_REACH; d <= TRACK_REACH; ++d)
                for (long long i = p; i < p + BLOCK; ++i)
                    c[d + TRACK_REACH] += ref[static_cast<size_t>(i)] * at(x, static_cast<double>(i + centre + d));
            long long top = 0;
            for (long long d = -TRACK_REACH; d <= TRACK_REACH; ++d)
                if (a.polarity * c[d + TRACK_REACH] > a.polarity * c[top + TRACK_REACH]) top = d;
            const double spread = std::sqrt(power * std::max(xpower, 1e-9));
            lag = foreseen;
            if (spread > 0 && a.polarity * c[top + TRACK_REACH] / spread * std::sqrt(static_cast<double>(BLOCK)) >=
                                  TRACK_SPREADS) {
                double fine = static_cast<double>(top);
                if (top > -TRACK_REACH && top < TRACK_REACH) {
                    const double l = c[top + TRACK_REACH - 1], m = c[top + TRACK_REACH], r = c[top + TRACK_REACH + 1];
                    const double den = l - 2 * m + r;
                    if (den != 0) fine += std::max(-0.5, std::min(0.5, 0.5 * (l - r) / den));
                }
                const double error = static_cast<double>(centre) + fine - foreseen;
                lag = foreseen + FOLLOW_LAG * error;
                drift += FOLLOW_DRIFT * error / static_cast<double>(way * BLOCK);
                drift = std::max(-MOST_DRIFT, std::min(MOST_DRIFT, drift));
            }
            points.push_back({static_cast<double>(p + BLOCK / 2), lag});
        }
    }
    std::sort(points.begin(), points.end());
    return points;
}

}  // namespace

summed_takes sum_takes(const std::vector<const std::vector<sample_t> *> &signals)
{
    summed_takes out;
    if (signals.empty()) return out;
    // (Lined up on the sum so far, high-passed; added as they are.)
    std::vector<float> lining = prepared(*signals[0], true), sum = prepared(*signals[0], false);
    out.takes.push_back(0);
    out.polarity.push_back(1);
    for (size_t t = 1; t < signals.size(); ++t) {
        const std::vector<float> x = prepared(*signals[t], true);
        const anchor_place a = find_anchor(lining, x);
        if (!a.found) continue;
        const std::vector<std::pair<double, double>> points = follow(lining, x, a);
        const std::vector<float> plain = prepared(*signals[t], false);
        if (points.empty()) continue;
        size_t k = 0;
        for (size_t i = 0; i < sum.size(); ++i) {
            const double r = static_cast<double>(i);
            while (k + 1 < points.size() && points[k + 1].first <= r) ++k;
            double lag = points[k].second;
            if (k + 1 < points.size() && r > points[k].first)
                lag += (points[k + 1].second - lag) * (r - points[k].first) / (points[k + 1].first - points[k].first);
            sum[i] += static_cast<float>(a.polarity * at(plain, r + lag));
            lining[i] += static_cast<float>(a.polarity * at(x, r + lag));
        }
        out.takes.push_back(static_cast<int>(t));
        out.polarity.push_back(a.polarity);
    }
    if (out.takes.size() < 2) return out;
    double power = 0;
    for (float v : sum) power += static_cast<double>(v) * v;
    const double scale = power > 0 ? SUM_RMS / std::sqrt(power / static_cast<double>(sum.size())) : 0;
    out.samples.resize(sum.size());
    for (size_t i = 0; i < sum.size(); ++i)
        out.samples[i] = static_cast<sample_t>(std::max(-32767.0, std::min(32767.0, std::round(sum[i] * scale))));
    return out;
}
