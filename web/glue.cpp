// What the page's Web Worker (worker.js) calls in the WebAssembly module:
// the decoding core on a recording, and tape2voc's command line for the
// signal of a tape.
//
// The recording is the user's File, read in slices as the decoder asks for
// its bytes (the worker's js_read_file), whatever its format: WAV, FLAC and
// Ogg through libsndfile, MP3, M4A/AAC and the other files of phones through
// FFmpeg's demuxers and decoders, as the command line reads them. The worker
// hears each line as the command line would print it, each program with its
// bytes, its places and how it ended, the recording's envelope, and the
// report as voc2tape's --json and --labels write it.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "wording.h"
#include "frame.h"
#include "report_formats.h"
#include "sniff.h"
#include "sound_libs.h"
#include "tape2voc.h"
#if TAPE_PAGE_LIVE
#include "stream.h"
#endif

// The core's takes (several recordings of one side fused), where this
// build has them: the page then fuses the takes chosen together.
#if __has_include("takes.h")
#include "messages.h"
#include "takes.h"
#define TAPE_PAGE_TAKES 1
#else
#define TAPE_PAGE_TAKES 0
#endif

// FFmpeg's libraries are linked into the module (web/build_libs.sh builds
// them): the sound libraries take their functions from here, as voc2tape's
// main hands them over on Windows.
[[maybe_unused]] static const bool ffmpeg_handed_over = (ffmpeg_linker = link_ffmpeg, true);

// The worker's side (worker.js).
// The worker's Files, each a take of one side: self.tapeFiles[take].
EM_JS(double, js_file_size, (int take), { return self.tapeFiles[take].size(); });
EM_JS(int, js_read_file, (int take, double offset, unsigned char *to, int n),
      { return self.tapeFiles[take].read(offset, to, n); });
EM_JS(void, js_text, (int stream, const char *text), { self.tapeText(stream, UTF8ToString(text)); });
// `flags`: PROGRAM_COMPLETE, PROGRAM_ENDS_EARLY; `cut_at` the time where its
// signal ended before the trailing byte (with PROGRAM_ENDS_EARLY).
EM_JS(void, js_program,
      (int number, const char *name, const unsigned char *bytes, int size, double start, double end,
       const double *places, int count, int flags, int why, double cut_at),
      {
          self.tapeProgram(number, UTF8ToString(name), bytes, size, start, end, places, count, flags, why,
                           cut_at);
      });
EM_JS(void, js_reports, (const char *json, const char *labels),
      { self.tapeReports(UTF8ToString(json), UTF8ToString(labels)); });
EM_JS(void, js_headerless, (double at), { self.tapeHeaderless(at); });
EM_JS(void, js_envelope, (const float *values, int count, double step),
      { self.tapeEnvelope(values, count, step); });
EM_JS(void, js_clip, (const float *samples, int frames, int rate),
      { self.tapeClip(samples, frames, rate); });
EM_JS(void, js_frames_read, (double seconds), { self.tapeFramesRead(seconds); });

