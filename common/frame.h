// The command-line frame that both programs run first: it reads the
// options, builds the input and output names with default extensions,
// opens the input, asks before it replaces an existing output, and creates
// the output. Failures are handed back in a report; nothing here ends the
// program.
#ifndef COMMON_FRAME_H
#define COMMON_FRAME_H

#include <cstdio>
#include <string>

#include "report.h"

// What differs between the two programs.
struct program_values {
    const char *program;     // the name --version shows
    const char *banner;      // printed with the usage on a wrong command line
    const char *usage;
    const char *formats;     // --help's lines on what is read and written
    const char *input_ext;   // default extensions, with the dot, upper case
    const char *output_ext;
};

// The names as they are opened (and shown in messages).
struct file_names {
    std::string path;        // the input
    std::string other_path;  // the input with its added extension in the other case, or empty
    std::string destpath;    // the output
};

// Builds the names from the input argument and the optional output argument
// (nullptr: beside the input, with the default output extension).
file_names build_names(const char *input, const char *output, const program_values &values);

// The files of a run.
struct frame_files {
    FILE *datei = nullptr;       // the input, open for binary reading
    FILE *savedatei = nullptr;   // the output, open for binary writing
    std::string path, destpath;
    long long input_size = -1;   // the input's size when opened; -1 if not a regular file
};

// Runs the frame. True when both files are open and the conversion is to
// run; false when the program ends now with the report's status (0 after
// --help or --version).
bool open_files(int argc, char **argv, const program_values &values, frame_files &files,
                report &r);

// Opens the input (trying `other_path` when `path` does not exist).
bool open_input(const file_names &names, frame_files &files, report &r);

// Prepares one output: refuses a folder and the input itself, asks before
// an existing file is replaced, and opens it. nullptr when the output is not
// to be written; the report then says why (a declined question adds nothing
// but its status 1).
FILE *open_output(const std::string &destpath, const std::string &path, report &r);

// Asks the overwrite question for `name`: true for an answer of 'y' or 'Y'.
// The answer is the first character of a line; the rest of the line is
// passed over, so each question takes a line of its own.
bool ask_overwrite(const std::string &name);

#endif
