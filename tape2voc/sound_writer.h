// The signal written as a sound file of libsndfile's (WAV, AIFF, FLAC)
// instead of VOC, one channel: 16-bit samples rendered at a rate of the
// caller's choice, or at 10,989 Hz the tape's own 8-bit samples.
#ifndef TAPE2VOC_SOUND_WRITER_H
#define TAPE2VOC_SOUND_WRITER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "encoder.h"
#include "sound_libs.h"

enum output_kind { OUTPUT_VOC, OUTPUT_WAV, OUTPUT_AIFF, OUTPUT_FLAC };

// The kind that an output name asks for by its extension (any case): .wav,
// .aif or .aiff, .flac; VOC for every other extension and for none.
output_kind output_kind_of(const std::string &name);

// The bytes of the samples of a sound file of `tape_samples` tape samples
// at `rate` (8-bit at the tape's own rate, 16-bit at any other).
long long sound_data_bytes(long long tape_samples, long rate);

class sound_writer : public sample_sink {
public:
    sound_writer() = default;
    sound_writer(const sound_writer &) = delete;
    sound_writer &operator=(const sound_writer &) = delete;
    ~sound_writer();

    // Starts a sound file of `kind` (not VOC) at `rate` on the open
    // stream, through the library's functions `api`; a WAV file as RF64,
    // whose sizes have 64 bits, when `rf64`. False when it cannot; the
    // writer then keeps the library's reason for close().
    bool open(const sndfile_api &api, FILE *stream, output_kind kind, long rate,
              bool rf64 = false);
    // After the first failure nothing more is written.
    void put(const unsigned char *samples, size_t count) override;
    // Completes the file (its header's lengths). False when this or an
    // earlier step failed, with the reason of the first failure in `why`.
    bool close(std::string &why);

    // The stream's part of libsndfile's virtual I/O.
    struct stream_io {
        FILE *stream = nullptr;
        int error = 0;  // errno of the first failed write or seek
    };

private:
    void failed();
    void put_tape_samples(const unsigned char *samples, size_t count);
    void put_rendered(const unsigned char *samples, size_t count);

    const sndfile_api *api_ = nullptr;
    SNDFILE *sound_ = nullptr;
    output_kind kind_ = OUTPUT_WAV;
    signal_renderer renderer_{TAPE_FILE_RATE};
    std::vector<std::int16_t> rendered_;
    SF_VIRTUAL_IO functions_ = {};
    stream_io io_;
    std::string failure_;  // the first failure's reason, empty while none
};

#endif