namespace {

enum text_stream { TEXT_OUT = 1, TEXT_ERR = 2 };
enum program_flags { PROGRAM_COMPLETE = 1, PROGRAM_ENDS_EARLY = 2 };

// One of the user's Files, read in slices by the worker.
class file_reader_stream : public byte_stream {
public:
    explicit file_reader_stream(int take = 0) : take_(take), size_(static_cast<long long>(js_file_size(take))) {}
    size_t read(void *to, size_t n, int &error) override
    {
        const int got = js_read_file(take_, static_cast<double>(offset_), static_cast<unsigned char *>(to),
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
    int take_;
    long long size_;
    long long offset_ = 0;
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
        pass(out, got);
        frames_seconds_ += static_cast<double>(got) / format_.rate;
        if (got > 0) js_frames_read(frames_seconds_);
        return got;
    }
    long long silence_left() const override { return inner_.silence_left(); }
    void skip_silence() override
    {
        const long long frames = inner_.silence_left();
        pass(nullptr, frames > 0 ? static_cast<size_t>(frames) : 0);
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
    // `frames` frames passing (their samples, or silence where `samples` is
    // null): the loudest of each value's stretch, a stretch at a time, so
    // that the loop over the samples holds no test but the comparison.
    void pass(const sample_t *samples, size_t frames)
    {
        const size_t channels = static_cast<size_t>(format_.channels);
        while (frames > 0) {
            // The frames to the one that closes the value being made.
            double need = std::ceil(per_value_ - in_value_);
            while (need > 1 && in_value_ + (need - 1) >= per_value_) --need;
            while (need < 1 || in_value_ + need < per_value_) ++need;
            const size_t take = need < static_cast<double>(frames) ? static_cast<size_t>(need) : frames;
            if (samples) {
                // The highest and the lowest sample, in the samples' own
                // width (vector instructions of eight samples at a time).
                sample_t high = 0, low = 0;
                const size_t n = take * channels;
                for (size_t i = 0; i < n; ++i) {
                    high = samples[i] > high ? samples[i] : high;
                    low = samples[i] < low ? samples[i] : low;
                }
                peak_ = std::max(peak_, std::max(static_cast<int>(high), -static_cast<int>(low)));
                samples += n;
            }
            in_value_ += static_cast<double>(take);
            frames -= take;
            if (in_value_ >= per_value_) close_value();
        }
    }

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
        programs_.push_back(p);
        std::vector<double> places;
        for (const doubtful_place &place : p.places) places.push_back(place.at / p.rate);
        const std::vector<unsigned char> &bytes = output_->bytes();
        const int flags = (p.complete ? PROGRAM_COMPLETE : 0) | (p.ends_early ? PROGRAM_ENDS_EARLY : 0);
        js_program(p.number, p.name.c_str(), bytes.data(), static_cast<int>(bytes.size()),
                   p.start / p.rate, p.end / p.rate, places.data(), static_cast<int>(places.size()),
                   flags, static_cast<int>(p.why), p.end_place.at / p.rate);
        if (p.complete) report_doubtful_places(r_, p);
    }
    void signal_without_header(long long at, double rate) override
    {
        without_header_.push_back(rate > 0 ? at / rate : 0);
        js_headerless(at / rate);
    }

    const std::vector<program_summary> &programs() const { return programs_; }
    const std::vector<double> &without_header() const { return without_header_; }

private:
    std::string first_, recording_;
    report &r_;
    std::unique_ptr<memory_output> output_;
    std::vector<program_summary> programs_;
    std::vector<double> without_header_;
};

// What the takes of a side gave, for the report of their fused side.
struct side_takes {
    const std::vector<std::string> &names;
#if TAPE_PAGE_TAKES
    const side &fused;
    const takes_run &run;
#endif
};

// voc2tape's --json document and --labels track of one recording (or of
// the takes of a side), for the page to offer: its programs (all written,
// to the page) and its report.
void send_report_files(const std::string &name, const report &r, const std::vector<program_summary> &programs,
                       const std::vector<double> &without_header, const side_takes *takes = nullptr)
{
    recording_record rec;
    rec.input = name;
    rec.status = r.status;
    record_lines(r.err, rec);
    for (const program_summary &p : programs) {
        program_record pr;
        pr.p = p;
        rec.programs.push_back(pr);
    }
    rec.without_header = without_header;
    if (takes) {
        rec.takes = takes->names;
#if TAPE_PAGE_TAKES
        record_takes(rec, takes->fused, takes->run);
#endif
    }
    if (!rec.programs.empty()) {
        // The label track that the page offers beside the document.
        const size_t dot = name.rfind('.');
        rec.labels = (dot == std::string::npos ? name : name.substr(0, dot)) + "-labels.txt";
        rec.labels_written = true;
    }
    js_reports(report_json(r.status, {report_json_recording(rec)}).c_str(),
               rec.programs.empty() ? "" : report_labels(rec.programs).c_str());
}

// The lines of a report, standard output first, as main prints them.
void send_report(const report &r)
{
    if (!r.out.empty()) js_text(TEXT_OUT, r.out.c_str());
    if (!r.err.empty()) js_text(TEXT_ERR, r.err.c_str());
}

#if TAPE_PAGE_TAKES
// The listener of a take as the command line has it: its progress lines and
// its warnings (which name the take) as they come; its programs go nowhere
// (the fused ones do).
class take_listener : public decode_listener {
public:
    explicit take_listener(const std::string &name) : name_(name) {}
    void message(message_kind kind, const std::string &text) override
    {
        if (kind == MESSAGE_WARNING)
            js_text(TEXT_ERR, name_lines(text, name_).c_str());
        else if (kind == MESSAGE_PROGRESS)
            js_text(TEXT_OUT, text.c_str());
    }
    program_target program_found(int, long long, double) override { return program_target(); }
    void program_done(const program_summary &) override {}

private:
    std::string name_;
};
#endif

}  // namespace

extern "C" {

// Decodes the recording `name` (the worker's File). The first program goes
// to `tape` (NAME.CAS), further ones to NAME-2.CAS, ... Returns the command
// line's status (0, 2 or 1); the worker has heard every line, program and
// the reports (voc2tape's --json and --labels) by then.
EMSCRIPTEN_KEEPALIVE int web_decode(const char *name, const char *tape)
{
    loaded_sound_libraries libs;
    report r;
    file_reader_stream stream;
    byte_input in;
    input_start(in, stream, name);
    std::unique_ptr<sound_reader> reader = open_reader(in, &libs, r);
    std::vector<program_summary> programs;
    std::vector<double> without_header;
    if (reader) {
        envelope_reader envelope(*reader);
        sound_source source;
        if (source_open_reader(source, envelope, name, &libs, r)) {
            auto ws = std::make_unique<decode_workspace>();
            page_listener listener(tape, name, r);
            report told = decode_recording(source, *ws, listener);
            told.err = name_lines(told.err, name);
            report_merge(r, told);
            programs = listener.programs();
            without_header = listener.without_header();
        }
        source_close(source);
        const std::vector<float> &values = envelope.values();
        js_envelope(values.data(), static_cast<int>(values.size()), envelope_reader::STEP);
    }
    send_report_files(name, r, programs, without_header);
    send_report(r);
    return r.status;
}

#if TAPE_PAGE_TAKES
// Several recordings of one side (the worker's Files, their names one a
// line in `names`, the first the main one), fused as voc2tape --take fuses
// them: each program's tape goes to the worker, the first to `tape`
// (NAME.CAS), further ones to NAME-2.CAS, ...; the lines, the reports and
// the status are the command line's. The picture is the first take's.
EMSCRIPTEN_KEEPALIVE int web_decode_takes(const char *names, const char *tape)
{
    std::vector<std::string> takes_named;
    for (const char *at = names; *at;) {
        const char *end = std::strchr(at, '\n');
        takes_named.emplace_back(at, end ? static_cast<size_t>(end - at) : std::strlen(at));
        if (!end) break;
        at = end + 1;
    }
    loaded_sound_libraries libs;
    report r;
    takes_run run;
    run.libs = &libs;  // the sum of the takes converted as the command line converts it
    auto ws = std::make_unique<decode_workspace>();
    std::vector<float> envelope_values;
    for (size_t t = 0; t < takes_named.size(); ++t) {
        const std::string &name = takes_named[t];
        js_text(TEXT_OUT, formatted(MSG_TAKE, static_cast<int>(t + 1), name.c_str()).c_str());
        file_reader_stream stream(static_cast<int>(t));
        byte_input in;
        std::unique_ptr<sound_reader> reader;
        std::unique_ptr<envelope_reader> envelope;
        sound_source source;
        // Each take is read twice from its start; the first take's first
        // reading gives the picture.
        auto open = [&](sound_source &src, report &rr) {
            source_reset(src);
            if (envelope && t == 0 && envelope_values.empty()) envelope_values = envelope->values();
            if (!stream.seek(0)) {
                fail_file(rr, "read", name, EIO);
                return false;
            }
            in = byte_input();
            input_start(in, stream, name.c_str());
            reader = open_reader(in, &libs, rr);
            if (!reader) return false;
            envelope = std::make_unique<envelope_reader>(*reader);
            return source_open_reader(src, *envelope, name, &libs, rr);
        };
        take_listener listener(name);
        const size_t before = run.takes.size();
        report told = add_take(run, name, source, *ws, listener, open);
        told.err = name_lines(told.err, name);
        report_merge(r, told);
        report_take(r, run, before);
        if (envelope && t == 0 && envelope_values.empty()) envelope_values = envelope->values();
    }
    js_envelope(envelope_values.data(), static_cast<int>(envelope_values.size()), envelope_reader::STEP);
    std::vector<program_summary> programs;
    side fused;
    if (r.status != 1 || !run.takes.empty()) {
        fused = fuse_side(run);
        report_side_notes(r, fused, run);
        for (const side_program &sp : fused.programs) {
            program_summary sum = sp.summary;
            sum.name = program_name(tape, sum.number);
            sum.written = true;
            sum.complete = true;
            sum.output_error = 0;
            std::vector<double> places;
            for (const doubtful_place &place : sum.places) places.push_back(place.at / sum.rate);
            const int flags = PROGRAM_COMPLETE | (sum.ends_early ? PROGRAM_ENDS_EARLY : 0);
            js_program(sum.number, sum.name.c_str(), sp.bytes.data(), static_cast<int>(sp.bytes.size()),
                       sum.start / sum.rate, sum.end / sum.rate, places.data(), static_cast<int>(places.size()),
                       flags, static_cast<int>(sum.why), sum.end_place.at / sum.rate);
            for (const std::string &line : program_report_lines(sum)) js_text(TEXT_OUT, line.c_str());
            js_text(TEXT_OUT, takes_line(sp, run).c_str());
            report_disagreeing(r, sum.name, sp, run);
            report_doubtful_places(r, sum);
            programs.push_back(sum);
        }
        const std::string first = takes_named.empty() ? std::string() : takes_named[0];
        if (fused.programs.empty())
            fail(r, 1, "%s", name_lines(MSG_NO_HEADER, first).c_str());
        else if (fused.in_doubt)
            fail(r, 2, "%s", name_lines(MSG_MAY_BE_WRONG, first).c_str());
    }
    const side_takes takes{takes_named, fused, run};
    send_report_files(takes_named.empty() ? std::string() : takes_named[0], r, programs, {}, &takes);
    send_report(r);
    return r.status;
}
#endif

// A stretch of the recording `name` (the worker's File) to listen to: up to
// `seconds` from `from` on, its channels mixed, at the recording's rate (its
// first rate, where a VOC file changes it). Returns 0, or 1 with the reason
// on standard error.
EMSCRIPTEN_KEEPALIVE int web_clip(const char *name, double from, double seconds)
{
    loaded_sound_libraries libs;
    report r;
    file_reader_stream stream;
    byte_input in;
    input_start(in, stream, name);
    std::unique_ptr<sound_reader> reader = open_reader(in, &libs, r);
    if (!reader) {
        send_report(r);
        return 1;
    }
    std::vector<float> clip;
    std::vector<sample_t> buffer;
    sound_format format;
    int rate = 0;
    double at = 0;  // seconds of the recording passed
    while (reader->next_run(format)) {
        if (rate == 0) rate = format.rate;
        const size_t channels = static_cast<size_t>(format.channels);
        const double wanted_from = from * rate, wanted = seconds * rate;
        buffer.resize(8192 * channels);
        for (;;) {
            const long long silence = reader->silence_left();
            size_t got = 0;
            if (silence > 0) {
                got = static_cast<size_t>(std::min<long long>(silence, 8192));
                std::fill(buffer.begin(), buffer.begin() + static_cast<long>(got * channels), sample_t(0));
                if (got == static_cast<size_t>(silence)) reader->skip_silence();
            } else {
                got = reader->read(buffer.data(), 8192);
            }
            if (got == 0) break;
            // Frames of this read in the recording's first rate.
            const double first = at * rate;
            for (size_t f = 0; f < got && clip.size() < wanted; ++f) {
                const double t = first + static_cast<double>(f) * rate / format.rate;
                if (t < wanted_from) continue;
                float sum = 0;
                for (size_t c = 0; c < channels; ++c) sum += buffer[f * channels + c];
                clip.push_back(sum / (32768.0f * static_cast<float>(channels)));
            }
            at += static_cast<double>(got) / format.rate;
            if (clip.size() >= wanted) break;
        }
        if (clip.size() >= seconds * rate) break;
    }
    js_clip(clip.data(), static_cast<int>(clip.size()), rate);
    return 0;
}

// `tape2voc --rate RATE --lead LEAD TAPE WAV` in the worker's memory file
// system: its status; what it prints goes to standard output and standard
// error.
EMSCRIPTEN_KEEPALIVE int web_render(const char *tape, const char *wav, int rate, const char *lead)
{
    std::string rate_text = std::to_string(rate);
    std::string args[] = {"tape2voc", "--rate", rate_text, "--lead", lead, "--", tape, wav};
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

#if TAPE_PAGE_LIVE
// Reading live (the page's Record): the worker starts a run on the sound
// of the microphone or line-in, pushes each block of it as it comes and
// finishes the run at the user's Stop. Each program's tape and lines reach
// the worker as soon as the program ends, in the push that ends it; the
// end gives the reports and the status (js_live_done), as web_decode does.
// These functions switch to the decoder's own stack (decode_stream), so
// that what they would return is lost: they return nothing.
namespace {

EM_JS(void, js_live_done, (int status), { self.tapeLiveDone(status); });
EM_JS(void, js_live_flac, (const unsigned char *bytes, double size, int more),
      { self.tapeLiveFlac(bytes, size, more); });

// The recording as a FLAC file (libsndfile's writer), kept in pieces of a
// mebibyte as it is written, so that it never needs room for two copies.
class flac_recording {
public:
    static constexpr size_t PIECE = size_t(1) << 20;

    bool open(double rate, int channels)
    {
        SF_INFO info = {};
        info.samplerate = static_cast<int>(std::lround(rate));
        info.channels = channels;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SF_VIRTUAL_IO io = {length, seek, nullptr, write, tell};
        sound_ = sf_open_virtual(&io, SFM_WRITE, &info, this);
        return sound_ != nullptr;
    }
    void add(const sample_t *samples, size_t frames)
    {
        if (sound_ && sf_writef_short(sound_, samples, static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames)) {
            sf_close(sound_);
            sound_ = nullptr;
            failed_ = true;
        }
    }
    // Closes the file and hands its pieces to the worker; nothing where it
    // could not be written.
    void send()
    {
        if (sound_) sf_close(sound_);
        sound_ = nullptr;
        if (failed_) pieces_.clear();
        for (size_t k = 0; k < pieces_.size(); ++k) {
            const size_t n = std::min(PIECE, static_cast<size_t>(size_) - k * PIECE);
            js_live_flac(pieces_[k].data(), static_cast<double>(n), k + 1 < pieces_.size());
        }
        if (pieces_.empty()) js_live_flac(nullptr, 0, 0);
        pieces_.clear();
    }
    ~flac_recording()
    {
        if (sound_) sf_close(sound_);
    }

private:
    static sf_count_t length(void *self) { return static_cast<flac_recording *>(self)->size_; }
    static sf_count_t tell(void *self) { return static_cast<flac_recording *>(self)->at_; }
    static sf_count_t seek(sf_count_t offset, int whence, void *self)
    {
        flac_recording &f = *static_cast<flac_recording *>(self);
        const sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? f.at_ + offset : f.size_ + offset;
        if (to < 0) return -1;
        f.at_ = to;
        return to;
    }
    static sf_count_t write(const void *from, sf_count_t n, void *self)
    {
        flac_recording &f = *static_cast<flac_recording *>(self);
        const unsigned char *bytes = static_cast<const unsigned char *>(from);
        for (sf_count_t done = 0; done < n;) {
            const size_t piece = static_cast<size_t>(f.at_) / PIECE, in = static_cast<size_t>(f.at_) % PIECE;
            while (f.pieces_.size() <= piece) f.pieces_.emplace_back(PIECE);
            const size_t k = std::min(PIECE - in, static_cast<size_t>(n - done));
            std::memcpy(f.pieces_[piece].data() + in, bytes + done, k);
            done += static_cast<sf_count_t>(k);
            f.at_ += static_cast<sf_count_t>(k);
            f.size_ = std::max(f.size_, f.at_);
        }
        return n;
    }

    SNDFILE *sound_ = nullptr;
    bool failed_ = false;
    std::vector<std::vector<unsigned char>> pieces_;
    sf_count_t size_ = 0, at_ = 0;
};

struct live_run {
    live_run(const std::string &tape, const std::string &name_) : name(name_), listener(tape, name_, r) {}
    loaded_sound_libraries libs;
    std::string name;
    report r;
    page_listener listener;
    decode_workspace ws;
    decode_stream stream;
    int channels = 1;
    std::vector<sample_t> samples;  // a block as 16-bit samples
    flac_recording flac;
};
std::unique_ptr<live_run> live;

void live_end()
{
    live->flac.send();
    report told = outcome_report(live->stream.finish());
    told.err = name_lines(told.err, live->name);
    report_merge(live->r, told);
    send_report_files(live->name, live->r, live->listener.programs(), live->listener.without_header());
    send_report(live->r);
    const int status = live->r.status;
    live.reset();
    js_live_done(status);
}

}  // namespace

// Starts reading `name` (the recording as the page keeps it), of `rate`
// frames a second in `channels` channels; the first program goes to
// `tape` (NAME.CAS), further ones to NAME-2.CAS, ... A sound that cannot
// be decoded ends at once (js_live_done with its status).
EMSCRIPTEN_KEEPALIVE void web_live_start(double rate, int channels, const char *name, const char *tape)
{
    live = std::make_unique<live_run>(tape, name);
    live->channels = channels;
    if (channels >= 1 && rate >= 1 && !live->flac.open(rate, channels))
        js_text(TEXT_ERR, ("Warning: the recording is not kept as FLAC: " + std::string(sf_strerror(nullptr)) + "\n").c_str());
    sound_format format;
    format.rate = rate;
    format.channels = channels;
    if (!live->stream.start(format, name, &live->libs, live->ws, live->listener, live->r)) {
        send_report_files(live->name, live->r, {}, {});
        send_report(live->r);
        const int status = live->r.status;
        live.reset();
        js_live_done(status);
    }
}

// `frames` frames of floats (full scale 1), the channels side by side.
// A run that has ended on its own (it could not go on) ends here.
EMSCRIPTEN_KEEPALIVE void web_live_push(const float *samples, int frames)
{
    if (!live) return;
    // As 16-bit samples, rounded as the page rounds those of its WAV file:
    // the decoder, the FLAC file and the WAV file have the same.
    const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(live->channels);
    live->samples.resize(n);
    for (size_t k = 0; k < n; ++k) {
        const float v = samples[k];
        live->samples[k] = static_cast<sample_t>(v >= 1 ? 32767 : v <= -1 ? -32768 : v == v ? std::floor(v * 32768.0f + 0.5f) : 0);
    }
    live->flac.add(live->samples.data(), static_cast<size_t>(frames));
    if (!live->stream.push(live->samples.data(), static_cast<size_t>(frames))) live_end();
}

// The end of the recording: the program in progress is given out as it
// stands (cut short: in doubt), and the run ends.
EMSCRIPTEN_KEEPALIVE void web_live_finish()
{
    if (live) live_end();
}
#endif

}  // extern "C"
