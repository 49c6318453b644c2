/*
 * Hands out frames the caller holds as a single run: next_run gives the format once, read moves
 * pos_ on through copy_frames, and rewind resets both.
 */
#include "memory_reader.h"

#include <algorithm>

bool memory_reader::next_run(sound_format &format)
{
    if (run_given_) {
        end_ = END_OF_FILE;
        return false;
    }
    run_given_ = true;
    format = format_;
    return true;
}

size_t memory_reader::read(sample_t *out, size_t frames)
{
    // pos_ never passes frames_, so the unsigned difference cannot wrap: of 10 frames with 8 read,
    // asking for 5 gives 2.
    const size_t n = std::min(frames, frames_ - pos_);
    if (n > 0) copy_frames(pos_, n, out);
    pos_ += n;
    if (n == 0) end_ = END_OF_FILE;
    return n;
}

bool memory_reader::rewind()
{
    pos_ = 0;
    run_given_ = false;
    end_ = END_NOT_YET;
    return true;
}

void memory_reader::copy_frames(size_t from, size_t n, sample_t *out)
{
    const size_t C = static_cast<size_t>(format_.channels);
    std::copy(samples_ + from * C, samples_ + (from + n) * C, out);
}
