// How a run ends: the status and the lines that main prints last. Every
// module fills one of these instead of printing its errors or leaving the
// program, so that only main decides what is printed and with which status.
#ifndef COMMON_REPORT_H
#define COMMON_REPORT_H

#include <string>
#include <vector>

struct report {
    int status = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error
};

// Appends one message, formatted like printf, to the report's standard
// output or standard error; `fail` also sets the status: an error (1, or
// 255) outranks a doubt (2), which outranks success, so that a later
// warning never hides an earlier error.
void report_out(report &r, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void report_err(report &r, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void fail(report &r, int status, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// A message formatted like printf, as a string.
std::string formatted(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Adds what `from` holds after what `to` holds: its lines, and its status
// as `fail` ranks them.
void report_merge(report &to, const report &from);

// The lines of `text` each naming a file: a line that names neither
// `file` nor one of `names` gets `file` after its "Warning: " or "Error: "
// ("Warning: tape.wav: a tape signal without ..."), or before it
// ("tape.wav: Error in Header! ..."), so that the messages of runs side by
// side can be told apart.
std::string name_lines(const std::string &text, const std::string &file,
                       const std::vector<std::string> &names = {});

// "Error: can't <action> <name>: <the system's reason>".
void fail_file(report &r, const char *action, const std::string &name, int err);

// Prints what the report holds so far (standard output first) and empties
// it; the status stays. (A run of many inputs tells each as it ends.)
void report_flush(report &r);

// Prints what the report holds (standard output first) and returns its
// status; 1 when standard output could not take what was printed to it
// during the run or now (the reason on standard error).
int finish(const report &r);

#endif
