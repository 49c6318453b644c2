#include "output_file.h"

#include <algorithm>
#include <cerrno>

#include "messages.h"

answers::~answers()
{
    if (owned && from) std::fclose(from);
}

void answers_choose(answers &a, const file_id &recording, bool recording_is_stdin)
{
    const bool stdin_is_recording = recording_is_stdin || recording == platform_standard_id(0);
    if (!stdin_is_recording) {
        a.from = stdin;
        a.echoed = platform_terminal(stdin);
        return;
    }
    a.from = platform_open_terminal();
    a.owned = a.echoed = a.from != nullptr;
}

void output_run_start(output_run &run, answers &typed, const frame_files &files)
{
    answers_choose(typed, files.input_id, files.input_is_stdin);
    run.rule = files.command.overwrite;
    run.input = files.input_id;
    run.answer = &typed;
}

namespace {

// Asks the overwrite question for `name`: true for an answer of 'y' or 'Y'.
// The answer is the first character of a line; the rest of the line is
// passed over, so each question takes a line of its own. Where the answer
// is not shown as it is typed, the question's line is ended here.
bool ask(const output_run &run, const std::string &name)
{
    std::fprintf(run.question, MSG_OVERWRITE, name.c_str());
    std::fflush(run.question);
    FILE *from = run.answer ? run.answer->from : nullptr;
    int ch = EOF;
    if (from) {
        do
            ch = std::getc(from);
        while (ch == '\r');
        for (int c = ch; c != '\n' && c != EOF;) c = std::getc(from);
    }
    if (!(run.answer && run.answer->echoed && platform_terminal(run.question)) || ch == EOF)
        std::fputc('\n', run.question);
    std::fflush(run.question);
    return ch == 'y' || ch == 'Y';
}

// The folder part of a name, with its separator ("" for the current folder).
std::string folder_of(const std::string &name)
{
    const size_t sep = name.find_last_of("\\/");
    return sep == std::string::npos ? "" : name.substr(0, sep + 1);
}

// A new name beside `target`, hidden where names beginning with a dot are,
// and short whatever the target's name: that name's first bytes (whole
// characters of UTF-8) and a number of this run's own, so that it fits
// wherever a name of any length fits.
std::string temporary_name(output_run &run, const std::string &target)
{
    const std::string folder = folder_of(target);
    std::string name = target.substr(folder.size());
    const size_t most = 32;
    if (name.size() > most) {
        size_t cut = most;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return folder + "." + name + "." + std::to_string(platform_process_id()) + "-" +
           std::to_string(++run.serial) + ".tmp";
}

// The earlier output of this run that `id` is, or nullptr.
const std::string *written_as(const output_run &run, const file_id &id)
{
    for (const auto &w : run.written)
        if (w.first.same_version(id)) return &w.second;
    return nullptr;
}

}  // namespace

bool output_is_standard(const std::string &name)
{
    // A name of the file that standard output is (/dev/stdout), a regular
    // one too: a file renamed over it would leave standard output unlinked.
    return name == "-" || platform_id(name) == platform_standard_id(1);
}

bool output_allowed(const output_run &run, const std::string &name, report &r)
{
    if (name == "-") return true;
    // A folder, also a name that ends in a separator, is no file.
    if (platform_kind(name) == KIND_DIRECTORY || folder_of(name) == name) {
        fail(r, 1, MSG_CANT_OPEN_WRITE, name.c_str(), platform_reason(EISDIR));
        return false;
    }
    const file_id id = platform_id(name);
    if (id == run.input ||
        std::any_of(run.more_inputs.begin(), run.more_inputs.end(), [&](const file_id &f) { return f == id; })) {
        fail(r, 1, MSG_SAME_FILE, name.c_str());
        return false;
    }
    if (const std::string *earlier = written_as(run, id)) {
        fail(r, 1, MSG_SAME_OUTPUT, name.c_str(), earlier->c_str());
        return false;
    }
    return true;
}

output_result output_open(output_run &run, const std::string &name, output_file &out, report &r)
{
    out = output_file();
    out.name = name == "-" ? "standard output" : name;
    if (name == "-") {
        out.standard = true;
        out.stream = stdout;
        platform_binary(stdout);
        return OUTPUT_READY;
    }
    if (!output_allowed(run, name, r)) return OUTPUT_FAILED;
    bool link = false;
    const file_kind own = platform_name_kind(name, &link);
    const file_kind kind = link ? platform_kind(name) : own;
    const file_id id = platform_id(name);
    // A FIFO or a device (a link to one too) is written straight, and never
    // asked about: opening it to see whether it exists would wait for a
    // reader, and there is nothing in it to lose.
    if (kind == KIND_OTHER) {
        out.stream = std::fopen(name.c_str(), "wb");
        if (out.stream == nullptr) {
            fail(r, 1, MSG_CANT_OPEN_WRITE, name.c_str(), platform_reason(errno ? errno : EIO));
            return OUTPUT_FAILED;
        }
        out.target = name;
        out.replaced = id;
        return OUTPUT_READY;
    }
    // A regular file, or a link that leads to one or nowhere; links that
    // never end (a loop) are refused, never replaced.
    out.target = link ? platform_link_end(name) : name;
    if (out.target.empty()) {
        fail_file(r, "write", name, ELOOP);
        return OUTPUT_FAILED;
    }
    if (own != KIND_MISSING) {
        if (run.rule == OVERWRITE_NEVER || (run.rule == OVERWRITE_ASK && !ask(run, name))) {
            fail(r, 1, MSG_KEPT, name.c_str());
            return OUTPUT_KEPT;
        }
        if (kind == KIND_REGULAR && !platform_writable(out.target)) {
            fail(r, 1, MSG_CANT_OPEN_WRITE, name.c_str(), platform_reason(errno ? errno : EACCES));
            return OUTPUT_FAILED;
        }
    }
    int err = 0;
    for (int tries = 0; out.stream == nullptr && tries < 100; ++tries) {
        out.temporary = temporary_name(run, out.target);
        out.stream = platform_create_temporary(out.temporary, err);
        if (out.stream == nullptr && err != EEXIST) break;
    }
    if (out.stream == nullptr) {
        out.temporary.clear();
        fail(r, 1, MSG_CANT_OPEN_WRITE, name.c_str(), platform_reason(err ? err : EIO));
        return OUTPUT_FAILED;
    }
    if (kind == KIND_REGULAR) {
        platform_copy_permissions(out.stream, out.target);
        out.replaced = id;
    }
    return OUTPUT_READY;
}

int output_close(output_run &run, output_file &out, report &r, int failed)
{
    if (out.stream == nullptr) return EBADF;
    int err = failed;
    if ((std::fflush(out.stream) != 0 || std::ferror(out.stream)) && !err) err = errno ? errno : EIO;
    file_id written, replaced;
    if (out.temporary.empty()) {
        if (!out.standard && std::fclose(out.stream) != 0 && !err) err = errno ? errno : EIO;
    } else if (err) {
        std::fclose(out.stream);
    } else {
        err = platform_finish_temporary(out.stream, out.temporary, out.target, written, replaced);
    }
    out.stream = nullptr;
    if (err) {
        if (!out.temporary.empty()) platform_remove_temporary(out.temporary);
        out.temporary.clear();
        fail_file(r, "write", out.name, err);
        // Standard output that failed takes nothing more: told once.
        if (out.standard) platform_drop_standard_output();
        return err;
    }
    out.temporary.clear();
    // What this output was and now is: no later output of the run may be
    // either of them.
    if (replaced.known) run.written.emplace_back(replaced, out.name);
    if (written.known) {
        run.written.emplace_back(written, out.name);
    } else if (!out.standard) {
        // (Written straight: a FIFO or a device.)
        if (out.replaced.known) run.written.emplace_back(out.replaced, out.name);
    }
    return 0;
}

void output_discard(output_file &out)
{
    // (Standard output that failed on the way takes nothing more: the
    // caller tells the failure, once.)
    if (out.stream && out.standard && std::ferror(out.stream)) platform_drop_standard_output();
    if (out.stream && !out.standard) std::fclose(out.stream);
    out.stream = nullptr;
    if (!out.temporary.empty()) platform_remove_temporary(out.temporary);
    out.temporary.clear();
}
