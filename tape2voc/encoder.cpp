#include "encoder.h"

#include <cmath>
#include <cstring>

namespace {

// The 64 samples of every byte sent from either level, and the level after
// it, worked out by the compiler: a byte's samples are then copied in one go.
struct byte_table {
    unsigned char samples[2][256][64];
    bool high_after[2][256];
};

constexpr byte_table make_byte_table()
{
    byte_table t{};
    for (int start = 0; start < 2; ++start)
        for (int value = 0; value < 256; ++value) {
            bool high = start != 0;
            int i = 0;
            for (int bit = 7; bit >= 0; --bit) {
                for (int k = 0; k < 4; ++k) t.samples[start][value][i++] = high ? SAMPLE_HIGH : SAMPLE_LOW;
                if (value & (1 << bit)) high = !high;
                for (int k = 0; k < 4; ++k) t.samples[start][value][i++] = high ? SAMPLE_HIGH : SAMPLE_LOW;
                high = !high;
            }
            t.high_after[start][value] = high;
        }
    return t;
}

constexpr byte_table table = make_byte_table();

constexpr unsigned char HEADER_BYTE = 0xAA;
constexpr unsigned char SYNC_BYTE = 0x66;
constexpr unsigned char TRAILING_BYTE = 0xFF;
constexpr int HEADER_LENGTH = 255;

// Collects samples in memory.
class memory_sink : public sample_sink {
public:
    explicit memory_sink(std::vector<unsigned char> &out) : out_(out) {}
    void put(const unsigned char *samples, size_t count) override
    {
        out_.insert(out_.end(), samples, samples + count);
    }

private:
    std::vector<unsigned char> &out_;
};

}  // namespace

void tape_signal::flush()
{
    if (used_ > 0) sink_.put(buffer_, used_);
    used_ = 0;
}

void tape_signal::send(unsigned char value)
{
    // The buffer holds a whole number of bytes' samples.
    static_assert(sizeof buffer_ % 64 == 0, "whole bytes in the buffer");
    if (used_ == sizeof buffer_) flush();
    std::memcpy(buffer_ + used_, table.samples[high_][value], 64);
    used_ += 64;
    high_ = table.high_after[high_][value];
}

void tape_signal::begin(long long lead)
{
    high_ = false;
    synced_ = false;
    used_ = 0;
    while (lead > 0) {
        const size_t n = lead < static_cast<long long>(sizeof buffer_) ? static_cast<size_t>(lead)
                                                                      : sizeof buffer_;
        std::memset(buffer_, SAMPLE_SILENT, n);
        used_ = n;
        flush();
        lead -= static_cast<long long>(n);
    }
    for (int i = 0; i < HEADER_LENGTH; ++i) send(HEADER_BYTE);
}

void tape_signal::put(const unsigned char *bytes, size_t count)
{
    size_t i = 0;
    if (!synced_) {
        while (i < count && bytes[i] == HEADER_BYTE) ++i;
        if (i == count) return;
        send(SYNC_BYTE);
        synced_ = true;
        ++i;
    }
    for (; i < count; ++i) send(bytes[i]);
}

void tape_signal::end()
{
    send(synced_ ? TRAILING_BYTE : SYNC_BYTE);
    flush();
}

long long lead_samples(double seconds)
{
    if (!(seconds > 0)) return 0;
    return std::llround(seconds * 1e6 / TAPE_SAMPLE_MICROSECONDS);
}

std::vector<unsigned char> tape_samples(const unsigned char *tape, size_t size, long long lead)
{
    std::vector<unsigned char> out;
    memory_sink sink(out);
    tape_signal signal(sink);
    signal.begin(lead);
    signal.put(tape, size);
    signal.end();
    return out;
}
