// A reader over another one that cannot go back (a pipe), which keeps the
// first seconds of its sound so that the source can start again from the
// beginning once, as it does on a file after the first seconds chose the
// channels and the speed: the stream is then decoded as its file would be.
// The frames kept are handed out again, then the stream goes on where it
// was. Only sound of a single run is kept (a sound file's; not a VOC file's
// blocks of silence and of other formats); past `limit` frames, or a second
// run, nothing is kept and rewind refuses, as on a pipe without it.
#ifndef SOUND_REPLAY_READER_H
#define SOUND_REPLAY_READER_H

#include <functional>
#include <vector>

#include "sound_reader.h"

class replay_reader : public sound_reader {
public:
    // Hears each piece of new sound as it is read (not again when it is
    // handed out again): its frames and their format.
    typedef std::function<void(const sample_t *frames, size_t n, const sound_format &format)> listener;

    // `inner` outlives this; `seconds` of its sound are kept at most, and
    // never more than `max_samples` samples.
    replay_reader(sound_reader &inner, double seconds, size_t max_samples, listener heard = listener())
        : inner_(inner), seconds_(seconds), max_samples_(max_samples), heard_(std::move(heard))
    {
    }

    bool next_run(sound_format &format) override;
    size_t read(sample_t *out, size_t frames) override;
    long long silence_left() const override { return replaying() ? 0 : inner_.silence_left(); }
    // Silence passed over is not kept: the sound cannot be given again.
    void skip_silence() override
    {
        if (keeping_) give_up();
        inner_.skip_silence();
    }
    bool rewind() override;
    sound_end end() const override { return replaying() ? END_NOT_YET : inner_.end(); }
    const reader_outcome &outcome() const override { return inner_.outcome(); }

    // A rewind was asked for and refused (more than the frames kept had been
    // read, or the sound was not one run).
    bool refused() const { return refused_; }
    // Frames kept at most: of the first run, once its format is known.
    size_t limit() const { return limit_; }

private:
    bool replaying() const { return rewound_ && (!run_given_ || at_ < kept_.size()); }
    void give_up();

    sound_reader &inner_;
    double seconds_;
    size_t max_samples_;
    listener heard_;
    sound_format current_;         // the format of the inner reader's run
    bool keeping_ = true;          // the frames read are kept
    bool rewound_ = false;         // the kept frames are being handed out again
    bool run_given_ = false;       // (after the rewind) the first run was given again
    bool inner_ended_ = false;     // the inner reader has no run left
    int runs_ = 0;                 // runs the inner reader gave
    sound_format first_;           // the format of its first run
    size_t channels_ = 1;
    size_t limit_ = 0;
    std::vector<sample_t> kept_;   // the first run's frames read
    size_t at_ = 0;                // samples of them handed out again
    bool refused_ = false;
};

#endif
