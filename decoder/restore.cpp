#include "restore.h"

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
const double CLIPPED = 0.94 * 32767;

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

// The fit over n samples in place: the error of the tones' sum against each
// sample moves their amplitudes (least mean squares), and the error is the
// signal without the hum.
void fit_run(restorer &r, sample_t *samples, size_t n)
{
    const double g = 2 * r.fit_gain;
    for (size_t i = 0; i < n; ++i) {
        double hum = 0;
        for (int k = 0; k < HUM_TONES; ++k) hum += r.amp_c[k] * r.phase_c[k] + r.amp_s[k] * r.phase_s[k];
        const double e = samples[i] - hum;
        // (Not on a sample near full scale, where hum and tape together
        // clipped: the hum there is not what it lacks.)
        const double ge = std::fabs(static_cast<double>(samples[i])) < CLIPPED ? g * e : 0;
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

void restore_run(restorer &r, sample_t *samples, size_t n)
{
    if (r.filter.fit) {
        fit_run(r, samples, n);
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
