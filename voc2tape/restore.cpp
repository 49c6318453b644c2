#include "restore.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "channels.h"
#include "mono.h"

namespace {
// The leak: the integrators forget at this fraction of the corner frequency,
// slowly against a bit cell, fast against the length of a recording.
const double LEAK = 1.0 / 6;
const double OUT_GAIN = 0.5;
const double PI = 3.14159265358979323846;

// The choice looks at this much of the recording; it tries restoration only
// on a header whose decisions are this poor (a clean one scores in the
// thousands, hiss 12 dB below the tape about 40) and takes a filter only if
// its header is this many times cleaner, and at least this clean.
const double KEPT_SECONDS = 20;
const double POOR_HEADER = 25;
const double CLEANER = 4;
const double MIN_QUALITY = 50;
const double CORNERS[] = {100, 200, 300, 400, 500, 600, 800};
}  // namespace

void restore_start(restorer &r, const restore_filter &filter)
{
    r = restorer();
    r.filter = filter;
    if (filter.poles == 0) return;
    const double w = 2 * PI * filter.hz / TAPE_RATE;
    r.r = std::exp(-w * LEAK);

    if (filter.poles == 2) {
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

void restore_run(restorer &r, sample_t *samples, size_t n)
{
    if (r.filter.poles == 0) return;
    for (size_t i = 0; i < n; ++i) {
        const double x = samples[i];
        const double v = r.a0 * x + r.a1 * r.x1 + r.a2 * r.x2;
        // The zeros at 0 Hz become leaky integrators.
        const double y = r.filter.poles == 2 ? v + 2 * r.r * r.y1 - r.r * r.r * r.y2 : v + r.r * r.y1;
        r.x2 = r.x1;
        r.x1 = x;
        r.y2 = r.y1;
        r.y1 = y;
        const double out = y * OUT_GAIN;
        samples[i] = static_cast<sample_t>(out >= 32767 ? 32767 : out <= -32768 ? -32768 : std::lrint(out));
    }
}

restore_filter choose_restoration(mono_source &m)
{
    restore_filter best;
    // A header that the decisions read well as it is stays as it is: the
    // first two seconds, where it usually lies, tell that most often.
    mono_keep(m, static_cast<size_t>(KEPT_SECONDS / 10 * TAPE_RATE));
    if (header_quality(mono_mix_kept(m, m.mx.mix), nullptr) >= POOR_HEADER) return best;
    mono_keep(m, static_cast<size_t>(KEPT_SECONDS * TAPE_RATE));
    const std::vector<sample_t> plain = mono_mix_kept(m, m.mx.mix);
    const double as_is = header_quality(plain, nullptr);
    if (as_is >= POOR_HEADER) return best;
    double best_quality = std::max(as_is * CLEANER, MIN_QUALITY);
    for (int poles = 1; poles <= 2; ++poles)
        for (double hz : CORNERS) {
            restore_filter f;
            f.poles = poles;
            f.hz = hz;
            restorer r;
            restore_start(r, f);
            std::vector<sample_t> signal = plain;
            restore_run(r, signal.data(), signal.size());
            const double q = header_quality(std::move(signal), nullptr);
            if (q > best_quality) {
                best_quality = q;
                best = f;
            }
        }
    return best;
}
