// The one signal that the decoder reads, out of the source's channels: the
// first seconds, which the choices before decoding look at, are kept and
// can be handed out again, mixed as the channel choice decides.
#ifndef DECODER_MONO_H
#define DECODER_MONO_H

#include <cstddef>
#include <vector>

#include "mix.h"
#include "source.h"

// The choices made before decoding (the channels, the speed, undoing AC
// coupling) look at the first frames of the recording: this many at the
// most, and this many first, where the first header nearly always lies.
constexpr size_t KEPT_FRAMES = static_cast<size_t>(20 * TAPE_RATE);
constexpr size_t FIRST_FRAMES = KEPT_FRAMES / 10;

struct mono_source {
    sound_source *source = nullptr;
    int channels = 1;                // of the frames read from the source
    mixer mx;                        // for more than one channel
    std::vector<sample_t> kept;      // frames read ahead for the choice
    size_t kept_pos = 0;             // in frames
    std::vector<sample_t> frames;    // a chunk before it is mixed
};

// Starts a feed from `source`, with its first channel alone. The buffers
// of `m` keep their room for the next run.
void mono_start(mono_source &m, sound_source &source);

// Sets the mix of the frames handed out from now on.
void mono_set_mix(mono_source &m, const channel_mix &mix);

// Reads frames ahead into m.kept until `frames` are kept or the sound ends.
void mono_keep(mono_source &m, size_t frames);

// True when the source has more than the kept frames.
inline bool mono_more(const mono_source &m) { return source_end(*m.source) == END_NOT_YET; }

// Drops the kept frames (the source starts again from its beginning).
void mono_drop_kept(mono_source &m);

// Up to n samples of the mixed signal; fewer only at the end of the sound.
size_t mono_read(mono_source &m, sample_t *out, size_t n);

// The kept frames mixed by `mix`, all of them, into `out` (for the choice).
void mono_mix_kept(const mono_source &m, const channel_mix &mix, std::vector<sample_t> &out);

#endif
