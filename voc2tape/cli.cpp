#include "voc2tape.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "decode.h"
#include "file_stream.h"
#include "takes.h"
#include "messages.h"
#include "sniff.h"
#include "output_file.h"
#include "progress.h"
#include "report_formats.h"

namespace {

enum {
    OPTION_LIST = OPTION_PROGRAM, OPTION_LABELS, OPTION_JSON, OPTION_TAKE,
    OPTION_TYPE, OPTION_RAW_RATE, OPTION_RAW_CHANNELS, OPTION_RAW_BITS, OPTION_RAW_ENCODING,
    OPTION_LITTLE_ENDIAN, OPTION_BIG_ENDIAN
};

const option_spec voc2tape_options[] = {
    {OPTION_LIST, '\0', "list", nullptr, "decode and print the report, write no tape"},
    {OPTION_LABELS, '\0', "labels", "FILE",
     "write an Audacity label track: each program, each doubtful place"},
    {OPTION_JSON, '\0', "json", nullptr, "the report as one JSON document on standard output"},
    {OPTION_TAKE, '\0', "take", "FILE",
     "another recording of the same side, fused with it (repeatable)"},
    {OPTION_TYPE, 't', "type", "raw", "the input is headerless samples, laid out as these say:"},
    {OPTION_RAW_RATE, 'r', "rate", "HZ", "  their rate (44100, 48k): needed"},
    {OPTION_RAW_CHANNELS, 'c', "channels", "N", "  their channels, interleaved (1)"},
    {OPTION_RAW_BITS, 'b', "bits", "BITS", "  the bits of a sample: 8, 16, 24, 32 (16; float 32, 64)"},
    {OPTION_RAW_ENCODING, 'e', "encoding", "KIND",
     "  signed, unsigned or float (signed; unsigned with -b 8)"},
    {OPTION_LITTLE_ENDIAN, 'L', "little-endian", nullptr, "  a sample's low byte first (so by default)"},
    {OPTION_BIG_ENDIAN, 'B', "big-endian", nullptr, "  a sample's high byte first"},
    {0, '\0', nullptr, nullptr, nullptr},
};

}  // namespace

const program_values voc2tape_values = {
    "voc2tape",
    "\nThis tools reads a VOC file and converts it to a virtual tape for the Kestrin Emulator\n",
    "USAGE: VOC2TAPE [options] vocfile[.VOC] [casfile[.CAS]]\n",
    "Reads VOC files, the sound files of libsndfile (WAV, AIFF, FLAC, Ogg and more)\n"
    "and, through FFmpeg, what phones record (MP3, AAC in .m4a/.mp4/.3gp/.aac and\n"
    "more), at any rate and with any number of channels; writes one virtual tape for\n"
    "each program found (GAME.CAS, GAME-2.CAS, ...). The name - is standard input\n"
    "(any of these) or standard output (the first program's tape). With -o DIR\n"
    "every name is a recording, its tapes written into DIR. No tape is written into\n"
    "a recording's name (.wav, .voc, ...) or over a recording, even with -f.\n",
    ".VOC",
    ".CAS",
    voc2tape_options,
    "Exit status:\n"
    "  0  every program is written, and no bit was in doubt\n"
    "  1  a wrong command line, a file that can't be read or written, an existing\n"
    "     file kept, an input that is not a recording or is cut short, no tape header\n"
    "  2  a tape was written, but parts of it may be wrong or missing (the warnings\n"
    "     on standard error say where)\n",
};

