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
    // Enough blocks for the most output samples of one tape sample.
    blocks_ = static_cast<size_t>((whole_ + 1 + RENDER_BLOCK - 1) / RENDER_BLOCK);
}

namespace {

// The output samples of tape samples, each tape sample's filled as whole
// blocks of `Blocks` (or `blocks`, where Blocks is 0) from where it begins:
// the blocks run past its end, into the place of the next, which is filled
// after it, or into the room after the last. No branch depends on the
// samples, whose runs of 4 and 8 come in any order.
template <size_t Blocks>
std::int16_t *render_samples(const unsigned char *samples, size_t count, std::int16_t *at,
                             long long whole, long long part, long long &carried_in,
                             size_t blocks)
{
    constexpr size_t B = signal_renderer::RENDER_BLOCK;
    static_assert(B == 8, "the blocks below hold 8 samples");
    static constexpr std::int16_t levels[3][B] = {
        {RENDERED_LOW, RENDERED_LOW, RENDERED_LOW, RENDERED_LOW, RENDERED_LOW, RENDERED_LOW,
         RENDERED_LOW, RENDERED_LOW},
        {},
        {RENDERED_HIGH, RENDERED_HIGH, RENDERED_HIGH, RENDERED_HIGH, RENDERED_HIGH, RENDERED_HIGH,
         RENDERED_HIGH, RENDERED_HIGH},
    };
    if (Blocks != 0) blocks = Blocks;
    const auto fill = [blocks](std::int16_t *to, unsigned char s) {
        // 0 low, 1 silent, 2 high.
        const std::int16_t *level = levels[(s > SAMPLE_SILENT) + (s >= SAMPLE_SILENT)];
        for (size_t k = 0; k < blocks; ++k) std::memcpy(to + k * B, level, sizeof levels[0]);
    };
    // Each tape sample adds whole output samples and part millionths of
    // one; every whole million carried is one more. Tape sample k of eight
    // begins k * whole + (carried + k * part) / 1,000,000 samples after
    // the first: the eight places are worked out each on its own, not
    // from one another, and the carry once for all eight.
    const std::uint64_t w = static_cast<std::uint64_t>(whole), f = static_cast<std::uint64_t>(part);
    std::uint64_t carried = static_cast<std::uint64_t>(carried_in);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        for (std::uint64_t k = 0; k < 8; ++k)
            fill(at + k * w + (carried + k * f) / MILLION, samples[i + k]);
        const std::uint64_t next = carried + 8 * f;
        at += 8 * w + next / MILLION;
        carried = next % MILLION;
    }
    for (; i < count; ++i) {
        fill(at, samples[i]);
        carried += f;
        const std::uint64_t more = carried >= MILLION ? 1 : 0;
        carried -= more * MILLION;
        at += w + more;
    }
    carried_in = static_cast<long long>(carried);
    return at;
}

}  // namespace

size_t signal_renderer::render(const unsigned char *samples, size_t count, std::int16_t *out)
{
    std::int16_t *at =
        blocks_ == 1 ? render_samples<1>(samples, count, out, whole_, part_, carried_, 1)
        : blocks_ == 2 ? render_samples<2>(samples, count, out, whole_, part_, carried_, 2)
                       : render_samples<0>(samples, count, out, whole_, part_, carried_, blocks_);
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
