/*
 * Passes an inner reader's frames on while copying them into kept_, so that one rewind can hand
 * them out again. After it, next_run and read serve kept_ first, then carry on with the inner
 * reader, which is itself never rewound. Once give_up has cleared keeping_, rewind refuses.
 */
#include "replay_reader.h"

#include <algorithm>

void replay_reader::give_up()
{
    keeping_ = false;
    std::vector<sample_t>().swap(kept_);
}

bool replay_reader::next_run(sound_format &format)
{
    if (rewound_) {
        if (!run_given_) {
            run_given_ = true;
            format = first_;
            return at_ < kept_.size() || !inner_ended_ || runs_ > 0;
        }
        if (at_ < kept_.size()) return false;  // (not reached: the run is read out first)
    }
    if (inner_ended_) return false;
    if (!inner_.next_run(format)) {
        inner_ended_ = true;
        return false;
    }
    current_ = format;
    if (++runs_ == 1) {
        first_ = format;
        channels_ = static_cast<size_t>(format.channels > 0 ? format.channels : 1);
        // In frames: 2 seconds at 8000 Hz in stereo with max_samples_ 20000 give min(16000, 10000)
        // = 10000.
        limit_ = std::min(static_cast<size_t>(seconds_ * format.rate), max_samples_ / channels_);
    } else if (keeping_) {
        give_up();
    }
    return true;
}

size_t replay_reader::read(sample_t *out, size_t frames)
{
    if (rewound_ && at_ < kept_.size()) {
        const size_t n = std::min(frames, (kept_.size() - at_) / channels_);
        std::copy(kept_.begin() + static_cast<long>(at_), kept_.begin() + static_cast<long>(at_ + n * channels_), out);
        at_ += n * channels_;
        if (at_ == kept_.size()) {
            // Handed out again: their room goes.
            std::vector<sample_t>().swap(kept_);
            // With both at 0, at_ < kept_.size() stays false, so later reads go to the inner
            // reader.
            at_ = 0;
        }
        return n;
    }
    if (inner_ended_) return 0;
    const size_t n = inner_.read(out, frames);
    if (heard_ && n > 0) heard_(out, n, current_);
    if (keeping_) {
        // All or nothing: the inner reader is already past this piece, so a copy lacking it would
        // replay with a gap.
        if (inner_.silence_left() > 0 || kept_.size() / channels_ + n > limit_) {
            give_up();
        } else {
            kept_.insert(kept_.end(), out, out + n * channels_);
        }
    }
    return n;
}

bool replay_reader::rewind()
{
    if (!keeping_ || rewound_ || runs_ != 1) {
        if (!rewound_) refused_ = true;
        return false;
    }
    keeping_ = false;
    rewound_ = true;
    run_given_ = false;
    at_ = 0;
    return true;
}
