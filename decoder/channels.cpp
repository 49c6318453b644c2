#include "channels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// One millisecond at the tape's rate: the largest skew between channels.
const int MAX_SKEW = 11;
// The span that the correlation of two channels looks at.
const size_t CORRELATION_FRAMES = static_cast<size_t>(4 * TAPE_RATE);
// A sum must be this much cleaner than the best single channel to be taken.
const double SUM_GAIN = 1.2;
// Headers within this share of each other are alike.
const double ALIKE = 0.95;
// Most recordings begin with their first header: these first seconds
// decide as the whole kept span would, when every channel's header, the
// sum's and the span of the correlation lie whole in them.
const size_t FIRST_CHOICE_FRAMES = static_cast<size_t>(5 * TAPE_RATE);

// The choice on the frames kept so far; *sure when more frames could not
// change it.
channel_mix choose_on_kept(mono_source &m, header_measure &measure, std::vector<sample_t> &signal,
                           bool *sure)
{
    const int C = m.channels;
    const size_t n = m.kept.size() / static_cast<size_t>(C);
    *sure = !mono_more(m);
    bool whole_all = true;
    std::vector<double> quality(static_cast<size_t>(C)), loudness(static_cast<size_t>(C));
    std::vector<long long> header_at(static_cast<size_t>(C), 0);
    for (int c = 0; c < C; ++c) {
        channel_mix single;
        single.first = c;
        mono_mix_kept(m, single, signal);
        bool whole = false;
        quality[static_cast<size_t>(c)] =
            header_quality(signal.data(), signal.size(), measure, &header_at[static_cast<size_t>(c)], &whole);
        whole_all = whole_all && whole;
        double energy = 0;
        for (size_t i = 0; i < n; ++i) {
            const double v = m.kept[i * static_cast<size_t>(C) + static_cast<size_t>(c)];
            energy += v * v;
        }
        loudness[static_cast<size_t>(c)] = energy;
    }
    // The two best channels: by their headers, else by loudness.
    std::vector<int> order(static_cast<size_t>(C));
    for (int c = 0; c < C; ++c) order[static_cast<size_t>(c)] = c;
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const size_t ia = static_cast<size_t>(a), ib = static_cast<size_t>(b);
        if (quality[ia] != quality[ib]) return quality[ia] > quality[ib];
        return loudness[ia] > loudness[ib];
    });
    // Two headers alike (the same signal, its noise apart): the channel
    // that comes first, so that the choice does not turn on the noise, or
    // on the last bits of the arithmetic.
    if (C >= 2) {
        const double q0 = quality[static_cast<size_t>(order[0])], q1 = quality[static_cast<size_t>(order[1])];
        if (order[1] < order[0] && q0 > 0 && q1 >= ALIKE * q0) std::swap(order[0], order[1]);
    }
    channel_mix best;
    best.first = order[0];
    double best_quality = quality[static_cast<size_t>(order[0])];

    // The second channel against the first: the skew and sign at which they
    // agree best.
    const int a = order[0], b = order[1];
    long long best_corr = 0;
    int lag = 0;
    // Over a few seconds from the best channel's header: the header's
    // rhythm, and the data after it, which tell the right lag from those a
    // whole period away. The products of 16-bit samples are summed exactly.
    const long long from = std::max<long long>(MAX_SKEW, header_at[static_cast<size_t>(a)]);
    const long long frames =
        std::min(static_cast<long long>(n), from + static_cast<long long>(CORRELATION_FRAMES));
    whole_all = whole_all && frames == from + static_cast<long long>(CORRELATION_FRAMES);
    const sample_t *kept = m.kept.data();
    for (int d = -MAX_SKEW; d <= MAX_SKEW && from + MAX_SKEW < frames; ++d) {
        // The first channel taken d frames earlier against the second.
        long long corr = 0;
        const sample_t *first = kept + (from - d) * C + a, *second = kept + from * C + b;
        for (long long i = from; i + MAX_SKEW < frames; ++i, first += C, second += C)
            corr += static_cast<long long>(*first) * *second;
        if (std::llabs(corr) > std::llabs(best_corr)) {
            best_corr = corr;
            lag = d;
        }
    }
    if (best_corr != 0) {
        channel_mix sum;
        sum.first = a;
        sum.second = b;
        sum.sign = best_corr < 0 ? -1 : 1;
        sum.delay = lag;
        mono_mix_kept(m, sum, signal);
        bool whole = false;
        const double q = header_quality(signal.data(), signal.size(), measure, nullptr, &whole);
        whole_all = whole_all && whole;
        if (q > best_quality * SUM_GAIN) {
            best = sum;
            best_quality = q;
        }
    }
    *sure = *sure || whole_all;
    return best;
}

}  // namespace

channel_mix choose_channels(mono_source &m, header_measure &measure,
                            std::vector<sample_t> &signal)
{
    bool sure = false;
    mono_keep(m, FIRST_CHOICE_FRAMES);
    const channel_mix first = choose_on_kept(m, measure, signal, &sure);
    if (sure) return first;
    mono_keep(m, KEPT_FRAMES);
    return choose_on_kept(m, measure, signal, &sure);
}
