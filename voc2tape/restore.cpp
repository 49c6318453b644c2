#include "restore.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "channels.h"
#include "mono.h"
#include "speed.h"

namespace {
// The leak: the integrators forget at this fraction of the corner frequency,
// slowly against a bit cell, fast against the length of a recording.
const double LEAK = 1.0 / 6;
const double OUT_GAIN = 0.5;
const double PI = 3.14159265358979323846;

// The choice tries restoration only on a header whose decisions are this
// poor (a clean one scores in the thousands, hiss 12 dB below the tape about
// 40) and takes a filter only if its header is this many times cleaner, and
// at least this clean.
const double POOR_HEADER = 25;
const double CLEANER = 4;
const double MIN_QUALITY = 50;
// The high-passes tried, the likeliest first; the first whose header is as
// clean as this is taken.
const restore_filter CANDIDATES[] = {{2, 600}, {1, 800}, {1, 500}, {2, 800}};
const double GOOD_HEADER = 400;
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

restore_filter choose_restoration(mono_source &m)
{
    restore_filter best;
    // A header that the decisions read well as it is stays as it is: the
    // first two seconds, where it usually lies, tell that most often.
    mono_keep(m, FIRST_FRAMES);
    static std::vector<sample_t> plain, signal;
    mono_mix_kept(m, m.mx.mix, plain);
    double as_is = header_quality(plain, nullptr);
    if (as_is >= POOR_HEADER) return best;
    const bool more = m.source && source_end(*m.source) == END_NOT_YET;
    if (more) {
        mono_keep(m, KEPT_FRAMES);
        mono_mix_kept(m, m.mx.mix, plain);
    }
    // Nothing to restore where no stretch looks like tape signal at all.
    if (!tape_like(plain.data(), plain.size())) return best;
    if (more) {
        as_is = header_quality(plain, nullptr);
        if (as_is >= POOR_HEADER) return best;
    }
    double best_quality = std::max(as_is * CLEANER, MIN_QUALITY);
    for (const restore_filter &f : CANDIDATES) {
        restorer r;
        restore_start(r, f);
        signal = plain;
        restore_run(r, signal.data(), signal.size());
        const double q = header_quality(signal, nullptr);
        if (q > best_quality) {
            best_quality = q;
            best = f;
        }
        if (best_quality >= GOOD_HEADER) break;
    }
    return best;
}