namespace {

// The largest take that is taken from a pipe: it is held in a temporary
// file, since a take is read twice.
const long long PIPE_SOUND_LIMIT = 4LL << 30;
// The choices of the channels and the speed look at the first 20 seconds.
const double CHOICE_SECONDS = 20;

// A program's tape file, written through the output rules (a temporary
// renamed when complete, the question).
class file_output : public tape_output {
public:
    explicit file_output(output_run &run, live_progress *progress = nullptr) : run_(run), progress_(progress) {}
    // Readies `name`; false when it is not to be written (the report says why).
    bool open(const std::string &name, report &r)
    {
        return output_open(run_, name, file_, r) == OUTPUT_READY;
    }
    int write(const unsigned char *bytes, size_t n) override
    {
        if (!error_ && std::fwrite(bytes, 1, n, file_.stream) != n) error_ = errno ? errno : EIO;
        if (progress_) progress_->bytes(static_cast<long long>(n));
        return error_;
    }
    // The tape is complete, also when the recording ended early: what was
    // decoded is kept. A failed write keeps the old file instead. The run
    // tells the failure.
    int finish() override
    {
        if (error_) {
            output_discard(file_);
            return error_;
        }
        report told_by_the_run;
        return output_close(run_, file_, told_by_the_run);
    }

private:
    output_run &run_;
    live_progress *progress_;
    output_file file_;
    int error_ = 0;
};

// What the command line asked of the run, beyond the files.
struct run_options {
    bool quiet = false, list = false, json = false;
    std::string labels;  // the label track's name ("-": standard output), or empty
    bool raw = false;    // the inputs are headerless samples (-t raw), laid out as `layout` says
    raw_layout layout;
};

// As many channels as the sound source takes.
const int RAW_MAX_CHANNELS = 16;

// A rate as sox takes it: hertz, or kilohertz with a k (44.1k); a whole
// number of hertz from 1000 to 768000, or -1.
long raw_rate(const std::string &text)
{
    if (text.empty() || text.size() > 12) return -1;
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    double hz = value;
    if (end == text.c_str() || !(text[0] >= '0' && text[0] <= '9')) return -1;
    if (*end == 'k' || *end == 'K') {
        hz *= 1000;
        ++end;
    }
    if (*end != '\0' || !(hz >= 1000 && hz <= 768000) || hz != std::floor(hz)) return -1;
    return static_cast<long>(hz);
}

// Reads -t and the layout of a raw input into `options`; false (status 1
// in the report) when one of them is wrong or missing.
bool read_raw_options(const command_line &cl, run_options &options, report &r)
{
    static const struct {
        int id;
        const char *shown;
    } layout_options[] = {{OPTION_RAW_RATE, "-r"}, {OPTION_RAW_CHANNELS, "-c"}, {OPTION_RAW_BITS, "-b"},
                          {OPTION_RAW_ENCODING, "-e"}, {OPTION_LITTLE_ENDIAN, "-L"}, {OPTION_BIG_ENDIAN, "-B"}};
    if (const std::string *type = option_value(cl, OPTION_TYPE)) {
        if (*type != "raw") {
            fail(r, 1, MSG_RAW_TYPE, type->c_str());
            return false;
        }
        options.raw = true;
    }
    if (!options.raw) {
        for (const auto &o : layout_options)
            if (option_given(cl, o.id)) {
                fail(r, 1, MSG_RAW_ONLY, o.shown);
                return false;
            }
        return true;
    }
    raw_layout &l = options.layout;
    const std::string *rate = option_value(cl, OPTION_RAW_RATE);
    if (!rate) {
        fail(r, 1, MSG_RAW_NO_RATE);
        return false;
    }
    l.rate = static_cast<int>(raw_rate(*rate));
    if (l.rate < 0) {
        fail(r, 1, MSG_RAW_BAD_RATE, rate->c_str());
        return false;
    }
    if (const std::string *channels = option_value(cl, OPTION_RAW_CHANNELS)) {
        l.channels = static_cast<int>(whole_number(*channels, 1, RAW_MAX_CHANNELS));
        if (l.channels < 0) {
            fail(r, 1, MSG_RAW_BAD_CHANNELS, channels->c_str(), RAW_MAX_CHANNELS);
            return false;
        }
    }
    if (const std::string *bits = option_value(cl, OPTION_RAW_BITS)) {
        l.bits = static_cast<int>(whole_number(*bits, 8, 64));
        if (l.bits != 8 && l.bits != 16 && l.bits != 24 && l.bits != 32 && l.bits != 64) {
            fail(r, 1, MSG_RAW_BAD_BITS, bits->c_str());
            return false;
        }
    }
    const std::string *encoding = option_value(cl, OPTION_RAW_ENCODING);
    if (!encoding) {
        l.encoding = l.bits == 8 ? RAW_UNSIGNED : RAW_SIGNED;
    } else if (*encoding == "signed" || *encoding == "signed-integer") {
        l.encoding = RAW_SIGNED;
    } else if (*encoding == "unsigned" || *encoding == "unsigned-integer") {
        l.encoding = RAW_UNSIGNED;
    } else if (*encoding == "float" || *encoding == "floating-point") {
        l.encoding = RAW_FLOAT;
        if (!option_given(cl, OPTION_RAW_BITS)) l.bits = 32;
    } else {
        fail(r, 1, MSG_RAW_BAD_ENCODING, encoding->c_str());
        return false;
    }
    if (const char *problem = raw_layout_problem(l)) {
        fail(r, 1, MSG_RAW_CANT, encoding ? encoding->c_str() : "signed", l.bits, problem);
        return false;
    }
    if (option_given(cl, OPTION_LITTLE_ENDIAN) && option_given(cl, OPTION_BIG_ENDIAN)) {
        fail(r, 1, MSG_RAW_TWO_ORDERS);
        return false;
    }
    l.big_endian = option_given(cl, OPTION_BIG_ENDIAN);
    return true;
}

// The text of the message lines that `r` gained after `from`, without
// "Error: " and the line's end: why a file was not written.
std::string said_since(const report &r, size_t from)
{
    std::string text = r.err.substr(std::min(from, r.err.size()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '!')) text.pop_back();
    if (text.compare(0, 7, "Error: ") == 0) text.erase(0, 7);
    const size_t newline = text.find('\n');
    return newline == std::string::npos ? text : text.substr(0, newline);
}

// The run of many recordings (-o DIR) and what outlives each: the names
// claimed, and each recording's JSON object.
struct batch_state {
    bool many = false;
    batch_claims claims;
    std::vector<std::string> json;
};

// The command line's listener. Progress and report lines go to `out` as
// they come (nowhere with -q or --json; to standard error where standard
// output carries a file), flushed after each program, the header's
// complaints to standard error; the doubtful places, and every other error,
// to the report that main prints at the end of the recording. Each
// program's tape goes to its file, asked about as it is found; with --list
// to none.
class command_line_listener : public decode_listener {
public:
    command_line_listener(frame_files &files, output_run &run, const run_options &options,
                          FILE *out, batch_state &batch, report &r, live_progress &progress)
        : files_(files), run_(run), options_(options), out_(out), batch_(batch), r_(r), progress_(progress)
    {
    }

