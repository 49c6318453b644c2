#include "stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <vector>

#include "source.h"
#include "stream_fiber.h"

namespace {

// The recording's first seconds are kept for the choices before decoding,
// which read at most 20 seconds before they start again from the
// beginning; past this many the kept frames are let go.
const double KEPT_SECONDS = 30;

// The decoder's own stack, with room for the sanitizers' larger frames
// (the pages are only taken where used).
#ifdef __EMSCRIPTEN__
const size_t STACK_BYTES = size_t(2) << 20;  // (taken whole: no pages on demand there)
#else
const size_t STACK_BYTES = size_t(8) << 20;
#endif

// What was pushed, handed to the source as one run of frames: the block
// being decoded (the caller's, for the time of push), the first seconds
// kept for one start again from the beginning, and the end.
class push_reader : public sound_reader {
public:
    push_reader(const sound_format &format, stream_fiber &fiber)
        : format_(format), channels_(static_cast<size_t>(format.channels)), fiber_(fiber),
          kept_limit_(static_cast<size_t>(KEPT_SECONDS * format.rate) * channels_)
    {
    }

    // The block that the decoder reads next (until it has read it all).
    void give(const sample_t *samples, size_t frames)
    {
        block_ = samples;
        left_ = frames;
    }
    size_t left() const { return left_; }
    void close() { closed_ = true; }

    bool next_run(sound_format &format) override
    {
        if (run_given_) {
            end_ = END_OF_FILE;
            return false;
        }
        run_given_ = true;
        format = format_;
        return true;
    }
    size_t read(sample_t *out, size_t frames) override
    {
        if (replay_ < kept_.size()) {
            const size_t n = std::min(frames, (kept_.size() - replay_) / channels_);
            std::copy(kept_.begin() + static_cast<long>(replay_), kept_.begin() + static_cast<long>(replay_ + n * channels_),
                      out);
            replay_ += n * channels_;
            return n;
        }
        // Nothing pushed is waiting: the run waits for the next block.
        while (left_ == 0 && !closed_) fiber_.suspend();
        const size_t n = std::min(frames, left_);
        if (n == 0) {
            end_ = END_OF_FILE;
            return 0;
        }
        const sample_t *from = block_;
        std::copy(from, from + n * channels_, out);
        block_ += n * channels_;
        left_ -= n;
        if (keeping_) {
            if (kept_.size() + n * channels_ <= kept_limit_) {
                kept_.insert(kept_.end(), from, from + n * channels_);
                replay_ = kept_.size();
            } else {
                // Past the choices: the memory stays flat from here on.
                keeping_ = false;
                std::vector<sample_t>().swap(kept_);
                replay_ = 0;
            }
        }
        return n;
    }
    bool rewind() override
    {
        if (!keeping_) return false;
        replay_ = 0;
        run_given_ = false;
        end_ = END_NOT_YET;
        return true;
    }
    sound_end end() const override { return end_; }
    const reader_outcome &outcome() const override { return said_; }

private:
    sound_format format_;
    size_t channels_;
    stream_fiber &fiber_;
    const sample_t *block_ = nullptr;
    size_t left_ = 0;  // frames of the block not read yet
    bool closed_ = false;
    bool run_given_ = false;
    sound_end end_ = END_NOT_YET;
    // The frames read since the start, while fewer than kept_limit_
    // samples; replay_ is where a reading again has come to.
    bool keeping_ = true;
    std::vector<sample_t> kept_;
    size_t replay_ = 0;
    size_t kept_limit_;
    reader_outcome said_;  // nothing to say: what is pushed is neither cut nor damaged
};

}  // namespace

struct decode_stream::inside {
    sound_format format;
    long long pushed = 0;
    bool running = false;
    bool source_open = false;
    decode_outcome outcome;
    std::vector<sample_t> converted;  // a block of floats as 16-bit samples
    std::unique_ptr<stream_fiber> fiber;
    std::unique_ptr<push_reader> reader;
    std::unique_ptr<sound_source> source;

    // Lets the run read `frames` frames of `samples`, and no more.
    void feed(const sample_t *samples, size_t frames)
    {
        reader->give(samples, frames);
        while (!fiber->ended() && reader->left() > 0)
            if (!fiber->resume()) break;
        // The run ended on its own with some of the block unread, or the
        // block is read: nothing points at the caller's samples any more.
        reader->give(nullptr, 0);
    }

    void close()
    {
        if (source_open) source_close(*source);
        source_open = false;
        fiber.reset();
        reader.reset();
        source.reset();
        running = false;
    }
};

decode_stream::decode_stream() : in_(new inside) {}

decode_stream::~decode_stream()
{
    if (in_->running) finish();
}

bool decode_stream::start(const sound_format &format, const std::string &name, sound_libraries *libs,
                          decode_workspace &ws, decode_observer &observer, report &r)
{
    if (in_->running) finish();
    inside &in = *in_;
    in = inside();
    if (!(format.rate >= 1 && format.rate <= 1e7) || format.channels < 1) {
        fail(r, 1, "Error: can't decode %s: %s\n", name.c_str(),
             format.channels < 1 ? "the sound has no channels" : "the sound has no usable sample rate");
        return false;
    }
    in.format = format;
    in.fiber = std::make_unique<stream_fiber>(
        [&in, &ws, &observer] { in.outcome = decode_run(*in.source, ws, observer); }, STACK_BYTES);
    in.reader = std::make_unique<push_reader>(format, *in.fiber);
    in.source = std::make_unique<sound_source>();
    in.source_open = true;
    if (!source_open_reader(*in.source, *in.reader, name, libs, r)) {
        in.close();
        return false;
    }
    in.running = true;
    // The run starts, and waits for the first block.
    if (!in.fiber->resume()) {
        fail(r, 1, "Error: can't decode %s: no memory for the decoder's stack (%s)\n", name.c_str(),
             std::strerror(ENOMEM));
        in.close();
        return false;
    }
    return true;
}

bool decode_stream::push(const sample_t *samples, size_t frames)
{
    inside &in = *in_;
    if (!in.running || in.fiber->ended()) return false;
    in.pushed += static_cast<long long>(frames);
    if (frames > 0) in.feed(samples, frames);
    return !in.fiber->ended();
}

bool decode_stream::push(const float *samples, size_t frames)
{
    inside &in = *in_;
    if (!in.running || in.fiber->ended()) return false;
    const size_t n = frames * static_cast<size_t>(in.format.channels);
    in.converted.resize(n);
    for (size_t k = 0; k < n; ++k) {
        const float v = samples[k] * 32768.0f;
        // (NaN goes to 0.)
        const float clipped = v >= 32767.0f ? 32767.0f : v <= -32768.0f ? -32768.0f : v == v ? v : 0.0f;
        in.converted[k] = static_cast<sample_t>(std::lrint(clipped));
    }
    return push(in.converted.data(), frames);
}

decode_outcome decode_stream::finish()
{
    inside &in = *in_;
    if (!in.running) return in.outcome;
    in.reader->close();
    while (!in.fiber->ended())
        if (!in.fiber->resume()) break;
    decode_outcome o = in.outcome;
    in.close();
    return o;
}

long long decode_stream::frames_pushed() const { return in_->pushed; }

bool decode_stream::running() const { return in_->running; }
