#include "frozen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The peak is forgotten with a half-life of this many seconds.
const double PEAK_HALF_LIFE = 0.05;
// The frame after a freeze follows on from the held one when it lies within
// this share of the peak of it.
const double FOLLOWS_ON = 0.8;
const double AT_A_LEVEL = 0.1;

// The state of a cut that the frame loop keeps at hand, and writes back.
struct cut_state {
    long long pending, clean;
    bool long_run, have_last;
    double peak;
    int block_peak, block_left;
    unsigned low_bits;
};

// Whether the run of the last frame, ended by `next`, is a freeze to take out.
bool frozen(const frozen_cut &f, const cut_state &st, const sample_t *last, const sample_t *next, size_t C)
{
    const long long length = st.pending + 1;
    if (st.long_run || length < f.shortest || length > f.longest || st.clean < f.clean_needed) return false;
    // (8-bit sound, its samples widened, holds values as it is.)
    if ((st.low_bits & 0xFF) == 0) return false;
    double held = 0, jump = 0;
    for (size_t c = 0; c < C; ++c) {
        // (A clipped signal holds full scale.)
        const sample_t v = last[c];
        if (v == 32767 || v == -32768) return false;
        held = std::max(held, std::fabs(static_cast<double>(v)));
        jump = std::max(jump, std::fabs(static_cast<double>(next[c]) - v));
    }
    const double peak = std::max(st.peak, static_cast<double>(st.block_peak));
    return held >= AT_A_LEVEL * peak && jump <= FOLLOWS_ON * peak;
}

// Frames at a time that the frame loop looks at together.
const size_t CHUNK = 16;
static_assert(PEAK_BLOCK % CHUNK == 0, "a block of the peak is whole chunks");

// Whether each of the CHUNK frames at `x` differs from the one before it
// (the first from `last`).
template <size_t C>
bool each_differs(const sample_t *x, const sample_t *last)
{
    bool first_same = true;
    for (size_t c = 0; c < C; ++c) first_same = first_same && x[c] == last[c];
    if (first_same) return false;
    int same_any = 0;
    for (size_t j = 1; j < CHUNK; ++j) {
        int same = 1;
        for (size_t c = 0; c < C; ++c) same &= x[j * C + c] == x[(j - 1) * C + c];
        same_any |= same;
    }
    return same_any == 0;
}

