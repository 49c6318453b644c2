#include "mono.h"

#include <algorithm>

namespace {

const size_t CHUNK = 4096;

// A feed as new, with its buffers kept (emptied) for the next run: the
// choice makes many feeds, and a fresh buffer costs more than its samples.
void reset(mono_source &m)
{
    std::vector<sample_t> kept = std::move(m.kept), frames = std::move(m.frames);
    m = mono_source();
    kept.clear();
    frames.clear();
    m.kept = std::move(kept);
    m.frames = std::move(frames);
}
}  // namespace

void mono_start(mono_source &m, sound_source &source)
{
    reset(m);
    m.source = &source;
    m.channels = source.channels;
    mono_set_mix(m, channel_mix());
}

void mono_set_mix(mono_source &m, const channel_mix &mix) { mixer_start(m.mx, mix, m.channels); }

void mono_keep(mono_source &m, size_t frames)
{
    const size_t C = static_cast<size_t>(m.channels);
    size_t have = m.kept.size() / C;
    // Grown as the frames come, not reserved for all of them: most inputs
    // are far shorter than the span asked for.
    while (have < frames && mono_more(m)) {
        const size_t want = std::min(frames - have, CHUNK);
        m.kept.resize((have + want) * C);
        const size_t got = source_read(*m.source, m.kept.data() + have * C, want);
        have += got;
        m.kept.resize(have * C);
        if (got < want) break;
    }
}

void mono_drop_kept(mono_source &m)
{
    m.kept.clear();
    m.kept_pos = 0;
    m.channels = m.source->channels;
    mono_set_mix(m, channel_mix());
}

void mono_mix_kept(const mono_source &m, const channel_mix &mix, std::vector<sample_t> &out)
{
    const size_t n = m.kept.size() / static_cast<size_t>(m.channels);
    out.resize(n);
    mixer mx;
    mixer_start(mx, mix, m.channels);
    mixer_run(mx, m.kept.data(), n, out.data());
}

size_t mono_read(mono_source &m, sample_t *out, size_t n)
{
    const size_t C = static_cast<size_t>(m.channels);
    // One channel of a one-channel source needs no mixing.
    const bool straight = C == 1;
    size_t done = 0;
    while (done < n) {
        size_t got = 0;
        const size_t kept_frames = m.kept.size() / C;
        const size_t want = straight ? n - done : std::min(n - done, CHUNK);
        if (!straight && m.frames.size() < want * C) m.frames.resize(want * C);
        sample_t *to = straight ? out + done : m.frames.data();
        if (m.kept_pos < kept_frames) {
            // The kept frames first, then the source.
            got = std::min(want, kept_frames - m.kept_pos);
            std::copy(m.kept.begin() + static_cast<long>(m.kept_pos * C),
                      m.kept.begin() + static_cast<long>((m.kept_pos + got) * C), to);
            m.kept_pos += got;
            if (m.kept_pos == kept_frames) {
                m.kept.clear();
                m.kept_pos = 0;
            }
        } else {
            got = source_read(*m.source, to, want);
        }
        if (got == 0) {
            // The early channel's last frames, at the end of the sound.
            if (!straight) done += mixer_tail(m.mx, out + done, n - done);
            break;
        }
        if (!straight) mixer_run(m.mx, to, got, out + done);
        done += got;
    }
    return done;
}
