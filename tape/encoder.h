// The encoder: a virtual tape's bytes as the square-wave signal of a
// cassette recording. It knows no file, no terminal and no library; its
// samples go to a sink that the caller gives it (the VOC writer, the sound
// file writer, a memory buffer).
#ifndef TAPE_ENCODER_H
#define TAPE_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format.h"

// Where the samples go. A sink that fails keeps its own error and takes
// the rest without writing it; the caller asks it afterwards.
class sample_sink {
public:
    virtual void put(const unsigned char *samples, size_t count) = 0;

protected:
    ~sample_sink() = default;
};

// The signal of one tape, made as its bytes come:
//   begin(): the lead (silent samples), then the tape header of 255 bytes 0xAA;
//   put():   the tape's bytes. Leading 0xAA bytes are skipped; the first
//            other byte is the sync byte, sent as 0x66 whatever it was;
//            every byte after it is sent as it is;
//   end():   the sync byte 0x66 alone when the tape held nothing else, or
//            else the trailing byte 0xFF, so that the last bit can be read.
// Every bit is a cell of 8 samples: the level changes at the end of every
// cell and, for a 1 bit, once more in its middle; bits go most significant
// first, and the first cell starts low. Samples reach the sink in pieces
// of up to 16384.
class tape_signal {
public:
    explicit tape_signal(sample_sink &sink) : sink_(sink) {}
    tape_signal(const tape_signal &) = delete;
    tape_signal &operator=(const tape_signal &) = delete;

    void begin(long long lead_samples = 0);
    void put(const unsigned char *bytes, size_t count);
    void end();

    // Sends one byte as it is, from the current level (for tests of the
    // modulation); the level after it is level().
    void send(unsigned char value);
    bool level() const { return high_; }

private:
    void flush();

    sample_sink &sink_;
    bool high_ = false;
    bool synced_ = false;  // the sync byte has been sent
    size_t used_ = 0;
    unsigned char buffer_[16384];
};

// The signal at another rate, as 16-bit samples: each tape sample is held
// for the output samples that fall in its 91 microseconds, high at +0.9 of
// full scale, low at -0.9, silence 0. Tape sample k begins at output sample
// round(k * 91 * rate / 1,000,000) (halves rounded up), worked out in whole
// numbers and carried from sample to sample, so that every level change
// lies on the output sample nearest its true time and no error builds up
// over a tape of any length. At 10989 Hz, the rate that sound files of the
// tape's own samples declare, each tape sample is one output sample.
class signal_renderer {
public:
    static constexpr size_t RENDER_BLOCK = 8;  // output samples filled at once

    explicit signal_renderer(long rate);

    // The output samples of the next `count` tape samples, into `out`,
    // which has room for room_for(count); returns how many were written.
    // It may write past them, inside that room.
    size_t render(const unsigned char *samples, size_t count, std::int16_t *out);
    size_t room_for(size_t count) const
    {
        return count * static_cast<size_t>(whole_ + 1) + blocks_ * RENDER_BLOCK;
    }

    long rate() const { return rate_; }

private:
    long rate_;
    long long whole_ = 1;  // output samples per tape sample: whole_ + part_ / 1,000,000
    long long part_ = 0;
    long long carried_ = 500000;  // the fraction so far, in millionths (a half to round)
    size_t blocks_ = 1;  // blocks of RENDER_BLOCK samples filled for every run
};

constexpr std::int16_t RENDERED_HIGH = 29491;  // 0.9 of 32768
constexpr std::int16_t RENDERED_LOW = -29491;

// How many output samples `count` tape samples make at `rate`.
long long rendered_length(long long count, long rate);

// The number of samples of the signal of a tape that holds `data` bytes
// after its leading 0xAA bytes, after `lead` silent samples.
long long signal_length(long long data, long long lead = 0);

// The number of tape samples nearest to `seconds` (0 for less than nothing).
long long lead_samples(double seconds);

// The samples of a whole tape held in memory, after `lead` silent samples.
std::vector<unsigned char> tape_samples(const unsigned char *tape, size_t size,
                                        long long lead = 0);

// The same signal rendered at `rate` (as signal_renderer does): what the
// sound files of tape2voc hold at that rate, 16-bit.
std::vector<std::int16_t> rendered_signal(const unsigned char *tape, size_t size, long rate,
                                          long long lead = 0);

#endif
