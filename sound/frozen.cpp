#include "frozen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The peak is forgotten with a half-life of this many seconds.
const double PEAK_HALF_LIFE = 0.05;
// The frame after a freeze follows on from the held one when it lies within
// this share of the peak of it.
const double FOLLOWS_ON = 0.8;
const double AT_A_LEVEL = 0.1;

bool same(const sample_t *a, const sample_t *b, int channels)
{
    return std::memcmp(a, b, sizeof(sample_t) * static_cast<size_t>(channels)) == 0;
}

// Whether the run of the last frame, ended by `next`, is a freeze to take out.
bool frozen(const frozen_cut &f, const sample_t *next)
{
    const long long length = f.pending + 1;
    if (f.long_run || length < f.shortest || length > f.longest || f.clean < f.clean_needed) return false;
    // (8-bit sound, its samples widened, holds values as it is.)
    if ((f.low_bits & 0xFF) == 0) return false;
    double held = 0, jump = 0;
    for (int c = 0; c < f.channels; ++c) {
        // (A clipped signal holds full scale.)
        const sample_t v = f.last[static_cast<size_t>(c)];
        if (v == 32767 || v == -32768) return false;
        held = std::max(held, std::fabs(static_cast<double>(f.last[static_cast<size_t>(c)])));
        jump = std::max(jump, std::fabs(static_cast<double>(next[c]) - f.last[static_cast<size_t>(c)]));
    }
    return held >= AT_A_LEVEL * f.peak && jump <= FOLLOWS_ON * f.peak;
}

size_t put_copies(frozen_cut &f, sample_t *out, long long copies)
{
    const size_t C = static_cast<size_t>(f.channels);
    for (long long k = 0; k < copies; ++k) std::copy(f.last.begin(), f.last.end(), out + static_cast<size_t>(k) * C);
    return static_cast<size_t>(copies);
}

}  // namespace

void frozen_start(frozen_cut &f, int channels, double rate)
{
    std::vector<sample_t> last = std::move(f.last);
    f = frozen_cut();
    f.channels = channels;
    f.shortest = std::max<long long>(NATURAL_RUN + 2, std::llround(FROZEN_SHORTEST * rate));
    f.longest = std::max(f.shortest, std::llround(FROZEN_LONGEST * rate));
    f.clean_needed = std::llround(FROZEN_CLEAN * rate);
    f.forget = std::exp2(-1 / (PEAK_HALF_LIFE * rate));
    last.assign(static_cast<size_t>(channels), 0);
    f.last = std::move(last);
}

size_t frozen_run(frozen_cut &f, const sample_t *in, size_t n, sample_t *out)
{
    const size_t C = static_cast<size_t>(f.channels);
    size_t written = 0;
    for (size_t i = 0; i < n; ++i) {
        const sample_t *x = in + i * C;
        if (f.have_last && same(x, f.last.data(), f.channels)) {
            if (f.long_run) {
                written += put_copies(f, out + written * C, 1);
                continue;
            }
            // Held back until the run ends; a run longer than a freeze goes
            // out as it comes.
            if (++f.pending + 1 > f.longest) {
                written += put_copies(f, out + written * C, f.pending);
                f.pending = 0;
                f.long_run = true;
            }
            continue;
        }
        if (f.have_last) {
            const long long length = f.pending + 1;
            if (frozen(f, x)) {
                f.cut_frames += f.pending;
                ++f.cut_runs;
            } else {
                written += put_copies(f, out + written * C, f.pending);
                if (f.long_run || length >= NATURAL_RUN) f.clean = 0;
            }
        }
        f.pending = 0;
        f.long_run = false;
        std::copy(x, x + C, out + written * C);
        ++written;
        std::copy(x, x + C, f.last.begin());
        f.have_last = true;
        ++f.clean;
        double level = 0;
        for (size_t c = 0; c < C; ++c) {
            level = std::max(level, std::fabs(static_cast<double>(x[c])));
            f.low_bits |= static_cast<unsigned>(x[c]) & 0xFF;
        }
        f.peak = std::max(level, f.peak * f.forget);
    }
    return written;
}

size_t frozen_flush(frozen_cut &f, sample_t *out)
{
    const size_t written = put_copies(f, out, f.pending);
    if (f.pending + 1 >= NATURAL_RUN) f.clean = 0;
    f.pending = 0;
    return written;
}
