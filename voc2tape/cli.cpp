#include "voc2tape.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "decode.h"
#include "file_stream.h"
#include "takes.h"
#include "messages.h"
#include "sniff.h"
#include "output_file.h"
#include "report_formats.h"

namespace {

enum { OPTION_LIST = OPTION_PROGRAM, OPTION_LABELS, OPTION_JSON, OPTION_TAKE };

const option_spec voc2tape_options[] = {
    {OPTION_LIST, '\0', "list", nullptr, "decode and print the report, write no tape"},
    {OPTION_LABELS, '\0', "labels", "FILE",
     "write an Audacity label track: each program, each doubtful place"},
    {OPTION_JSON, '\0', "json", nullptr, "the report as one JSON document on standard output"},
    {OPTION_TAKE, '\0', "take", "FILE",
     "another recording of the same side, fused with it (repeatable)"},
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
    "(any of these) or standard output (the first program's tape).\n",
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

// The largest sound file other than VOC that is taken from a pipe: it is
// held in a temporary file, since libsndfile seeks in it.
const long long PIPE_SOUND_LIMIT = 4LL << 30;

// A program's tape file, written through the output rules (a temporary
// renamed when complete, the question).
class file_output : public tape_output {
public:
    explicit file_output(output_run &run) : run_(run) {}
    // Readies `name`; false when it is not to be written (the report says why).
    bool open(const std::string &name, report &r)
    {
        return output_open(run_, name, file_, r) == OUTPUT_READY;
    }
    int write(const unsigned char *bytes, size_t n) override
    {
        if (!error_ && std::fwrite(bytes, 1, n, file_.stream) != n) error_ = errno ? errno : EIO;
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
    output_file file_;
    int error_ = 0;
};

// What the command line asked of the run, beyond the files.
struct run_options {
    bool quiet = false, list = false, json = false;
    const std::string *labels = nullptr;  // the label track's name, or none
};

// The command line's listener. Progress and report lines go to `out` as
// they come (nowhere with -q or --json; to standard error where standard
// output carries a file), the header's complaints to standard error; the
// doubtful places, and every other error, to the report that main prints
// at the end. Each program's tape goes to its file, asked about as it is
// found; with --list to none.
class command_line_listener : public decode_listener {
public:
    command_line_listener(frame_files &files, output_run &run, const run_options &options,
                          FILE *out, report &r)
        : files_(files), run_(run), options_(options), out_(out), r_(r)
    {
    }

    void message(message_kind kind, const std::string &text) override
    {
        if (kind == MESSAGE_WARNING)
            std::fputs(text.c_str(), stderr);
        else if (out_)
            std::fputs(text.c_str(), out_);
    }

    program_target program_found(int number, long long, double) override
    {
        program_target target;
        const bool to_stdout = files_.destpath == "-";
        target.name = to_stdout ? (number == 1 ? "standard output" : "")
                                : program_name(files_.destpath, number);
        if (options_.list) return target;
        if (to_stdout && number > 1) {
            // Standard output takes one tape.
            fail(r_, 1, MSG_ONE_TAPE_ON_STDOUT, number);
            target.name = "program " + std::to_string(number);
            return target;
        }
        current_ = std::make_unique<file_output>(run_);
        if (current_->open(to_stdout ? "-" : target.name, r_)) target.output = current_.get();
        return target;
    }

    void program_done(const program_summary &p) override
    {
        programs_.push_back(p);
        if (p.complete) report_doubtful_places(r_, p);
    }

    const std::vector<program_summary> &programs() const { return programs_; }

private:
    frame_files &files_;
    output_run &run_;
    const run_options &options_;
    FILE *out_;
    report &r_;
    std::unique_ptr<file_output> current_;
    std::vector<program_summary> programs_;
};

// The recording from a pipe (standard input, a FIFO): a VOC file is read
// as it comes, after the bytes that were looked at to tell it.
class pipe_stream : public byte_stream {
public:
    pipe_stream(FILE *pipe, std::vector<unsigned char> head) : pipe_(pipe), head_(std::move(head)) {}
    size_t read(void *to, size_t n, int &error) override
    {
        size_t done = 0;
        if (at_ < head_.size()) {
            done = std::min(n, head_.size() - at_);
            std::memcpy(to, head_.data() + at_, done);
            at_ += done;
        }
        if (done < n) {
            file_stream rest(pipe_, -1);
            done += rest.read(static_cast<unsigned char *>(to) + done, n - done, error);
        }
        return done;
    }
    bool seek(long long) override { return false; }
    long long size() const override { return -1; }

private:
    FILE *pipe_;
    std::vector<unsigned char> head_;
    size_t at_ = 0;
};

// The stream that the recording is read from. A regular file as it is; from
// a pipe, a VOC file as it comes, and any other sound file (any file when it
// must be `seekable`) held in an anonymous temporary file first (libsndfile
// seeks in it). False, with the
// message in the report, when that cannot be done.
bool recording_stream(frame_files &files, std::unique_ptr<byte_stream> &stream, FILE *&held,
                      report &r, bool seekable = false)
{
    if (files.input_size >= 0) {
        stream = std::make_unique<file_stream>(files.input, files.input_size);
        return true;
    }
    std::vector<unsigned char> head(65536);
    head.resize(std::fread(head.data(), 1, head.size(), files.input));
    if (!seekable && (head.size() < VOC_SIGNATURE_LENGTH || starts_as_voc(head.data(), head.size()))) {
        stream = std::make_unique<pipe_stream>(files.input, std::move(head));
        return true;
    }
    int err = 0;
    held = platform_anonymous_file(err);
    long long size = 0;
    std::vector<unsigned char> buffer = std::move(head);
    for (bool first = true; held && !err; first = false) {
        if (!first) buffer.resize(std::fread(buffer.data(), 1, 65536, files.input));
        if (buffer.empty()) {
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
        buffer.resize(65536);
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
    explicit take_listener(FILE *out) : out_(out) {}
    void message(message_kind kind, const std::string &text) override
    {
        if (kind == MESSAGE_WARNING)
            std::fputs(text.c_str(), stderr);
        else if (kind == MESSAGE_PROGRESS && out_)
            std::fputs(text.c_str(), out_);
    }
    program_target program_found(int, long long, double) override { return program_target(); }
    void program_done(const program_summary &) override {}

private:
    FILE *out_;
};

// The name of a take in the report: the file's last part.
std::string take_name(const std::string &path)
{
    const size_t slash = path.find_last_of(platform_separator() == '\\' ? "/\\" : "/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The takes named in the report line of a program of the side.
std::string takes_line(const side_program &sp, const takes_run &run)
{
    std::string parts;
    for (const fused_part &part : sp.parts) {
        if (!parts.empty()) parts += ", ";
        parts += formatted("%s (margin %.1f dB%s)", run.takes[static_cast<size_t>(part.take)].name.c_str(),
                           part.margin_db, part.polarity < 0 ? ", inverted" : "");
    }
    if (sp.alone_from >= 0 && sp.parts.size() > 1)
        return formatted(MSG_TAKES_ALONE, parts.c_str(), run.takes[static_cast<size_t>(sp.alone_from)].name.c_str());
    return formatted(MSG_TAKES, parts.c_str(), sp.summary.margin_db);
}

// Decodes each recording of the side into `run` (the main one first); false
// after an error that stops the run.
bool decode_takes(frame_files &files, std::vector<frame_files> &recordings, sound_libraries *libs,
                  sound_source &source, decode_workspace &ws, FILE *out, takes_run &run, report &r)
{
    take_listener listener(out);
    for (size_t t = 0; t < recordings.size(); ++t) {
        frame_files &f = t == 0 ? files : recordings[t];
        if (out) std::fprintf(out, MSG_TAKE, static_cast<int>(t + 1), f.path.c_str());
        std::unique_ptr<byte_stream> stream;
        FILE *held = nullptr;
        // Each take is read twice: a pipe is held in a file first.
        auto open = [&](sound_source &src, report &rr) {
            source_reset(src);
            if (!stream) {
                if (!recording_stream(f, stream, held, rr, true)) return false;
            } else if (!stream->seek(0)) {
                fail_file(rr, "read", f.path, errno ? errno : ESPIPE);
                return false;
            }
            return source_open(src, *stream, f.path, libs, rr);
        };
        report_merge(r, add_take(run, take_name(f.path), source, ws, listener, open));
        if (held) std::fclose(held);
        if (t > 0) close_input(f);
    }
    close_input(files);
    return r.status != 1 || !run.takes.empty();
}

// The takes of a side fused: each recording decoded (the main one first),
// then each program's tape from its takes, written as a single recording's
// programs are.
void run_takes(frame_files &files, sound_libraries *libs, sound_source &source, decode_workspace &ws,
               const run_options &options, output_run &run, FILE *out,
               std::vector<program_summary> &programs, report &r)
{
    const std::vector<std::string> take_paths = option_values(files.command, OPTION_TAKE);
    std::vector<frame_files> recordings(1 + take_paths.size());
    std::vector<bool> opened(recordings.size(), false);
    recordings[0].path = files.path;
    for (size_t t = 0; t < take_paths.size(); ++t) {
        frame_files &f = recordings[t + 1];
        f.command = files.command;
        const bool stdin_twice =
            take_paths[t] == "-" && (files.input_is_stdin ||
                                     std::any_of(take_paths.begin(), take_paths.begin() + static_cast<long>(t),
                                                 [](const std::string &p) { return p == "-"; }));
        file_names names;
        names.path = take_paths[t];
        if (stdin_twice) fail(r, 1, MSG_TAKE_STDIN_TWICE);
        if (stdin_twice || !open_input(names, f, r)) {
            for (size_t u = 1; u <= t; ++u)
                if (opened[u]) close_input(recordings[u]);
            close_input(files);
            return;
        }
        opened[t + 1] = true;
        run.more_inputs.push_back(f.input_id);
    }
    // A first tape that could never be written is refused before decoding
    // (a take is no output either).
    if (!options.list && !output_allowed(run, files.destpath, r)) {
        for (size_t t = 1; t < recordings.size(); ++t)
            if (opened[t]) close_input(recordings[t]);
        close_input(files);
        return;
    }
    takes_run takes;
    if (!decode_takes(files, recordings, libs, source, ws, out, takes, r)) return;
    const side fused = fuse_side(takes, r);
    const bool to_stdout = files.destpath == "-";
    for (const side_program &sp : fused.programs) {
        program_summary sum = sp.summary;
        const int number = sum.number;
        sum.name = to_stdout ? (number == 1 ? "standard output" : "program " + std::to_string(number))
                             : program_name(files.destpath, number);
        int error = 0;
        if (!options.list) {
            if (to_stdout && number > 1) {
                fail(r, 1, MSG_ONE_TAPE_ON_STDOUT, number);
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
        }
        sum.complete = error == 0;
        sum.output_error = error;
        if (out) {
            for (const std::string &line : program_report_lines(sum)) std::fputs(line.c_str(), out);
            std::fputs(takes_line(sp, takes).c_str(), out);
        }
        for (const fused_part &part : sp.parts)
            if (part.disagreeing > 0 && sp.alone_from < 0)
                report_err(r, MSG_TAKE_DISAGREES, sum.name.c_str(), takes.takes[static_cast<size_t>(part.take)].name.c_str(),
                           part.disagreeing);
        report_doubtful_places(r, sum);
        programs.push_back(sum);
    }
    if (fused.programs.empty()) {
        fail(r, 1, MSG_NO_HEADER);
        return;
    }
    if (fused.in_doubt) fail(r, 2, MSG_MAY_BE_WRONG);
}

// Writes the label track; false after a failure (the report says it).
void write_labels(output_run &run, const std::string &name, const std::vector<program_summary> &p,
                  report &r)
{
    output_file out;
    if (output_open(run, name, out, r) != OUTPUT_READY) return;
    const std::string text = report_labels(p);
    int err = 0;
    if (std::fwrite(text.data(), 1, text.size(), out.stream) != text.size()) err = errno ? errno : EIO;
    if (err) {
        output_discard(out);
        fail_file(r, "write", out.name, err);
        return;
    }
    output_close(run, out, r);
}

}  // namespace

void voc2tape_run(frame_files &files, sound_libraries *libs, sound_source &source,
                  decode_workspace &ws, report &r)
{
    run_options options;
    options.quiet = files.command.quiet;
    options.list = option_given(files.command, OPTION_LIST);
    options.json = option_given(files.command, OPTION_JSON);
    options.labels = option_value(files.command, OPTION_LABELS);

    // Standard output carries at most one thing, and no message then.
    const bool tape_on_stdout = !options.list && output_is_standard(files.destpath);
    const bool labels_on_stdout = options.labels && output_is_standard(*options.labels);
    if (options.json + tape_on_stdout + labels_on_stdout > 1) {
        fail(r, 1, MSG_STDOUT_TWICE);
        close_input(files);
        return;
    }
    FILE *out = options.quiet || options.json ? nullptr
                : tape_on_stdout || labels_on_stdout ? stderr
                                                     : stdout;

    answers typed;
    output_run run;
    output_run_start(run, typed, files);
    std::vector<program_summary> programs;
    if (option_given(files.command, OPTION_TAKE)) {
        source_reset(source);
        run_takes(files, libs, source, ws, options, run, out, programs, r);
        if (options.labels && !programs.empty() && output_allowed(run, *options.labels, r))
            write_labels(run, *options.labels, programs, r);
        if (options.json) report_out(r, "%s", report_json(r.status, programs).c_str());
        return;
    }
    // A first tape that could never be written is refused before decoding.
    if ((!options.list && !output_allowed(run, files.destpath, r)) ||
        (options.labels && !output_allowed(run, *options.labels, r))) {
        close_input(files);
        return;
    }

    source_reset(source);
    std::unique_ptr<byte_stream> stream;
    FILE *held = nullptr;
    if (recording_stream(files, stream, held, r) &&
        source_open(source, *stream, files.path, libs, r)) {
        command_line_listener listener(files, run, options, out, r);
        report_merge(r, decode_recording(source, ws, listener));
        programs = listener.programs();
    }
    source_close(source);
    if (held) std::fclose(held);
    close_input(files);

    // A label track when there is something to put in it.
    if (options.labels && !programs.empty()) write_labels(run, *options.labels, programs, r);
    if (options.json) report_out(r, "%s", report_json(r.status, programs).c_str());
}
