#include "restore.h"

#include <algorithm>
#include <cmath>

namespace {
// The leak: the integrators forget at this fraction of the corner frequency,
// slowly against a bit cell, fast against the length of a recording.
const double LEAK = 1.0 / 6;
const double OUT_GAIN = 0.5;
const double PI = 3.14159265358979323846;

}  // namespace

namespace {

// How fast the fit follows the tones: a notch of about this many hertz
// about each (its amplitudes settle in about a tenth of a second, and a
// tone that drifts off its frequency by less is followed as a slowly
// turning phase).
const double FIT_HZ = 3;

void fit_start(restorer &r)
{
    r.fit_gain = PI * FIT_HZ / TAPE_RATE;
    for (int k = 0; k < HUM_TONES; ++k) {
        const double w = 2 * PI * r.filter.hz * (k + 1) / TAPE_RATE;
        r.phase_c[k] = 1;
        r.step_c[k] = std::cos(w);
        r.step_s[k] = std::sin(w);
    }
}

// How fast the tape's level under the hum, and how far the sizes of what is
// left stray from it (the noise), are followed (about 25 ms); the level
// beyond which a sample has clipped (after the conversion to the tape's
// rate, a clipped stretch keeps a little ripple); and how many times the
// noise (as a deviation, from the mean stray) the other side must stay
// clear of the clip for a clipped sample to count at all, and in full.
const double LEVEL_GAIN = 1.0 / 256;
const double CLIPPED = 0.97 * 32767;
const double NOISE_TO_SIGMA = 1.25;
const double UNSURE = 2, SURE = 4;

// What is left of sample x without the hum: x less the hum where x is not
// clipped. Where hum and tape together clipped it, the tape stood on the
// side it clipped to, at least the tape's level there (with the hum alone
// within the tape's level of the clip, the other side would not have
// clipped) -- less where the other side itself comes within a few times
// the noise of the clip, so that noise may have clipped it too, and not
// at all where it reaches the clip: such a sample says nothing of the tape
// (0, and *known is cleared). *clear says whether x is clear of a clip.
double unhummed(double x, double hum, double level, double noise, bool *known, bool *clear)
{
    const double e = x - hum;
    *known = true;
    *clear = std::fabs(x) < CLIPPED;
    if (*clear) return e;
    const double room = x > 0 ? CLIPPED - (hum - level) : (hum + level) + CLIPPED;
    *known = room > 0;
    if (!*known) return 0;
    const double sigma = NOISE_TO_SIGMA * noise + 1e-9;
    const double sure = std::max(0.0, std::min(1.0, (room / sigma - UNSURE) / (SURE - UNSURE)));
    return x > 0 ? std::max(e, level * sure) : std::min(e, -level * sure);
}

// Whether the tape goes on through the clipped stretch that begins at
// samples[0] (the fit's phase and amplitudes as they are there): the first
// few samples clear of the clip after it, within RESTORE_AHEAD, stand about
// the tape's level from the hum where it does (at least a quarter of it),
// only the noise where it ended in the stretch (where it did, the clips
// that the hum alone reaches there are the hum's). Sets *end to the number
// of samples from samples[0] to the first clear one (all of those looked
// at where none is clear: then the tape is taken to go on).
bool tape_goes_on(const restorer &r, const sample_t *samples, size_t n, const sample_t *next, size_t n_next,
                  long long *end)
{
    double c[HUM_TONES], s[HUM_TONES];
    for (int k = 0; k < HUM_TONES; ++k) c[k] = r.phase_c[k], s[k] = r.phase_s[k];
    const int SHOWN = 3;
    int clear = 0;
    double size = 0;
    size_t j = 0;
    for (; j < RESTORE_AHEAD && j < n + n_next && clear < SHOWN; ++j) {
        double hum = 0;
        for (int k = 0; k < HUM_TONES; ++k) hum += r.amp_c[k] * c[k] + r.amp_s[k] * s[k];
        const double x = j < n ? samples[j] : next[j - n];
        if (std::fabs(x) < CLIPPED) {
            if (clear == 0) *end = static_cast<long long>(j);
            ++clear;
            size += std::fabs(x - hum);
        }
        for (int k = 0; k < HUM_TONES; ++k) {
            const double c2 = c[k] * r.step_c[k] - s[k] * r.step_s[k];
            s[k] = s[k] * r.step_c[k] + c[k] * r.step_s[k];
            c[k] = c2;
        }
    }
    if (clear == 0) {
        *end = static_cast<long long>(j);
        return true;
    }
    return size / clear >= r.tape_level / 4;
}

// The fit over n samples in place: the error of the tones' sum against each
// sample moves their amplitudes (least mean squares), and the error is the
// signal without the hum.
void fit_run(restorer &r, sample_t *samples, size_t n, const sample_t *next, size_t n_next)
{
    const double g = 2 * r.fit_gain;
    for (size_t i = 0; i < n; ++i) {
        double hum = 0;
        for (int k = 0; k < HUM_TONES; ++k) hum += r.amp_c[k] * r.phase_c[k] + r.amp_s[k] * r.phase_s[k];
        const double x = samples[i];
        bool known = true, clear = true;
        double e = unhummed(x, hum, r.tape_level, r.tape_noise, &known, &clear);
        if (!clear && r.fitted >= r.stretch_end) {
            long long end = 0;
            r.tape_on = tape_goes_on(r, samples + i, n - i, next, n_next, &end);
            r.stretch_end = r.fitted + std::max(end, 1LL);
        }
        // (Where the tape ended in a clipped stretch, the clips that the hum
        // alone reaches, or nearly, are the hum's; those it does not were
        // the tape's.)
        if (!clear && !r.tape_on && std::fabs(hum) >= CLIPPED - r.tape_level / 4) e = 0, known = false;
        // (The level is followed where no clip makes it.)
        if (clear) {
            r.tape_level += LEVEL_GAIN * (std::fabs(e) - r.tape_level);
            // (Not on a change of level, which a sample may fall inside.)
            if (std::fabs(e) > r.tape_level / 2)
                r.tape_noise += LEVEL_GAIN * (std::fabs(std::fabs(e) - r.tape_level) - r.tape_noise);
        }
        const double ge = known ? g * e : 0;
        for (int k = 0; k < HUM_TONES; ++k) {
            r.amp_c[k] += ge * r.phase_c[k];
            r.amp_s[k] += ge * r.phase_s[k];
            const double c = r.phase_c[k] * r.step_c[k] - r.phase_s[k] * r.step_s[k];
            r.phase_s[k] = r.phase_s[k] * r.step_c[k] + r.phase_c[k] * r.step_s[k];
            r.phase_c[k] = c;
        }
        // (The phasors kept at unit length.)
        if ((++r.fitted & 1023) == 0)
            for (int k = 0; k < HUM_TONES; ++k) {
                const double m = 1 / std::sqrt(r.phase_c[k] * r.phase_c[k] + r.phase_s[k] * r.phase_s[k]);
                r.phase_c[k] *= m;
                r.phase_s[k] *= m;
            }
        samples[i] = static_cast<sample_t>(e >= 32767 ? 32767 : e <= -32768 ? -32768 : std::lrint(e));
    }
}

}  // namespace

