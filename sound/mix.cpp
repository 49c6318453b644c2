/*
 * Turns interleaved frames into one channel, either by copying a channel or by halving the sum or
 * difference of two. mixer_start fills the history with silence, and each mixer_run with a delay
 * leaves its last frames there for the next call, so chunk borders do not show in the output.
 */
#include "mix.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

void mixer_start(mixer &m, const channel_mix &mix, int channels)
{
    m.mix = mix;
    m.channels = channels;
    const size_t d = mix.second < 0 ? 0 : static_cast<size_t>(std::abs(mix.delay));
    m.history.assign(d * static_cast<size_t>(channels), 0);
}

void mixer_run(mixer &m, const sample_t *in, size_t n, sample_t *out)
{
    const size_t C = static_cast<size_t>(m.channels);
    const channel_mix &mix = m.mix;
    if (mix.second < 0) {
        for (size_t i = 0; i < n; ++i) out[i] = in[i * C + static_cast<size_t>(mix.first)];
        return;
    }
    // The channel that is early waits for the late one.
    const long long D = static_cast<long long>(m.history.size() / C);
    // With a delay of 3, output i pairs frame i - 3 of the first channel with frame i of the
    // second.
    const long long da = mix.delay > 0 ? D : 0, db = mix.delay < 0 ? D : 0;
    // Negative frames lie in the history: with D = 4, frame -1 is history frame 3, the newest.
    auto at = [&](long long frame, int channel) -> int {
        return frame >= 0 ? in[static_cast<size_t>(frame) * C + static_cast<size_t>(channel)]
                          : m.history[static_cast<size_t>(D + frame) * C + static_cast<size_t>(channel)];
    };
    for (size_t i = 0; i < n; ++i) {
        const long long t = static_cast<long long>(i);
        // The sum is an int and halved before the cast, so even 32767 - (-32768) = 65535 fits as
        // 32767.
        out[i] = static_cast<sample_t>((at(t - da, mix.first) + mix.sign * at(t - db, mix.second)) / 2);
    }
    if (D == 0) return;
    // The last D frames of history and input become the history.
    std::vector<sample_t> next(m.history.size());
    // A chunk shorter than D keeps part of the old history: D = 4 and n = 1 take frames -3 to 0.
    // The separate vector is needed because at() still reads the old one.
    for (long long f = 0; f < D; ++f)
        for (size_t c = 0; c < C; ++c)
            next[static_cast<size_t>(f) * C + c] =
                static_cast<sample_t>(at(static_cast<long long>(n) - D + f, static_cast<int>(c)));
    m.history.swap(next);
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
