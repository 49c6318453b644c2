// What the page's Web Worker (worker.js) calls in the WebAssembly module:
// the decoding core on a recording, and tape2voc's command line for the
// signal of a tape.
//
// The recording is the user's File, read in slices as the decoder asks for
// its bytes (the worker's js_read_file), or the samples that the browser
// decoded. The worker hears each line as the command line would print it,
// each program with its bytes and places, and the recording's envelope.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "wording.h"
#include "frame.h"
#include "memory_reader.h"
#include "sniff.h"
#include "sound_libs.h"
#include "tape2voc.h"

// The worker's side (worker.js).
EM_JS(double, js_file_size, (), { return self.tapeFile.size(); });
EM_JS(int, js_read_file, (double offset, unsigned char *to, int n),
      { return self.tapeFile.read(offset, to, n); });
EM_JS(void, js_text, (int stream, const char *text), { self.tapeText(stream, UTF8ToString(text)); });
EM_JS(void, js_program,
      (int number, const char *name, const unsigned char *bytes, int size, double start, double end,
       const double *places, int count),
      { self.tapeProgram(number, UTF8ToString(name), bytes, size, start, end, places, count); });
EM_JS(void, js_headerless, (double at), { self.tapeHeaderless(at); });
EM_JS(void, js_envelope, (const float *values, int count, double step),
      { self.tapeEnvelope(values, count, step); });
EM_JS(void, js_frames_read, (double seconds), { self.tapeFramesRead(seconds); });
EM_JS(void, js_read_samples, (double frame, sample_t *to, int frames),
      { self.tapeSamples.read(frame, to, frames); });

namespace {

enum text_stream { TEXT_OUT = 1, TEXT_ERR = 2 };

// The user's File, read in slices by the worker.
class file_reader_stream : public byte_stream {
public:
    file_reader_stream() : size_(static_cast<long long>(js_file_size())) {}
    size_t read(void *to, size_t n, int &error) override
    {
        const int got = js_read_file(static_cast<double>(offset_), static_cast<unsigned char *>(to),
                                     static_cast<int>(n));
        if (got < 0) {
            error = EIO;
            return 0;
        }
        offset_ += got;
        return static_cast<size_t>(got);
    }
    bool seek(long long offset) override
    {
        if (offset < 0 || offset > size_) return false;
        offset_ = offset;
        return true;
    }
    long long size() const override { return size_; }

private:
    long long size_;
    long long offset_ = 0;
};

// The samples that the browser decoded, held by the worker: one run,
// interleaved into the decoder's buffers as it reads them (the module keeps
// no copy of the whole recording).
class browser_samples_reader : public memory_reader {
public:
    browser_samples_reader(size_t frames, const sound_format &format)
        : memory_reader(nullptr, frames, format)
    {
    }

protected:
    void copy_frames(size_t from, size_t n, sample_t *out) override
    {
        js_read_samples(static_cast<double>(from), out, static_cast<int>(n));
    }
};

// A reader between the source and the recording's own reader: it passes
// everything on, and keeps the loudest sample of every twentieth of a
// second of the recording for its picture.
class envelope_reader : public sound_reader {
public:
    static constexpr double STEP = 0.05;  // seconds of the recording a value

    explicit envelope_reader(sound_reader &inner) : inner_(inner) {}

    bool next_run(sound_format &format) override
    {
        if (!inner_.next_run(format)) return false;
        format_ = format;
        per_value_ = format.rate * STEP;
        return true;
    }
    size_t read(sample_t *out, size_t frames) override
    {
        const size_t got = inner_.read(out, frames);
        const size_t channels = static_cast<size_t>(format_.channels);
        for (size_t f = 0; f < got; ++f) {
            for (size_t c = 0; c < channels; ++c) {
                const int v = out[f * channels + c];
                peak_ = std::max(peak_, v < 0 ? -v : v);
            }
            if (++in_value_ >= per_value_) close_value();
        }
        frames_seconds_ += static_cast<double>(got) / format_.rate;
        if (got > 0) js_frames_read(frames_seconds_);
        return got;
    }
    long long silence_left() const override { return inner_.silence_left(); }
    void skip_silence() override
    {
        const long long frames = inner_.silence_left();
        for (long long f = 0; f < frames; ++f)
            if (++in_value_ >= per_value_) close_value();
        frames_seconds_ += static_cast<double>(frames) / format_.rate;
        inner_.skip_silence();
    }
    bool rewind() override
    {
        // The recording is read again from its start: so is its picture.
        values_.clear();
        peak_ = 0;
        in_value_ = 0;
        frames_seconds_ = 0;
        return inner_.rewind();
    }
    sound_end end() const override { return inner_.end(); }
    const reader_outcome &outcome() const override { return inner_.outcome(); }

    // The values, the last one with what it has.
    const std::vector<float> &values()
    {
        if (in_value_ > 0) close_value();
        return values_;
    }

private:
    void close_value()
    {
        values_.push_back(static_cast<float>(peak_) / 32768.0f);
        peak_ = 0;
        in_value_ -= per_value_;
    }

