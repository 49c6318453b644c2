#include "mix.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

void mixer_start(mixer &m, const channel_mix &mix, int channels)
{
    m.mix = mix;
    m.channels = channels;
    const size_t d = mix.second < 0 ? 0 : static_cast<size_t>(std::abs(mix.delay));
    m.history.assign(d * static_cast<size_t>(channels), 0);
    m.fed = 0;
}

size_t mixer_tail(mixer &m, sample_t *out, size_t most)
{
    const size_t C = static_cast<size_t>(m.channels);
    const size_t D = m.history.size() / C;
    // (Only frames that came from the sound: after a fresh start the
    // history holds silence.)
    const size_t from = D - std::min(D, m.fed);
    const size_t n = std::min(most, D - from);
    if (n == 0 || m.mix.second < 0) return 0;
    const size_t channel = static_cast<size_t>(m.mix.delay > 0 ? m.mix.first : m.mix.second);
    const int sign = m.mix.delay > 0 ? 1 : m.mix.sign;
    for (size_t i = 0; i < n; ++i) {
        const int v = sign * m.history[(from + i) * C + channel];
        out[i] = static_cast<sample_t>(v > 32767 ? 32767 : v);
    }
    // The frames given out leave the history.
    m.history.erase(m.history.begin() + static_cast<long>(from * C),
                    m.history.begin() + static_cast<long>((from + n) * C));
    m.fed -= n;
    return n;
}

void mixer_run(mixer &m, const sample_t *in, size_t n, sample_t *out)
{
    const size_t C = static_cast<size_t>(m.channels);
    const channel_mix &mix = m.mix;
    const size_t first = static_cast<size_t>(mix.first);
    if (mix.second < 0) {
        size_t i = 0;
#if defined(__SSE2__)
        if (C == 2) {
            // Eight frames at a time: the chosen channel's half of each
            // 32-bit frame, sign and all, then packed.
            const __m128i *from = reinterpret_cast<const __m128i *>(in);
            for (; i + 8 <= n; i += 8, from += 2) {
                __m128i lo = _mm_loadu_si128(from), hi = _mm_loadu_si128(from + 1);
                if (first == 0) {
                    lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
                    hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
                } else {
                    lo = _mm_srai_epi32(lo, 16);
                    hi = _mm_srai_epi32(hi, 16);
                }
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packs_epi32(lo, hi));
            }
        }
#endif
        for (; i < n; ++i) out[i] = in[i * C + first];
        return;
    }
    const size_t second = static_cast<size_t>(mix.second);
    const int sign = mix.sign;
    // The channel that is early waits for the late one: the first D frames
    // reach back into the frames before this chunk.
    const size_t D = m.history.size() / C;
    const size_t da = mix.delay > 0 ? D : 0, db = mix.delay < 0 ? D : 0;
    auto at = [&](size_t i, size_t back, size_t channel) -> int {
        return i >= back ? in[(i - back) * C + channel] : m.history[(D + i - back) * C + channel];
    };
    const size_t head = D < n ? D : n;
    for (size_t i = 0; i < head; ++i)
        out[i] = static_cast<sample_t>((at(i, da, first) + sign * at(i, db, second)) / 2);
    // The rest lies in the chunk: a loop that becomes vector instructions.
    const sample_t *a = in + first, *b = in + second;
    for (size_t i = head; i < n; ++i)
        out[i] = static_cast<sample_t>((a[(i - da) * C] + sign * b[(i - db) * C]) / 2);
    if (D == 0) return;
    m.fed = std::min(D, m.fed + n);
    // The last D frames of history and chunk become the history.
    std::vector<sample_t> &h = m.history;
    if (n >= D) {
        std::copy(in + (n - D) * C, in + n * C, h.begin());
    } else {
        std::copy(h.begin() + static_cast<long>(n * C), h.end(), h.begin());
        std::copy(in, in + n * C, h.end() - static_cast<long>(n * C));
    }
}

channel_mix mix_at_rate(const channel_mix &mix, double from, double to)
{
    channel_mix out = mix;
    // Rounded to whole frames, so a short delay can vanish: 1 frame from 44100 to 11025 Hz is
    // 0.25, thus 0.
    out.delay = static_cast<int>(std::lround(mix.delay * to / from));
    return out;
}

std::string mix_name(const channel_mix &mix, int channels, double rate)
{
    auto name = [channels](int c) {
        if (channels == 2) return std::string(c == 0 ? "left" : "right");
        return "channel " + std::to_string(c + 1);
    };
    if (mix.second < 0) return name(mix.first);
    std::string text = name(mix.first) + (mix.sign < 0 ? " - " : " + ") + name(mix.second);
    if (mix.delay != 0) {
        char late[80];
        std::snprintf(late, sizeof late, ", %s %.2f ms late",
                      name(mix.delay > 0 ? mix.second : mix.first).c_str(),
                      std::abs(mix.delay) * 1000.0 / rate);
        text += late;
    }
    return text;
}
