// Sound already in memory: 16-bit frames at a given rate and number of
// channels, a single run (the caller keeps the samples while it reads).
#ifndef SOUND_MEMORY_READER_H
#define SOUND_MEMORY_READER_H

#include "sound_reader.h"

class memory_reader : public sound_reader {
public:
    // `frames` frames of format.channels samples each, side by side.
    memory_reader(const sample_t *samples, size_t frames, const sound_format &format)
        : samples_(samples), frames_(frames), format_(format)
    {
    }
    bool next_run(sound_format &format) override;
    size_t read(sample_t *out, size_t frames) override;
    bool rewind() override;
    sound_end end() const override { return end_; }
    const reader_outcome &outcome() const override { return said_; }

protected:
    // Frames [from, from + n) into `out`; a reader whose samples lie
    // elsewhere (held by a web page's script) fetches them instead.
    virtual void copy_frames(size_t from, size_t n, sample_t *out);

private:
    const sample_t *samples_;
    size_t frames_, pos_ = 0;
    sound_format format_;
    bool run_given_ = false;
    sound_end end_ = END_NOT_YET;
    reader_outcome said_;  // nothing to say: memory is neither cut nor damaged
};

#endif