    sound_reader &inner_;
    sound_format format_;
    double per_value_ = TAPE_RATE * STEP;
    double in_value_ = 0;  // frames in the value being made
    int peak_ = 0;
    double frames_seconds_ = 0;
    std::vector<float> values_;
};

// A program's bytes, kept in memory for the page's download.
class memory_output : public tape_output {
public:
    int write(const unsigned char *bytes, size_t n) override
    {
        bytes_.insert(bytes_.end(), bytes, bytes + n);
        return 0;
    }
    int finish() override { return 0; }
    const std::vector<unsigned char> &bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

// The page's listener: the lines go to the worker as they come, on the
// stream where the command line prints them; each program's tape to the
// worker when it is done, with its times and its doubtful places; the
// warnings of those places to the report, as the command line has them.
class page_listener : public decode_listener {
public:
    page_listener(const std::string &first, const std::string &recording, report &r)
        : first_(first), recording_(recording), r_(r)
    {
    }

    void message(message_kind kind, const std::string &text) override
    {
        // (Warnings name the recording, as the command line's do.)
        js_text(kind == MESSAGE_WARNING ? TEXT_ERR : TEXT_OUT,
                (kind == MESSAGE_WARNING ? name_lines(text, recording_) : text).c_str());
    }
    program_target program_found(int number, long long, double) override
    {
        output_ = std::make_unique<memory_output>();
        program_target target;
        target.name = program_name(first_, number);
        target.output = output_.get();
        return target;
    }
    void program_done(const program_summary &p) override
    {
        std::vector<double> places;
        for (const doubtful_place &place : p.places) places.push_back(place.at / p.rate);
        const std::vector<unsigned char> &bytes = output_->bytes();
        js_program(p.number, p.name.c_str(), bytes.data(), static_cast<int>(bytes.size()),
                   p.start / p.rate, p.end / p.rate, places.data(), static_cast<int>(places.size()));
        if (p.complete) report_doubtful_places(r_, p);
    }
    void signal_without_header(long long at, double rate) override { js_headerless(at / rate); }

private:
    std::string first_, recording_;
    report &r_;
    std::unique_ptr<memory_output> output_;
};

// The lines of a report, standard output first, as main prints them.
void send_report(const report &r)
{
    if (!r.out.empty()) js_text(TEXT_OUT, r.out.c_str());
    if (!r.err.empty()) js_text(TEXT_ERR, r.err.c_str());
}

}  // namespace

extern "C" {

// The status that tells the worker that the decoder's readers do not read
// the file, so the browser is to decode it.
constexpr int NOT_READ_HERE = 3;

// Decodes the recording `name`: the worker's File, or, with `frames` > 0,
// the worker's samples that the browser decoded (`channels` at `rate`). The
// first program goes to `tape` (NAME.CAS), further ones to NAME-2.CAS, ...
// Returns the command line's status (0, 2 or 1), or NOT_READ_HERE when the
// File is none that the decoder's readers know and `last_try` is 0.
EMSCRIPTEN_KEEPALIVE int web_decode(const char *name, const char *tape, double frames, int channels,
                                    int rate, int last_try)
{
    loaded_sound_libraries libs;
    report r;
    file_reader_stream stream;
    byte_input in;
    std::unique_ptr<sound_reader> owned;
    if (frames > 0) {
        sound_format format;
        format.rate = rate;
        format.channels = channels;
        owned = std::make_unique<browser_samples_reader>(static_cast<size_t>(frames), format);
    } else {
        input_start(in, stream, name);
        owned = open_reader(in, &libs, r);
        if (!owned && !last_try) return NOT_READ_HERE;
    }
    sound_reader *reader = owned.get();
    if (reader) {
        envelope_reader envelope(*reader);
        sound_source source;
        if (source_open_reader(source, envelope, name, &libs, r)) {
            auto ws = std::make_unique<decode_workspace>();
            page_listener listener(tape, name, r);
            report told = decode_recording(source, *ws, listener);
            told.err = name_lines(told.err, name);
            report_merge(r, told);
        }
        source_close(source);
        const std::vector<float> &values = envelope.values();
        js_envelope(values.data(), static_cast<int>(values.size()), envelope_reader::STEP);
    }
    send_report(r);
    return r.status;
}

// `tape2voc --rate RATE TAPE WAV` in the worker's memory file system: its
// status; what it prints goes to standard output and standard error.
EMSCRIPTEN_KEEPALIVE int web_render(const char *tape, const char *wav, int rate)
{
    std::string rate_text = std::to_string(rate);
    std::string args[] = {"tape2voc", "--rate", rate_text, tape, wav};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    frame_files files;
    report r;
    loaded_sound_libraries libraries;
    if (frame_start(static_cast<int>(argv.size()) - 1, argv.data(), tape2voc_values, files, r))
        tape2voc_run(files, libraries, r);
    const int status = finish(r);
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}

// The frames of the sound file `path` (the WAV file that web_render
// wrote), whose samples are its last bytes; -1 when it cannot be read.
EMSCRIPTEN_KEEPALIVE double web_sound_frames(const char *path)
{
    SF_INFO info = {};
    SNDFILE *sound = sf_open(path, SFM_READ, &info);
    if (sound == nullptr) return -1;
    sf_close(sound);
    return static_cast<double>(info.frames);
}

}  // extern "C"