    void message(message_kind kind, const std::string &text) override
    {
        progress_.erase();
        if (kind == MESSAGE_WARNING) {
            const std::string line = name_lines(text, files_.path);
            std::fputs(line.c_str(), stderr);
            warnings_.push_back(line.substr(0, line.find('\n')));
        } else if (out_) {
            // (Each line as it happens, in a log or a pipe too: a side read
            // as it plays is watched through them.)
            std::fputs(text.c_str(), out_);
            std::fflush(out_);
        }
    }

    program_target program_found(int number, long long, double) override
    {
        program_target target;
        const bool to_stdout = files_.destpath == "-";
        target.name = to_stdout ? (number == 1 ? "standard output" : "")
                                : program_name(files_.destpath, number);
        if (batch_.many) target.name = batch_claim(batch_.claims, target.name, files_.path, r_);
        progress_.program(number, target.name.empty() ? "not written" : target.name);
        why_not_.emplace_back();
        if (options_.list) {
            why_not_.back() = "listed only (--list)";
            return target;
        }
        if (to_stdout && number > 1) {
            // Standard output takes one tape.
            const size_t before = r_.err.size();
            fail(r_, 1, MSG_ONE_TAPE_ON_STDOUT, number);
            why_not_.back() = said_since(r_, before);
            target.name = "program " + std::to_string(number);
            return target;
        }
        const size_t before = r_.err.size();
        // A file that holds a recording is never replaced by a tape.
        int first = -1;
        if (const char *kind = to_stdout ? nullptr : file_recording_signature(target.name, first)) {
            fail(r_, 1, MSG_HOLDS_RECORDING, target.name.c_str(), kind);
            why_not_.back() = said_since(r_, before);
            return target;
        }
        current_ = std::make_unique<file_output>(run_, &progress_);
        if (current_->open(to_stdout ? "-" : target.name, r_))
            target.output = current_.get();
        else
            why_not_.back() = said_since(r_, before);
        return target;
    }

