/*
 * Turns a many-channel source, or a signal in memory, into one mixed signal. After a start
 * function, mono_keep may read raw frames ahead and mono_mix_kept tries a mix on them without
 * using them up; mono_read then hands out those kept frames first and the source's later ones
 * after them, mixed by m.mix. That mix must not change once reading has begun, since its delay
 * sets the layout of m.frames.
 */
#include "mono.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

const size_t CHUNK = 4096;

// Mixes `count` frames starting at frame index `at` of `src` (channels
// side by side; frames before `at` may be read for a delay).
inline sample_t mix_frame(const sample_t *src, long long at, int channels, const channel_mix &mix)
{
    // The channel that is early waits for the late one.
    const long long da = mix.delay > 0 ? mix.delay : 0;
    const long long db = mix.delay < 0 ? -mix.delay : 0;
    // With a delay of 3, frame 7 of the first channel goes with frame 10 of the second. `at` must
    // be no smaller than the delay, or the index falls before src.
    const int a = src[(at - da) * channels + mix.first];
    const int b = src[(at - db) * channels + mix.second];
    // Halving brings the result back into one sample's range: with 16-bit samples, 32767 minus
    // -32768 is 65535, which gives 32767.
    return static_cast<sample_t>((a + mix.sign * b) / 2);
}

int max_delay(const channel_mix &mix) { return mix.second < 0 ? 0 : std::abs(mix.delay); }

}  // namespace

void mono_start(mono_source &m, sound_source *source)
{
    m = mono_source();
    m.source = source;
    m.channels = source->channels;
}

void mono_start_memory(mono_source &m, const std::vector<sample_t> &signal)
{
    m = mono_source();
    m.kept = signal;
}

void mono_keep(mono_source &m, size_t frames)
{
    const size_t C = static_cast<size_t>(m.channels);
    size_t have = m.kept.size() / C;
    while (have < frames && m.source && m.source->end == END_NOT_YET) {
        const size_t want = std::min(frames - have, CHUNK);
        // Room for the whole request is made first and cut back to what came, so that kept.size()
        // / C stays the true count of frames.
        m.kept.resize((have + want) * C);
        const size_t got = source_read(*m.source, m.kept.data() + have * C, want);
        have += got;
        m.kept.resize(have * C);
        if (got < want) break;
    }
}

std::vector<sample_t> mono_mix_kept(const mono_source &m, const channel_mix &mix)
{
    const size_t n = m.kept.size() / static_cast<size_t>(m.channels);
    std::vector<sample_t> out(n);
    const long long d = max_delay(mix);
    for (size_t i = 0; i < n; ++i) {
        // The first d samples have no delayed partner yet and become silence, as in mono_read, so
        // the mix keeps its length and timing.
        if (mix.second < 0)
            out[i] = m.kept[i * m.channels + mix.first];
        else if (static_cast<long long>(i) < d)
            out[i] = 0;
        else
            out[i] = mix_frame(m.kept.data(), static_cast<long long>(i), m.channels, mix);
    }
    return out;
}

size_t mono_read(mono_source &m, sample_t *out, size_t n)
{
    const size_t C = static_cast<size_t>(m.channels);
    // A single channel of a mono source needs no mixing.
    const bool straight = C == 1 && m.mix.first == 0 && m.mix.second < 0;
    size_t done = 0;
    const size_t D = static_cast<size_t>(max_delay(m.mix));
    while (done < n) {
        // The kept frames first, then the source.
        size_t got;
        const size_t kept_frames = m.kept.size() / C;
        const size_t want = straight ? n - done : std::min(n - done, CHUNK);
        // The buffer holds D old frames, then the new ones: with D = 3 the first new frame lies at
        // index 3 and mix_frame can reach back to index 0.
        if (m.frames.size() < (D + want) * C) m.frames.resize((D + want) * C);
        sample_t *to = straight ? out + done : m.frames.data() + D * C;
        if (m.kept_pos < kept_frames) {
            got = std::min(want, kept_frames - m.kept_pos);
            std::copy(m.kept.begin() + static_cast<long>(m.kept_pos * C),
                      m.kept.begin() + static_cast<long>((m.kept_pos + got) * C), to);
            m.kept_pos += got;
            if (m.kept_pos == kept_frames) {
                m.kept.clear();
                m.kept.shrink_to_fit();
                m.kept_pos = 0;
            }
        } else if (m.source) {
            got = source_read(*m.source, to, want);
        } else {
            got = 0;
        }
        // A short read does not end the sound here; only a read that brings nothing does.
        if (got == 0) {
            m.ended = true;
            break;
        }
        if (!straight) {
            const sample_t *src = m.frames.data();
            // Until D frames have gone by, the carry is not all real sound. With D = 3 and a first
            // read of 2 frames, both samples are 0 and carry becomes 2; the next read gives 0 for
            // i = 0 and mixes from i = 1.
            for (size_t i = 0; i < got; ++i) {
                const long long at = static_cast<long long>(D + i);
                out[done + i] = m.mix.second < 0
                                    ? src[static_cast<size_t>(at) * C + m.mix.first]
                                    : (m.carry + i < D ? 0 : mix_frame(src, at, m.channels, m.mix));
            }
            // The last D frames are the carry for the next chunk.
            std::copy(m.frames.begin() + static_cast<long>(got * C),
                      m.frames.begin() + static_cast<long>((got + D) * C), m.frames.begin());
            m.carry = std::min(D, m.carry + got);
        }
        done += got;
    }
    return done;
}

std::string mix_name(const channel_mix &mix, int channels)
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
                      std::abs(mix.delay) * 1000.0 / TAPE_RATE);
        text += late;
    }
    return text;
}
