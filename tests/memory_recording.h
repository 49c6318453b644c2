// A recording held in memory, opened as a sound source: the frames, the
// reader over them and the source above it, for the tests of the choices
// before decoding and of the whole decoding core.
#ifndef TESTS_MEMORY_RECORDING_H
#define TESTS_MEMORY_RECORDING_H

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "memory_reader.h"
#include "source.h"

class memory_recording {
public:
    // Frames of `channels` samples side by side; `libs` (nullptr: none) for
    // a rate other than the tape's.
    explicit memory_recording(std::vector<sample_t> samples, int channels = 1,
                              double rate = TAPE_RATE, sound_libraries *libs = nullptr)
        : samples_(std::move(samples)),
          reader_(samples_.data(), samples_.size() / static_cast<size_t>(channels),
                  format(rate, channels)),
          source_(std::make_unique<sound_source>())
    {
        if (!source_open_reader(*source_, reader_, "rec.wav", libs, opened_))
            throw std::runtime_error("the recording does not open: " + opened_.err);
    }
    ~memory_recording() { source_close(*source_); }
    memory_recording(const memory_recording &) = delete;
    memory_recording &operator=(const memory_recording &) = delete;

    sound_source &source() { return *source_; }

    // Channels side by side, from one signal each.
    static std::vector<sample_t> interleaved(const std::vector<std::vector<sample_t>> &channels)
    {
        size_t n = 0;
        for (const auto &c : channels) n = std::max(n, c.size());
        std::vector<sample_t> out(n * channels.size(), 0);
        for (size_t c = 0; c < channels.size(); ++c)
            for (size_t i = 0; i < channels[c].size(); ++i) out[i * channels.size() + c] = channels[c][i];
        return out;
    }

private:
    static sound_format format(double rate, int channels)
    {
        sound_format f;
        f.rate = rate;
        f.channels = channels;
        return f;
    }
    std::vector<sample_t> samples_;
    memory_reader reader_;
    std::unique_ptr<sound_source> source_;
    report opened_;
};

#endif