    void program_done(const program_summary &p) override
    {
        progress_.program(0, "");
        progress_.erase();
        program_record rec;
        rec.p = p;
        if (static_cast<size_t>(p.number) <= why_not_.size()) rec.not_written = why_not_[static_cast<size_t>(p.number) - 1];
        if (p.output_error) {
            rec.p.written = false;
            rec.not_written = formatted("can't write %s: %s", p.name.c_str(), platform_reason(p.output_error));
        }
        programs_.push_back(rec);
        if (p.complete) report_doubtful_places(r_, p);
        // The lines of each program reach a log file as it ends.
        if (out_) std::fflush(out_);
    }

    void signal_without_header(long long at, double rate) override
    {
        without_header_.push_back(rate > 0 ? at / rate : 0);
    }

    const std::vector<program_record> &programs() const { return programs_; }
    const std::vector<double> &without_header() const { return without_header_; }
    // The warnings that went to standard error as they came.
    const std::vector<std::string> &warnings() const { return warnings_; }
    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        for (const program_record &p : programs_) n.push_back(p.p.name);
        return n;
    }

private:
    frame_files &files_;
    output_run &run_;
    const run_options &options_;
    FILE *out_;
    batch_state &batch_;
    report &r_;
    live_progress &progress_;
    std::unique_ptr<file_output> current_;
    std::vector<std::string> why_not_;  // of each program found, in order
    std::vector<program_record> programs_;
    std::vector<double> without_header_;
    std::vector<std::string> warnings_;
};

// The stream that the recording is read from: a regular file as it is, a
// pipe or a device as it comes (the source reads it without seeking) and
// stopped by Ctrl-C where `stoppable`. Where the stream must be `seekable`
// (each take is read twice), and for an MP4 file, a pipe is held in an
// anonymous temporary file first. False, with the message in the report,
// when that cannot be done.
bool recording_stream(frame_files &files, std::unique_ptr<byte_stream> &stream, FILE *&held,
                      report &r, bool seekable = false, bool stoppable = false)
{
    std::vector<unsigned char> buffer;
    if (files.input_size >= 0) {
        stream = std::make_unique<file_stream>(files.input, files.input_size, stoppable);
        return true;
    }
    if (!seekable) {
        // An MP4 file (.m4a, .mp4, .3gp, .mov: "ftyp" at byte 4) keeps the
        // index of its sound at its end, where FFmpeg must seek: it is held
        // in a temporary file too. Every other kind is read as it comes.
        auto live = std::make_unique<file_stream>(files.input, files.input_size, stoppable);
        int err = 0;
        const std::vector<unsigned char> &first = live->head(12, err);
        if (option_given(files.command, OPTION_TYPE) || first.size() < 8 ||
            std::memcmp(first.data() + 4, "ftyp", 4) != 0) {
            stream = std::move(live);
            return true;
        }
        buffer = first;
    }
    int err = 0;
    held = platform_anonymous_file(err);
    long long size = 0;
    bool first_piece = !buffer.empty();
    while (held && !err) {
        if (!first_piece) {
            buffer.resize(65536);
            buffer.resize(std::fread(buffer.data(), 1, 65536, files.input));
        }
        first_piece = false;
        if (buffer.empty()) {
            // Ctrl-C while the file is held: what came before is read.
            if (stoppable && platform_stop_signal()) break;
            if (std::ferror(files.input)) {
                fail_file(r, "read", files.path, errno ? errno : EIO);
                return false;
            }
            break;
        }
        size += static_cast<long long>(buffer.size());
        if (size > PIPE_SOUND_LIMIT) {
            fail(r, 1, MSG_PIPE_TOO_LARGE, files.path.c_str(), PIPE_SOUND_LIMIT >> 20);
            return false;
        }
        if (std::fwrite(buffer.data(), 1, buffer.size(), held) != buffer.size())
            err = errno ? errno : EIO;
    }
    if (!err && held && (std::fflush(held) != 0 || !platform_seek(held, 0))) err = errno ? errno : EIO;
    if (!held || err) {
        fail(r, 1, MSG_PIPE_NOT_HELD, files.path.c_str(), platform_reason(err));
        return false;
    }
    stream = std::make_unique<file_stream>(held, size);
    return true;
}