// frozen_run for frames of CHANNELS (0: of f.channels), the state in locals.
template <size_t CHANNELS>
size_t run_frames(frozen_cut &f, const sample_t *in, size_t n, sample_t *out)
{
    const size_t C = CHANNELS ? CHANNELS : static_cast<size_t>(f.channels);
    sample_t *last = f.last.data();
    cut_state st{f.pending, f.clean, f.long_run, f.have_last, f.peak, f.block_peak, f.block_left, f.low_bits};
    const double forget = f.forget;
    sample_t *to = out;
    auto put_copies = [&](long long copies) {
        for (long long k = 0; k < copies; ++k, to += C)
            for (size_t c = 0; c < C; ++c) to[c] = last[c];
    };
    auto end_block = [&]() {
        if (st.block_left > 0) return;
        st.peak = std::max(static_cast<double>(st.block_peak), st.peak * forget);
        st.block_peak = 0;
        st.block_left = PEAK_BLOCK;
    };
    const sample_t *x = in;
    for (const sample_t *end = in + n * C; x != end; x += C) {
        // Where no run is held back and a chunk of frames each differ from
        // the one before, they go on as they are, together.
        while (CHANNELS && st.have_last && st.pending == 0 && !st.long_run &&
               st.block_left >= static_cast<int>(CHUNK) && static_cast<size_t>(end - x) > CHUNK * C &&
               each_differs<CHANNELS>(x, last)) {
            int peak = st.block_peak;
            unsigned low = 0;
            for (size_t k = 0; k < CHUNK * C; ++k) {
                to[k] = x[k];
                peak = std::max(peak, std::abs(static_cast<int>(x[k])));
                low |= static_cast<unsigned>(x[k]);
            }
            st.block_peak = peak;
            st.low_bits |= low & 0xFF;
            for (size_t c = 0; c < C; ++c) last[c] = x[(CHUNK - 1) * C + c];
            to += CHUNK * C;
            x += CHUNK * C;
            st.clean += static_cast<long long>(CHUNK);
            st.block_left -= static_cast<int>(CHUNK);
            end_block();
        }
        bool same = st.have_last;
        for (size_t c = 0; c < C && same; ++c) same = x[c] == last[c];
        if (same) {
            if (st.long_run) {
                put_copies(1);
                continue;
            }
            // Held back until the run ends; a run longer than a freeze goes
            // out as it comes.
            if (++st.pending + 1 > f.longest) {
                put_copies(st.pending);
                st.pending = 0;
                st.long_run = true;
            }
            continue;
        }
        if (st.have_last) {
            const long long length = st.pending + 1;
            if (length >= f.shortest && frozen(f, st, last, x, C)) {
                f.cut_frames += st.pending;
                ++f.cut_runs;
            } else {
                put_copies(st.pending);
                if (st.long_run || length >= NATURAL_RUN) st.clean = 0;
            }
        }
        st.pending = 0;
        st.long_run = false;
        for (size_t c = 0; c < C; ++c) {
            to[c] = last[c] = x[c];
            st.block_peak = std::max(st.block_peak, std::abs(static_cast<int>(x[c])));
            st.low_bits |= static_cast<unsigned>(x[c]) & 0xFF;
        }
        to += C;
        st.have_last = true;
        ++st.clean;
        // (A product a frame would make each frame wait for the one before.)
        --st.block_left;
        end_block();
    }
    f.pending = st.pending;
    f.clean = st.clean;
    f.long_run = st.long_run;
    f.have_last = st.have_last;
    f.peak = st.peak;
    f.block_peak = st.block_peak;
    f.block_left = st.block_left;
    f.low_bits = st.low_bits;
    return static_cast<size_t>(to - out) / C;
}

size_t put_copies(frozen_cut &f, sample_t *out, long long copies)
{
    const size_t C = static_cast<size_t>(f.channels);
    for (long long k = 0; k < copies; ++k) std::copy(f.last.begin(), f.last.end(), out + static_cast<size_t>(k) * C);
    return static_cast<size_t>(copies);
}

}  // namespace

void frozen_start(frozen_cut &f, int channels, double rate, int bits)
{
    std::vector<sample_t> last = std::move(f.last);
    f = frozen_cut();
    f.channels = channels;
    f.shortest = std::max<long long>(NATURAL_RUN + 2, std::llround(FROZEN_SHORTEST * rate));
    f.longest = std::max(f.shortest, std::llround(FROZEN_LONGEST * rate));
    f.clean_needed = std::llround(FROZEN_CLEAN * rate);
    f.forget = std::exp2(-PEAK_BLOCK / (PEAK_HALF_LIFE * rate));
    f.block_left = PEAK_BLOCK;
    f.coarse = bits <= 8;
    last.assign(static_cast<size_t>(channels), 0);
    f.last = std::move(last);
}

size_t frozen_run(frozen_cut &f, const sample_t *in, size_t n, sample_t *out)
{
    // (8-bit sound holds values as it is: nothing in it is taken for frozen.)
    if (f.coarse) {
        std::copy(in, in + n * static_cast<size_t>(f.channels), out);
        return n;
    }
    switch (f.channels) {
    case 1: return run_frames<1>(f, in, n, out);
    case 2: return run_frames<2>(f, in, n, out);
    default: return run_frames<0>(f, in, n, out);
    }
}

size_t frozen_flush(frozen_cut &f, sample_t *out)
{
    const size_t written = put_copies(f, out, f.pending);
    if (f.pending + 1 >= NATURAL_RUN) f.clean = 0;
    f.pending = 0;
    return written;
}