double restore_leak_hz(const restore_filter &filter) { return filter.hz * LEAK; }

void restore_start(restorer &r, const restore_filter &filter)
{
    r = restorer();
    r.filter = filter;
    if (filter.fit) {
        fit_start(r);
        return;
    }
    if (filter.poles == 0) return;
    const double w = 2 * PI * filter.hz / TAPE_RATE;
    r.r = std::exp(-w * LEAK);

    if (filter.hum) {
        // The 2-pole Butterworth high-pass itself, as a biquad:
        // b0 (1 - z^-1)^2 / (1 + a1 z^-1 + a2 z^-2), kept in the same
        // fields (a0 = b0; a1, a2 the poles).
        const double alpha = std::sin(w) / (2 * std::sqrt(0.5));
        const double n = 1 + alpha;
        r.a0 = (1 + std::cos(w)) / 2 / n;
        r.a1 = -2 * std::cos(w) / n;
        r.a2 = (1 - alpha) / n;
    } else if (filter.poles == 2) {
        // The 2-pole Butterworth high-pass (Q = 0.707):
        // b0 (1 - z^-1)^2 / (a0 + a1 z^-1 + a2 z^-2), b0 = (1 + cos w) / 2.
        const double alpha = std::sin(w) / (2 * std::sqrt(0.5));
        const double b0 = (1 + std::cos(w)) / 2;
        r.a0 = (1 + alpha) / b0;
        r.a1 = -2 * std::cos(w) / b0;
        r.a2 = (1 - alpha) / b0;
    } else {
        // The 1-pole high-pass: b0 (1 - z^-1) / (1 - p z^-1), p = e^-w,
        // b0 = (1 + p) / 2.
        const double p = std::exp(-w);
        const double b0 = (1 + p) / 2;
        r.a0 = 1 / b0;
        r.a1 = -p / b0;
    }
}

namespace {

// The hum's high-pass over n samples in place.
void hum_run(restorer &r, sample_t *samples, size_t n)
{
    const double b0 = r.a0, a1 = r.a1, a2 = r.a2;
    double x1 = r.x1, x2 = r.x2, y1 = r.y1, y2 = r.y2;
    for (size_t i = 0; i < n; ++i) {
        const double x = samples[i];
        const double y = b0 * (x - 2 * x1 + x2) - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        samples[i] = static_cast<sample_t>(y >= 32767 ? 32767 : y <= -32768 ? -32768 : std::lrint(y));
    }
    r.x1 = x1;
    r.x2 = x2;
    r.y1 = y1;
    r.y2 = y2;
}

}  // namespace

void restore_run(restorer &r, sample_t *samples, size_t n, const sample_t *next, size_t n_next)
{
    if (r.filter.fit) {
        fit_run(r, samples, n, next, n_next);
        return;
    }
    if (r.filter.poles == 0) return;
    if (r.filter.hum) {
        hum_run(r, samples, n);
        return;
    }
    // The zeros at 0 Hz become leaky integrators: 1 / (1 - r z^-1), once or
    // twice.
    const double c1 = r.filter.poles == 2 ? 2 * r.r : r.r;
    const double c2 = r.filter.poles == 2 ? -r.r * r.r : 0;
    const double a0 = r.a0, a1 = r.a1, a2 = r.a2;
    double x1 = r.x1, x2 = r.x2, y1 = r.y1, y2 = r.y2;
    for (size_t i = 0; i < n; ++i) {
        const double x = samples[i];
        const double y = a0 * x + a1 * x1 + a2 * x2 + c1 * y1 + c2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        const double out = y * OUT_GAIN;
        samples[i] = static_cast<sample_t>(out >= 32767 ? 32767 : out <= -32768 ? -32768 : std::lrint(out));
    }
    r.x1 = x1;
    r.x2 = x2;
    r.y1 = y1;
    r.y2 = y2;
}
