// One signal out of several channels: a single channel, or two channels
// added (the second one inverted, or one of them delayed against the
// other). The mixer keeps the frames that a delay reaches back to, so that
// the frames can come in chunks of any size.
#ifndef SOUND_MIX_H
#define SOUND_MIX_H

#include <cstddef>
#include <string>
#include <vector>

#include "sound_format.h"

struct channel_mix {
    int first = 0;
    int second = -1;  // -1: the first channel alone
    int sign = 1;     // -1: the second channel is inverted
    int delay = 0;    // frames by which the second channel is late (negative: early)
};

struct mixer {
    channel_mix mix;
    int channels = 1;
    std::vector<sample_t> history;  // the last |delay| frames, oldest first
    size_t fed = 0;                 // frames mixed since the start (up to |delay|)
};

void mixer_start(mixer &m, const channel_mix &mix, int channels);

// Mixes n frames of `in` (channels side by side) into n samples of `out`.
void mixer_run(mixer &m, const sample_t *in, size_t n, sample_t *out);

// At the end of the sound: the early channel's last |delay| frames, which
// no frame of the late one meets, alone (up to `most` of them into `out`;
// 0 when all are out). A recording cut at its last cell keeps it whole.
size_t mixer_tail(mixer &m, sample_t *out, size_t most);

// The same mix at another rate: the delay scaled from `from` to `to`.
channel_mix mix_at_rate(const channel_mix &mix, double from, double to);

// "left", "left - right, right 0.36 ms late", ... (`rate` gives the delay's time).
std::string mix_name(const channel_mix &mix, int channels, double rate);

#endif
