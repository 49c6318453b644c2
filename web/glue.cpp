// What the page's Web Worker calls in the WebAssembly module: the decoder
// on a recording, the tape's signal at the playback rate, and the envelope
// of a recording for its picture. The worker gives files by name (the
// recording is the user's File, read in slices as the decoder asks; the
// tapes and the WAV file are made in memory) and reads standard output and
// standard error line by line: they carry the same lines as the command
// line's.
#include <emscripten/emscripten.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame.h"
#include "platform.h"
#include "report.h"
#include "source.h"
#include "tape2voc.h"
#include "voc2tape.h"

namespace {

// The command line's frame and run for `argv`; what main would print is
// printed, and the exit status returned.
template <class Run>
int run_program(const program_values &values, std::vector<std::string> args, Run run)
{
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    frame_files files;
    report r;
    if (open_files(static_cast<int>(args.size()), argv.data(), values, files, r)) run(files, r);
    std::fflush(stdout);
    const int status = finish(r);
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}

// The envelope of the last recording: the loudest sample of each step.
std::vector<float> envelope;

// The signal of the last tape at the playback rate.
std::vector<short> signal;

}  // namespace

extern "C" {

// `voc2tape RECORDING TAPE`: its status, 0, 2 or 1.
EMSCRIPTEN_KEEPALIVE int web_decode(const char *recording, const char *tape)
{
    return run_program(voc2tape_values, {"voc2tape", recording, tape},
                       [](frame_files &files, report &r) { voc2tape_run(files, r); });
}

// Whether the decoder's sources read `recording` (a VOC file or a sound
// file of libsndfile's); when not, the page lets the browser decode it.
EMSCRIPTEN_KEEPALIVE int web_readable(const char *recording)
{
    FILE *file = std::fopen(recording, "rb");
    if (file == nullptr) return 0;
    sound_source source;
    report r;
    const bool readable = source_open(source, file, recording, platform_stream_size(file), r);
    source_close(source);
    std::fclose(file);
    return readable;
}

// The envelope of `recording` at the tape's rate, one value (0 to 1) for
// each `step` seconds; the number of values, 0 when it cannot be read.
EMSCRIPTEN_KEEPALIVE int web_envelope(const char *recording, double step)
{
    envelope.clear();
    FILE *file = std::fopen(recording, "rb");
    if (file == nullptr) return 0;
    sound_source source;
    report r;
    if (source_open(source, file, recording, platform_stream_size(file), r)) {
        const size_t per_value = std::max<size_t>(1, static_cast<size_t>(step * TAPE_RATE));
        std::vector<sample_t> frames(per_value * static_cast<size_t>(source.channels));
        for (;;) {
            const size_t got = source_read(source, frames.data(), per_value);
            if (got == 0) break;
            int peak = 0;
            for (size_t i = 0; i < got * static_cast<size_t>(source.channels); ++i)
                peak = std::max(peak, std::abs(static_cast<int>(frames[i])));
            envelope.push_back(static_cast<float>(peak) / 32768.0f);
            if (got < per_value) break;
        }
    }
    source_close(source);
    std::fclose(file);
    return static_cast<int>(envelope.size());
}

EMSCRIPTEN_KEEPALIVE const float *web_envelope_values() { return envelope.data(); }

// `tape2voc TAPE SIGNAL.VOC`, then the signal at `rate` by sample and hold
// at 0.9 of full scale, each level change on the output sample nearest to
// it, written as a 16-bit mono WAV file to `wav`. The number of samples,
// or -1 (the reasons on standard error).
EMSCRIPTEN_KEEPALIVE int web_render(const char *tape, const char *wav, int rate)
{
    signal.clear();
    const char *voc = "/tmp/signal.voc";
    std::remove(voc);
    if (run_program(tape2voc_values, {"tape2voc", tape, voc},
                    [](frame_files &files, report &r) { tape2voc_convert(files, r); }) != 0)
        return -1;
    FILE *file = std::fopen(voc, "rb");
    sound_source source;
    report r;
    std::vector<sample_t> tape_samples;
    if (file != nullptr && source_open(source, file, voc, platform_stream_size(file), r)) {
        sample_t buffer[4096];
        for (size_t got; (got = source_read(source, buffer, 4096)) > 0;)
            tape_samples.insert(tape_samples.end(), buffer, buffer + got);
    }
    source_close(source);
    if (file) std::fclose(file);
    std::remove(voc);
    const short high = 29491, low = -29491;
    const double step = TAPE_RATE / rate;
    const size_t length = static_cast<size_t>(std::llround(tape_samples.size() / step));
    signal.resize(length);
    for (size_t n = 0; n < length; ++n) {
        const size_t k = std::min(tape_samples.size() - 1,
                                  static_cast<size_t>(std::floor((n + 0.5) * step)));
        signal[n] = tape_samples[k] > 0 ? high : low;
    }
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *out = sf_open(wav, SFM_WRITE, &info);
    if (out == nullptr) {
        std::fprintf(stderr, "Error: can't write %s: %s\n", wav, sf_strerror(nullptr));
        return -1;
    }
    sf_write_short(out, signal.data(), static_cast<sf_count_t>(signal.size()));
    sf_close(out);
    return static_cast<int>(length);
}

EMSCRIPTEN_KEEPALIVE const short *web_signal() { return signal.data(); }

// A recording that the browser decoded, as a 16-bit WAV file for the
// decoder: `frames` frames of `channels` interleaved samples at `rate`.
EMSCRIPTEN_KEEPALIVE int web_write_recording(const char *path, const short *samples, int frames,
                                             int channels, int rate)
{
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *out = sf_open(path, SFM_WRITE, &info);
    if (out == nullptr) return 0;
    const bool written = sf_writef_short(out, samples, frames) == frames;
    return sf_close(out) == 0 && written;
}

}  // extern "C"
