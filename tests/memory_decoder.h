// A decoder over samples held in memory, for the tests of the classifier
// and the decision.
#ifndef TESTS_MEMORY_DECODER_H
#define TESTS_MEMORY_DECODER_H

#include <utility>
#include <vector>

#include "decoder.h"
#include "test_files.h"

// An 8-bit sample as the decoder sees it.
inline sample_t wide(int sample) { return static_cast<sample_t>((sample - 128) * 256); }

class memory_decoder {
public:
    explicit memory_decoder(std::vector<sample_t> samples)
        : samples_(std::move(samples)), feed_(samples_.data(), samples_.size())
    {
        decoder_start(d, feed_);
    }
    // Over 8-bit samples.
    explicit memory_decoder(const bytes &samples) : memory_decoder(widened(samples)) {}
    memory_decoder(const memory_decoder &) = delete;
    memory_decoder &operator=(const memory_decoder &) = delete;

    decoder d;

private:
    static std::vector<sample_t> widened(const bytes &samples)
    {
        std::vector<sample_t> out;
        for (unsigned char s : samples) out.push_back(wide(s));
        return out;
    }
    std::vector<sample_t> samples_;
    memory_feed feed_;
};

// 8-bit samples in runs of (sample, count).
inline bytes runs(std::initializer_list<std::pair<int, int>> list)
{
    bytes out;
    for (auto [sample, count] : list)
        out.insert(out.end(), static_cast<size_t>(count), static_cast<unsigned char>(sample));
    return out;
}

#endif