// The listener of the takes' decodings: their progress as it goes (the
// warnings, which name their take, to standard error).
class take_listener : public decode_listener {
public:
    take_listener(FILE *out, const std::string &name) : out_(out), name_(name) {}
    void message(message_kind kind, const std::string &text) override
    {
        if (kind == MESSAGE_WARNING)
            std::fputs(name_lines(text, name_).c_str(), stderr);
        else if (kind == MESSAGE_PROGRESS && out_)
            std::fputs(text.c_str(), out_);
    }
    program_target program_found(int, long long, double) override { return program_target(); }
    void program_done(const program_summary &) override {}

private:
    FILE *out_;
    std::string name_;
};

// The name of a take in the report: the file's last part.
std::string take_name(const std::string &path)
{
    const size_t slash = path.find_last_of(platform_separator() == '\\' ? "/\\" : "/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Decodes each recording of the side into `run` (the main one first); false
// after an error that stops the run.
bool decode_takes(frame_files &files, std::vector<frame_files> &recordings, sound_libraries *libs,
                  sound_source &source, decode_workspace &ws, const run_options &options, FILE *out, takes_run &run,
                  recording_record &rec, report &r)
{
    for (size_t t = 0; t < recordings.size(); ++t) {
        frame_files &f = t == 0 ? files : recordings[t];
        rec.takes.push_back(f.path);
        if (out) std::fprintf(out, MSG_TAKE, static_cast<int>(t + 1), f.path.c_str());
        std::unique_ptr<byte_stream> stream;
        FILE *held = nullptr;
        // Each take is read twice: a pipe is held in a file first.
        auto open = [&](sound_source &src, report &rr) {
            source_reset(src);
            if (options.raw) src.raw_input = &options.layout;
            if (!stream) {
                if (!recording_stream(f, stream, held, rr, true)) return false;
            } else if (!stream->seek(0)) {
                fail_file(rr, "read", f.path, errno ? errno : ESPIPE);
                return false;
            }
            return source_open(src, *stream, f.path, libs, rr);
        };
        take_listener listener(out, f.path);
        const size_t before = run.takes.size();
        report told = add_take(run, take_name(f.path), source, ws, listener, open);
        told.err = name_lines(told.err, f.path);
        report_merge(r, told);
        report_take(r, run, before);
        if (run.takes.size() > before && run.takes.back().signal_without_header)
            rec.without_header.push_back(run.takes.back().alone_lost_rate > 0
                                             ? run.takes.back().alone_lost_at / run.takes.back().alone_lost_rate
                                             : 0);
        if (held) std::fclose(held);
        if (t > 0) close_input(f);
    }
    close_input(files);
    return r.status != 1 || !run.takes.empty();
}

// Writes a program of the side (its name and `written` set); the reason why
// not goes into `entry`.
int write_side_program(output_run &run, const run_options &options, bool to_stdout, const side_program &sp,
                       program_record &entry, report &r)
{
    program_summary &sum = entry.p;
    const int number = sum.number;
    int error = 0;
    if (options.list) {
        entry.not_written = "listed only (--list)";
        return 0;
    }
    const size_t before = r.err.size();
    int first = -1;
    const char *kind = to_stdout ? nullptr : file_recording_signature(sum.name, first);
    if (to_stdout && number > 1) {
        fail(r, 1, MSG_ONE_TAPE_ON_STDOUT, number);
    } else if (kind) {
        fail(r, 1, MSG_HOLDS_RECORDING, sum.name.c_str(), kind);
    } else {
        file_output output(run);
        if (output.open(to_stdout ? "-" : sum.name, r)) {
            sum.written = true;
            error = output.write(sp.bytes.data(), sp.bytes.size());
            const int finished = output.finish();
            if (!error) error = finished;
            if (error) fail_file(r, "write", sum.name, error);
        }
    }
    if (!sum.written || error) {
        entry.not_written = said_since(r, before);
        sum.written = false;
    }
    return error;
}

// The takes of a side fused: each recording decoded (the main one first),
// then each program's tape from its takes, written as a single recording's
// programs are.
void run_takes(frame_files &files, sound_libraries *libs, sound_source &source, decode_workspace &ws,
               const run_options &options, output_run &run, FILE *out, recording_record &rec, report &r)
{
    const std::vector<std::string> take_paths = option_values(files.command, OPTION_TAKE);
    std::vector<frame_files> recordings(1);
    recordings[0].path = files.path;
    std::vector<file_id> ids{files.input_id};
    auto close_takes = [&] {
        for (size_t t = 1; t < recordings.size(); ++t) close_input(recordings[t]);
    };
    for (size_t t = 0; t < take_paths.size(); ++t) {
        frame_files f;
        f.command = files.command;
        const bool stdin_twice =
            take_paths[t] == "-" && (files.input_is_stdin ||
                                     std::any_of(take_paths.begin(), take_paths.begin() + static_cast<long>(t),
                                                 [](const std::string &p) { return p == "-"; }));
        file_names names;
        names.path = take_paths[t];
        if (stdin_twice) fail(r, 1, MSG_TAKE_STDIN_TWICE);
        if (stdin_twice || !open_input(names, f, r)) {
            close_takes();
            close_input(files);
            return;
        }
        // The same recording given twice adds nothing to itself.
        const auto same = std::find(ids.begin(), ids.end(), f.input_id);
        if (same != ids.end() && f.input_id.known) {
            const size_t k = static_cast<size_t>(same - ids.begin());
            report_err(r, MSG_TAKE_TWICE, f.path.c_str(),
                       (k == 0 ? "the recording" : "the take " + recordings[k].path).c_str());
            close_input(f);
            continue;
        }
        ids.push_back(f.input_id);
        run.more_inputs.push_back(f.input_id);
        recordings.push_back(f);
    }
    // A first tape that could never be written is refused before decoding
    // (a take is no output either).
    if (!options.list && (!output_allowed(run, files.destpath, r) || !output_folder_ready(files.destpath, r))) {
        close_takes();
        close_input(files);
        return;
    }
    takes_run takes;
    takes.libs = libs;
    if (!decode_takes(files, recordings, libs, source, ws, options, out, takes, rec, r)) return;
    const side fused = fuse_side(takes);
    report_side_notes(r, fused, takes);
    const bool to_stdout = files.destpath == "-";
    for (const side_program &sp : fused.programs) {
        program_record entry;
        program_summary &sum = entry.p;
        sum = sp.summary;
        const int number = sum.number;
        sum.name = to_stdout ? (number == 1 ? "standard output" : "program " + std::to_string(number))
                             : program_name(files.destpath, number);
        sum.written = false;
        const int error = write_side_program(run, options, to_stdout, sp, entry, r);
        sum.complete = error == 0;
        sum.output_error = error;
        if (out) {
            for (const std::string &line : program_report_lines(sum)) std::fputs(line.c_str(), out);
            std::fputs(takes_line(sp, takes).c_str(), out);
            std::fflush(out);
        }
        report_disagreeing(r, sum.name, sp, takes);
        report_doubtful_places(r, sum);
        rec.programs.push_back(entry);
    }
    record_takes(rec, fused, takes);
    if (fused.programs.empty()) {
        fail(r, 1, "%s", name_lines(MSG_NO_HEADER, files.path).c_str());
        return;
    }
    if (fused.in_doubt) fail(r, 2, "%s", name_lines(MSG_MAY_BE_WRONG, files.path).c_str());
}

// Writes the label track; what became of it goes into `rec`.
void write_labels(output_run &run, const std::string &name, recording_record &rec, report &r)
{
    const size_t before = r.err.size();
    rec.labels = name == "-" ? "standard output" : name;
    rec.labels_written = false;
    output_file out;
    if (output_open(run, name, out, r) == OUTPUT_READY) {
        const std::string text = report_labels(rec.programs);
        int err = 0;
        if (std::fwrite(text.data(), 1, text.size(), out.stream) != text.size()) err = errno ? errno : EIO;
        if (err) {
            output_discard(out);
            fail_file(r, "write", out.name, err);
        } else {
            rec.labels_written = output_close(run, out, r) == 0;
        }
    }
    if (!rec.labels_written) rec.labels_not_written = said_since(r, before);
}

// One recording after the frame opened it.
void run_recording(frame_files &files, sound_libraries *libs, sound_source &source, decode_workspace &ws,
                   const run_options &options, batch_state &batch, recording_record &rec, report &r)
{
    // A name of standard output (/dev/stdout) is written as standard output
    // is, straight: a file renamed over it would leave standard output
    // unlinked. Standard output carries at most one thing, and no message then.
    if (!options.list && files.destpath != "-" && output_is_standard(files.destpath)) files.destpath = "-";
    const bool tape_on_stdout = !options.list && files.destpath == "-";
    const bool labels_on_stdout = options.labels == "-";
    if (options.json + tape_on_stdout + labels_on_stdout > 1) {
        fail(r, 1, MSG_STDOUT_TWICE);
        close_input(files);
        return;
    }
    FILE *out = options.quiet || options.json ? nullptr
                : tape_on_stdout || labels_on_stdout ? stderr
                                                     : stdout;
    if (out && batch.many) std::fprintf(out, "%s:\n", files.path.c_str());
    // No tape goes into a recording's name, and none over a recording.
    if (!options.list && files.destpath != "-") {
        const std::string ext = recording_extension(files.destpath);
        if (!ext.empty()) {
            fail(r, 1, MSG_TAPE_INTO_SOUND_NAME, files.destpath.c_str(), ext.c_str(), files.destpath.c_str());
            close_input(files);
            return;
        }
    }

    answers typed;
    output_run run;
    output_run_start(run, typed, files);
    if (option_given(files.command, OPTION_TAKE)) {
        source_reset(source);
        run_takes(files, libs, source, ws, options, run, out, rec, r);
        if (!options.labels.empty() && !rec.programs.empty()) write_labels(run, options.labels, rec, r);
        return;
    }
    // A first tape that could never be written is refused before decoding.
    if ((!options.list && (!output_allowed(run, files.destpath, r) || !output_folder_ready(files.destpath, r))) ||
        (!options.labels.empty() && (!output_allowed(run, options.labels, r) || !output_folder_ready(options.labels, r)))) {
        close_input(files);
        return;
    }

    source_reset(source);
    if (options.raw) source.raw_input = &options.layout;
    std::unique_ptr<byte_stream> stream;
    FILE *held = nullptr;
    // A pipe, a FIFO or a device is decoded as it comes, with a progress
    // line on a terminal.
    const bool live = files.input_size < 0;
    live_progress progress(live && !options.quiet && platform_terminal(stderr) ? stderr : nullptr);
    auto heard = [&progress](const sample_t *frames, size_t n, const sound_format &format) {
        progress.heard(frames, n, format);
    };
    // Ctrl-C while the recording is read ends it there, as its end would.
    platform_soft_stop(true);
    if (recording_stream(files, stream, held, r, false, true) &&
        (live ? source_open_live(source, *stream, files.path, libs, r, heard)
              : source_open(source, *stream, files.path, libs, r))) {
        command_line_listener listener(files, run, options, out, batch, r, progress);
        report told = decode_recording(source, ws, listener);
        progress.erase();
        told.err = name_lines(told.err, files.path, listener.names());
        // What the choices could not have from a stream.
        if (out && source.live && source.live->refused())
            std::fprintf(out, MSG_LIVE_NOT_AGAIN, LIVE_KEPT_SECONDS);
        else if (out && platform_stop_signal() && progress.seconds() < CHOICE_SECONDS && !listener.programs().empty())
            std::fprintf(out, MSG_LIVE_SHORT, progress.seconds());
        report_merge(r, told);
        if (const int sig = platform_stop_signal())
            fail(r, 2, MSG_STOPPED, files.path.c_str(), sig == SIGINT ? "SIGINT" : "SIGTERM",
                 clock_time(std::llround(progress.seconds() * 1000), 1000).c_str());
        rec.programs = listener.programs();
        rec.without_header = listener.without_header();
        rec.warnings = listener.warnings();
    }
    platform_soft_stop(false);
    source_close(source);
    if (held) std::fclose(held);
    close_input(files);

    // A label track when there is something to put in it.
    if (!options.labels.empty() && !rec.programs.empty()) write_labels(run, options.labels, rec, r);
}

}  // namespace

int voc2tape_main(int argc, char **argv, sound_libraries *libs)
{
    command_line cl;
    report total;
    if (!frame_begin(argc, argv, voc2tape_values, cl, total)) return finish(total);
    run_options options;
    options.quiet = cl.quiet;
    options.list = option_given(cl, OPTION_LIST);
    options.json = option_given(cl, OPTION_JSON);
    if (const std::string *labels = option_value(cl, OPTION_LABELS))
        // A name of standard output (/dev/stdout) is standard output.
        options.labels = output_is_standard(*labels) ? "-" : *labels;
    if (!read_raw_options(cl, options, total)) return finish(total);
    batch_state batch;
    batch.many = !cl.output_dir.empty();
    if (options.json && !batch.many) {
        // The JSON document and a tape or the labels on standard output:
        // refused before anything is read (and no document then).
        const file_names names = build_names(cl.names[0].c_str(), cl.names.size() > 1 ? cl.names[1].c_str() : nullptr,
                                             voc2tape_values);
        if ((!options.list && output_is_standard(names.destpath)) || options.labels == "-") {
            fail(total, 1, MSG_STDOUT_TWICE);
            return finish(total);
        }
    }
    if (batch.many) {
        // One label track, and one side's takes, are of one recording.
        for (const char *single : {"--labels", "--take"})
            if (option_given(cl, single[2] == 'l' ? OPTION_LABELS : OPTION_TAKE)) {
                fail(total, 1, MSG_OUTPUT_DIR_ONLY, single);
                return finish(total);
            }
    }
    auto source = std::make_unique<sound_source>();
    auto ws = std::make_unique<decode_workspace>();
    for (size_t k = 0; k < input_count(cl) && !platform_stop_signal(); ++k) {
        frame_files files;
        report r;
        recording_record rec;
        if (frame_open(cl, k, voc2tape_values, files, r))
            run_recording(files, libs, *source, *ws, options, batch, rec, r);
        rec.input = files.path;
        rec.status = r.status;
        record_lines(r.err, rec);
        if (options.json) batch.json.push_back(report_json_recording(rec));
        // Each recording's lines as it ends.
        report_flush(r);
        if (r.status) fail(total, r.status, "%s", "");
    }
    if (options.json) report_out(total, "%s", report_json(total.status, batch.json).c_str());
    return finish(total);
}
