// The output files of a run, written so that no file is ever lost: a file
// is written to a temporary file in the same folder and renamed over its
// name only when it is complete, so a failed write, a refused input or a
// signal leaves an existing file as it was (and removes the temporary).
// Standard output ("-"), FIFOs and devices are written straight.
//
// An existing regular file, or a symbolic link (also one that leads
// nowhere), is replaced only when the overwrite question is answered yes
// (or with -f). The question goes to standard error; its answers come from
// a terminal, or from a standard input that is not the recording; no answer
// means no.
//
// A symbolic link is written through: the file it leads to gets the new
// content, in its own folder, and the link stays a link, as when a program
// opens the link for writing. A hard link is not: the name is replaced by a
// new file, and the other names keep the old content.
//
// Every output of a run is checked against the input and against the files
// that the run wrote or replaced before (device and inode), so that a link
// never lets one program's tape replace another's, or the input.
#ifndef COMMON_OUTPUT_FILE_H
#define COMMON_OUTPUT_FILE_H

#include <cstdio>
#include <string>
#include <vector>

#include "frame.h"
#include "platform.h"
#include "report.h"

// Where answers to the question come from.
struct answers {
    FILE *from = nullptr;        // nullptr: no answer can come (they are all no)
    bool echoed = false;         // a terminal shows the answer and its newline
    bool owned = false;          // opened here (the terminal), closed at the end
    answers() = default;
    answers(const answers &) = delete;
    answers &operator=(const answers &) = delete;
    ~answers();
};

// Chooses where answers come from: standard input when it is a terminal or
// when it is not the recording (`recording` is the input's id, or unknown
// for "-"), else the controlling terminal, if any.
void answers_choose(answers &a, const file_id &recording, bool recording_is_stdin);

// The state of all outputs of one run.
struct output_run {
    overwrite_rule rule = OVERWRITE_ASK;
    file_id input;                    // the input's id, to refuse it as an output
    std::vector<file_id> more_inputs; // further inputs (takes), refused as well
    const answers *answer = nullptr;  // where answers come from
    FILE *question = stderr;          // where the question goes
    // Files this run wrote or replaced, with the names they were written as.
    std::vector<std::pair<file_id, std::string>> written;
    unsigned serial = 0;              // makes each temporary's name new
};

// The run's rules from what the frame read: -f and -n, the input (refused
// as an output), and answers from where they may come (into `typed`, which
// the caller keeps as long as the run).
void output_run_start(output_run &run, answers &typed, const frame_files &files);

// One output being written.
struct output_file {
    std::string name;        // as given, and shown in messages
    std::string target;      // the file that is written: the name, or the end of its links
    std::string temporary;   // what is being written; empty when written straight
    FILE *stream = nullptr;
    bool standard = false;   // standard output
    file_id replaced;        // the file that the temporary replaces, if one exists
};

enum output_result {
    OUTPUT_READY,   // out.stream takes the bytes
    OUTPUT_KEPT,    // an existing file is kept (declined, or -n): said in the report, status 1
    OUTPUT_FAILED   // refused or could not be created: said in the report, status 1
};

// Readies `name` ("-" for standard output) for writing: refuses a folder,
// the input and this run's other outputs, asks about an existing file, and
// creates the temporary.
output_result output_open(output_run &run, const std::string &name, output_file &out, report &r);

// The refusals of output_open that need nothing but the name (a folder, the
// input, this run's other outputs), made before a run begins: false, with
// the reason in the report, when `name` can never be written.
bool output_allowed(const output_run &run, const std::string &name, report &r);

// Completes the output: the stream is flushed and closed and the temporary
// renamed over the target. 0, or the error number, with the reason in the
// report (status 1) and the temporary removed, when a write failed on the
// way (`failed`: its errno, when the caller saw it) or now.
int output_close(output_run &run, output_file &out, report &r, int failed = 0);

// Abandons the output: the temporary is closed and removed, the file that
// was there is left as it was.
void output_discard(output_file &out);

// True when `name` ("-", or a name such as /dev/stdout) writes to the
// program's standard output: no message may then go there.
bool output_is_standard(const std::string &name);

#endif
