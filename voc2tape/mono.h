// One signal out of the source's channels: a single channel, or two
// channels added (one of them inverted, or delayed against the other), as
// the channel choice decides. The first seconds, which the choice looks at,
// are kept and handed out first.
#ifndef VOC2TAPE_MONO_H
#define VOC2TAPE_MONO_H

#include <cstddef>
#include <string>
#include <vector>

#include "source.h"

struct channel_mix {
    int first = 0;
    int second = -1;  // -1: the first channel alone
    int sign = 1;     // -1: the second channel is inverted
    int delay = 0;    // frames by which the second channel is late (negative: early)
};

struct mono_source {
    sound_source *source = nullptr;  // nullptr: the kept frames are all there is
    int channels = 1;
    channel_mix mix;
    std::vector<sample_t> kept;      // frames read ahead for the choice
    size_t kept_pos = 0;             // in frames
    std::vector<sample_t> frames;    // the carry of delayed frames, then new ones
    size_t carry = 0;                // frames of carry at the front of `frames`
    bool ended = false;
};

// Starts a feed from `source`, with the first channel alone.
void mono_start(mono_source &m, sound_source *source);

// Starts a feed of a signal held in memory, one channel.
void mono_start_memory(mono_source &m, const std::vector<sample_t> &signal);

// Reads frames ahead into m.kept until `frames` are kept or the sound ends.
void mono_keep(mono_source &m, size_t frames);

// Up to n samples of the mixed signal; fewer only at the end of the sound.
size_t mono_read(mono_source &m, sample_t *out, size_t n);

// The mix of the kept frames (for the choice), all of them.
std::vector<sample_t> mono_mix_kept(const mono_source &m, const channel_mix &mix);

// "left", "right + left, right inverted", ...
std::string mix_name(const channel_mix &mix, int channels);

#endif
