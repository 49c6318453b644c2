/*
 * Messages are collected in a report's strings and nothing is printed until report_flush or finish
 * runs. The variadic functions share append for formatting, and fail adds the ranking of statuses,
 * which report_merge reuses when it joins two reports.
 */
#include "report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "messages.h"
#include "platform.h"

namespace {

// The arguments must not point into `to`: the resize may move its buffer before the second pass
// reads them.
void append(std::string &to, const char *format, va_list args)
{
    va_list again;
    va_copy(again, args);
    // This pass only measures and uses up `args`, so the writing pass needs the copy. A result of
    // 0 or below adds nothing.
    const int n = std::vsnprintf(nullptr, 0, format, args);
    if (n > 0) {
        const size_t old = to.size();
        // One byte extra for the terminating NUL, cut off again below: "abc" grows the string by
        // 4, then leaves it 3 longer.
        to.resize(old + static_cast<size_t>(n) + 1);
        std::vsnprintf(&to[old], static_cast<size_t>(n) + 1, format, again);
        to.resize(old + static_cast<size_t>(n));
    }
    va_end(again);
}

}  // namespace

void report_out(report &r, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    append(r.out, format, args);
    va_end(args);
}

void report_err(report &r, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    append(r.err, format, args);
    va_end(args);
}

// The text is appended even when the status does not change: 1 followed by 2 stays 1, while 2
// followed by 1 becomes 1.
void fail(report &r, int status, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    append(r.err, format, args);
    va_end(args);
    // An error (1, 255) outranks a doubt (2), and a doubt a success.
    if (r.status == 0 || (r.status == 2 && status != 0) || (r.status == 1 && status == 255))
        r.status = status;
}

std::string formatted(const char *format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    append(text, format, args);
    va_end(args);
    return text;
}

// The merged text goes through "%s", so a percent sign in it is not read as a format.
void report_merge(report &to, const report &from)
{
    to.out += from.out;
    if (from.status != 0)
        fail(to, from.status, "%s", from.err.c_str());
    else
        to.err += from.err;
}

std::string name_lines(const std::string &text, const std::string &file,
                       const std::vector<std::string> &names)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        at = end;
        bool has_name = line.find(file) != std::string::npos;
        // Empty names are skipped because an empty string is found in every line.
        for (const std::string &n : names)
            if (!n.empty() && line.find(n) != std::string::npos) has_name = true;
        if (!has_name && line != "\n") {
            // With file "tape.wav", "Error: bad" has word 7 and becomes "Error: tape.wav: bad".
            const size_t word = line.compare(0, 9, "Warning: ") == 0 ? 9 : line.compare(0, 7, "Error: ") == 0 ? 7 : 0;
            line = word ? line.substr(0, word) + file + ": " + line.substr(word) : file + ": " + line;
        }
        out += line;
    }
    return out;
}

void fail_file(report &r, const char *action, const std::string &name, int err)
{
    fail(r, 1, MSG_CANT_DO, action, name.c_str(), platform_reason(err));
}

void report_flush(report &r)
{
    std::fputs(r.out.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(r.err.c_str(), stderr);
    std::fflush(stderr);
    r.out.clear();
    r.err.clear();
}

int finish(const report &r)
{
    // A standard output that could not take what was printed (a full disk,
    // /dev/full, a closed pipe) is a failed write like any other.
    std::fflush(stdout);
    std::fputs(r.out.c_str(), stdout);
    const bool out_failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    // Kept before the writes to stderr, which may change errno.
    const int err = errno;
    std::fputs(r.err.c_str(), stderr);
    int status = r.status;
    if (out_failed) {
        std::fprintf(stderr, MSG_CANT_DO, "write", "standard output", platform_reason(err));
        if (status != 255) status = 1;
    }
    std::fflush(stderr);
    return status;
}
