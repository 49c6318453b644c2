#include "channels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "decoder.h"

namespace {

// One millisecond at the tape's rate: the largest skew between channels.
const int MAX_SKEW = 11;
// The span that the correlation of two channels looks at.
const size_t CORRELATION_FRAMES = static_cast<size_t>(4 * TAPE_RATE);
// A sum must be this much cleaner than the best single channel to be taken.
const double SUM_GAIN = 1.2;

double quality_of_run(const std::vector<double> &margins)
{
    if (margins.size() < 16) return 0;
    double sum = 0, squares = 0;
    for (double m : margins) sum += m;
    const double mean = sum / static_cast<double>(margins.size());
    for (double m : margins) squares += (m - mean) * (m - mean);
    const double variance = squares / static_cast<double>(margins.size()) + 1e-9 * mean * mean + 1e-9;
    const double length = std::min(1.0, static_cast<double>(margins.size()) / 400.0);
    return mean * mean / variance * length;
}

}  // namespace

double header_quality(const std::vector<sample_t> &signal, long long *where)
{
    static mono_source m;
    mono_start_memory(m, signal);
    static decoder d;
    decoder_start(d, &m, nullptr);
    double best = 0;
    for (;;) {
        int headercount = 0, lastbit = 1, bit = 1;
        while (!d.ended && headercount < 40) {
            bit = read_bit(d);
            headercount = bit != lastbit ? headercount + 1 : 0;
            lastbit = bit;
        }
        if (d.ended) return best;
        const long long locked_at = samples_read(d);
        advance(d, 11);
        int high = 0;
        for (int i = 0; i < 7; ++i) bit = decide_bit(d, &high);
        std::vector<double> margins;
        lastbit = !bit;
        while (!d.ended && bit != lastbit && margins.size() < 2000) {
            lastbit = bit;
            margins.push_back(std::fabs(static_cast<double>(decision_sum(window(d)))));
            bit = decide_bit(d, &high);
        }
        const double q = quality_of_run(margins);
        if (q > best) {
            best = q;
            if (where) *where = locked_at;
        }
        if (margins.size() >= 400) return best;
    }
}

channel_mix choose_channels(mono_source &m)
{
    mono_keep(m, KEPT_FRAMES);
    const int C = m.channels;
    const size_t n = m.kept.size() / static_cast<size_t>(C);
    std::vector<double> quality(static_cast<size_t>(C)), loudness(static_cast<size_t>(C));
    std::vector<long long> header_at(static_cast<size_t>(C), 0);
    static std::vector<sample_t> signal;  // one channel or a sum, in turn
    for (int c = 0; c < C; ++c) {
        channel_mix single;
        single.first = c;
        mono_mix_kept(m, single, signal);
        quality[static_cast<size_t>(c)] = header_quality(signal, &header_at[static_cast<size_t>(c)]);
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
        const double q = header_quality(signal, nullptr);
        if (q > best_quality * SUM_GAIN) {
            best = sum;
            best_quality = q;
        }
    }
    return best;
}
