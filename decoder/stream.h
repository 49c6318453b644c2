// The decoder fed as the sound comes: a caller that is handed blocks of a
// recording (a sound card's, a web page's microphone) pushes each one in,
// and the observer hears every step that the block allows at once, in the
// call that pushed it: a header found, a program's data begun, its bytes so
// far, its end with its summary. finish() is the end of the recording
// (the end of the input, or the user's stop): the program in progress ends
// there, cut, and the run's outcome comes back.
//
// Underneath is decode_run itself, the one decoder, pulling the sound from
// a reader that hands out what was pushed; when it has used up a block, its
// run is suspended (stream_fiber.h) until the next. The first seconds are
// kept, so that the choices before decoding read them again as they read a
// file from its start: pushed in blocks of any size, a recording gives the
// events, the tapes and the outcome that decode_run gives on its file.
#ifndef DECODER_STREAM_H
#define DECODER_STREAM_H

#include <memory>
#include <string>

#include "decode.h"
#include "report.h"
#include "sound_format.h"
#include "sound_libraries.h"

// A stream is used from one thread at a time; the observer is called in
// that thread.
class decode_stream {
public:
    decode_stream();
    ~decode_stream();  // unfinished: as finish(), whose outcome is lost
    decode_stream(const decode_stream &) = delete;
    decode_stream &operator=(const decode_stream &) = delete;

    // Starts a run on a recording of `format` (its rate and channels, as
    // pushed: interleaved frames), named `name` in messages. `libs` (nullptr:
    // none) converts a rate other than the tape's. The workspace and the
    // observer must outlive the run: the observer is called from within
    // push() and finish(). False, with the message in `r`, for a format
    // that cannot be decoded.
    bool start(const sound_format &format, const std::string &name, sound_libraries *libs, decode_workspace &ws,
               decode_observer &observer, report &r);

    // The next `frames` frames of the recording (frames times channels
    // samples, the channels of a frame side by side; any number of frames,
    // one or none too), decoded as far as they go before it returns. False
    // once the run has ended on its own (an output failed: see the
    // outcome); what is pushed then is passed over.
    bool push(const sample_t *samples, size_t frames);
    // The same as floats of full scale 1 (a web page's audio), rounded to
    // 16 bits and clipped.
    bool push(const float *samples, size_t frames);

    // The recording ends here: the rest is decoded, the program in
    // progress given out as the signal leaves it (cut short: in doubt), and
    // the run's outcome returned. Once finished, the stream can be started
    // again.
    decode_outcome finish();

    long long frames_pushed() const;
    bool running() const;  // started, not finished

    struct inside;

private:
    std::unique_ptr<inside> in_;
};

#endif
