// The floor of tape2voc's route to a sound file: libsndfile writing the same
// number of 16-bit mono samples at the same rate into a WAV file, from one
// buffer filled once, in pieces of 16,384 samples (about what tape2voc
// hands it at 44.1 kHz). Nothing else is done: no tape is read, no signal
// rendered, no temporary renamed, nothing flushed to the disk.
//
//   wav_write_floor out.wav SAMPLES [RATE]
//
// SAMPLES is the length of tape2voc's output (its frames; RATE 44100 when
// not given).
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: wav_write_floor out.wav SAMPLES [RATE]\n");
        return 1;
    }
    const long long samples = std::atoll(argv[2]);
    SF_INFO info = {};
    info.samplerate = argc == 4 ? std::atoi(argv[3]) : 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *out = sf_open(argv[1], SFM_WRITE, &info);
    if (out == nullptr) {
        std::fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    // A square wave of tape2voc's levels, so that the bytes are as varied.
    std::vector<short> piece(16384);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = (i / 16) % 2 ? 29491 : -29491;
    for (long long left = samples; left > 0;) {
        const sf_count_t n = left < static_cast<long long>(piece.size())
                                 ? static_cast<sf_count_t>(left)
                                 : static_cast<sf_count_t>(piece.size());
        if (sf_write_short(out, piece.data(), n) != n) {
            std::fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(out));
            return 1;
        }
        left -= n;
    }
    if (sf_close(out) != 0) {
        std::fprintf(stderr, "%s: cannot close\n", argv[1]);
        return 1;
    }
    return 0;
}
