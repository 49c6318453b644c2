#include "encoder.h"

#include <algorithm>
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
                for (int k = 0; k < CELL_SAMPLES / 2; ++k) t.samples[start][value][i++] = high ? SAMPLE_HIGH : SAMPLE_LOW;
                if (value & (1 << bit)) high = !high;
                for (int k = 0; k < CELL_SAMPLES / 2; ++k) t.samples[start][value][i++] = high ? SAMPLE_HIGH : SAMPLE_LOW;
                high = !high;
            }
            t.high_after[start][value] = high;
        }
    return t;
}

constexpr byte_table table = make_byte_table();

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

// Renders what it is given into memory.
class rendering_sink : public sample_sink {
public:
    rendering_sink(long rate, std::vector<std::int16_t> &out) : renderer_(rate), out_(out) {}
    void put(const unsigned char *samples, size_t count) override
    {
        const size_t at = out_.size();
        out_.resize(at + renderer_.room_for(count));
        out_.resize(at + renderer_.render(samples, count, out_.data() + at));
    }

private:
    signal_renderer renderer_;
    std::vector<std::int16_t> &out_;
};

constexpr long long MILLION = 1000000;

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

long long signal_length(long long data, long long lead)
{
    // The header, the sync byte (the first data byte's place), the rest of
    // the data and the trailing byte; the sync byte alone for no data.
    const long long sent = HEADER_LENGTH + (data > 0 ? data + 1 : 1);
    return (lead > 0 ? lead : 0) + 64 * sent;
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

signal_renderer::signal_renderer(long rate) : rate_(rate)
{
    if (rate != TAPE_FILE_RATE) {
        const long long step = TAPE_SAMPLE_MICROSECONDS * static_cast<long long>(rate);
        whole_ = step / MILLION;
        part_ = step % MILLION;
    }
}

size_t signal_renderer::render(const unsigned char *samples, size_t count, std::int16_t *out)
{
    std::int16_t *at = out;
    long long carried = carried_;
    size_t i = 0;
    while (i < count) {
        // A run of equal samples (half a bit cell or a whole one) is one fill.
        const unsigned char s = samples[i];
        long long n = 0;
        do {
            n += whole_;
            carried += part_;
            if (carried >= MILLION) {
                carried -= MILLION;
                ++n;
            }
        } while (++i < count && samples[i] == s);
        const std::int16_t value = s > SAMPLE_SILENT   ? RENDERED_HIGH
                                   : s < SAMPLE_SILENT ? RENDERED_LOW
                                                       : 0;
        at = std::fill_n(at, n, value);
    }
    carried_ = carried;
    return static_cast<size_t>(at - out);
}

long long rendered_length(long long count, long rate)
{
    if (rate == TAPE_FILE_RATE) return count;
    return (count * TAPE_SAMPLE_MICROSECONDS * rate + MILLION / 2) / MILLION;
}

std::vector<std::int16_t> rendered_signal(const unsigned char *tape, size_t size, long rate,
                                          long long lead)
{
    std::vector<std::int16_t> out;
    rendering_sink sink(rate, out);
    tape_signal signal(sink);
    signal.begin(lead);
    signal.put(tape, size);
    signal.end();
    return out;
}
