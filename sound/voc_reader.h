// The reader of VOC files: sound data blocks (type 1, 8-bit unsigned at any
// time constant), continuation blocks (2), silence (3), markers, texts and
// repeats (4 to 7, passed over), the rate and channels of the next sound
// data block (8), and sound in the newer layout (9: 8-bit unsigned or
// 16-bit signed PCM, any rate, one or more channels). The reader hands out
// the sound as runs of frames of one format each; a silence block is a run
// of its own.
#ifndef SOUND_VOC_READER_H
#define SOUND_VOC_READER_H

#include <string>

#include "byte_input.h"
#include "sound_format.h"
#include "sound_reader.h"

class voc_reader : public sound_reader {
public:
    // Starts reading at the input's first byte: the 26-byte file header is
    // read and passed over (not sought past, so that a pipe works).
    explicit voc_reader(byte_input &in);

    bool next_run(sound_format &format) override;
    size_t read(sample_t *out, size_t frames) override;
    long long silence_left() const override { return blocks_.silence; }
    void skip_silence() override { blocks_.silence = 0; }
    bool rewind() override;
    sound_end end() const override { return blocks_.end; }
    const reader_outcome &outcome() const override { return blocks_.said; }

    // Where the reader stands in the file's blocks.
    struct blocks {
        byte_input *in = nullptr;
        // The run being handed out.
        sound_format format;
        bool have_format = false;   // a sound block has set the format
        int bits = 8;               // 8 (unsigned) or 16 (signed, low byte first)
        long long left = 0;         // sample bytes of the current block not handed out
        long long silence = 0;      // frames of silence still to hand out
        long long block_declared = 0;   // samples (bytes) that the current block declares
        // A type-8 block: the rate and channels of the next sound data block.
        bool extended = false;
        sound_format extended_format;
        int extended_pack = 0;
        // The end, and what the caller must be told about it.
        sound_end end = END_NOT_YET;
        reader_outcome said;
    };

private:
    blocks blocks_;
};

#endif
