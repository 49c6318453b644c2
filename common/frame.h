// The command-line frame that both programs run first: it reads the
// options, builds the input and output names with default extensions and
// opens the input (the outputs are output_file.h's). Failures are handed
// back in a report; nothing here ends the program.
//
// Options come as sox, ffmpeg and flac users know them: short ones (-f,
// several in one argument: -fq, a value attached or next: -r44100, -r 44100)
// and long ones (--force, a value after '=' or next: --rate=44100,
// --rate 44100), anywhere among the file names; "--" ends them, and "-"
// alone is a file name.
#ifndef COMMON_FRAME_H
#define COMMON_FRAME_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"
#include "report.h"

// One option in a table of options; a table ends with an entry whose id is 0.
struct option_spec {
    int id;                  // what the program looks for (see below)
    char short_name;         // 'f' for -f, or '\0'
    const char *long_name;   // "force" for --force, or nullptr
    const char *value;       // the value's name in --help ("HZ"), nullptr for none
    const char *help;        // its line in --help
};

// The options of both programs. A program's own options have ids from
// OPTION_PROGRAM on; adding one is a line in its table.
enum {
    OPTION_FORCE = 1,        // -f, --force: replace without asking
    OPTION_NO_CLOBBER,       // -n, --no-clobber: never replace
    OPTION_QUIET,            // -q, --quiet: no progress or report lines
    OPTION_OUTPUT_DIR,       // -o, --output-dir DIR: every name an input, its outputs into DIR
    OPTION_HELP,             // -h, --help
    OPTION_VERSION,          // --version
    OPTION_PROGRAM = 100
};

// What differs between the two programs.
struct program_values {
    const char *program;     // the name --version shows
    const char *banner;      // printed with the usage on a wrong command line
    const char *usage;
    const char *formats;     // --help's lines on what is read and written
    const char *input_ext;   // default extensions, with the dot, upper case
    const char *output_ext;
    const option_spec *options;  // the program's own, or nullptr
    const char *statuses;    // --help's lines on the exit statuses, or nullptr
};

// What an existing output file gets.
enum overwrite_rule {
    OVERWRITE_ASK,           // the question
    OVERWRITE_ALWAYS,        // -f: replaced without asking
    OVERWRITE_NEVER          // -n: kept without asking
};

// The command line as read.
struct command_line {
    overwrite_rule overwrite = OVERWRITE_ASK;
    bool force = false;                               // -f was given
    bool quiet = false;                               // -q was given
    std::string output_dir;                           // -o DIR, or empty
    std::vector<std::pair<int, std::string>> given;   // the program's own options, in order
    std::vector<std::string> names;                   // the file names
};

// Reads the options and file names. False when the program ends now with
// the report's status: 0 after --help or --version (their text in the
// report's standard output), 1 for a wrong command line (the banner, the
// usage and the reason on standard error). Without -o there are one or two
// names (the input and its output); with -o DIR any number of inputs.
bool parse_command_line(int argc, char **argv, const program_values &values, command_line &cl,
                        report &r);

// Whether a program's option was given, and the value it was given last
// (nullptr if never); option_values gives every value of a repeated one.
bool option_given(const command_line &cl, int id);
const std::string *option_value(const command_line &cl, int id);
std::vector<std::string> option_values(const command_line &cl, int id);
// An option's value as a whole number from `low` to `high` and nothing
// else (digits alone), or -1.
long whole_number(const std::string &text, long low, long high);

// The names as they are opened (and shown in messages).
struct file_names {
    std::string path;        // the input
    std::string other_path;  // the input with its added extension in the other case, or empty
    std::string destpath;    // the output
};

// Builds the names from the input argument and the optional output argument
// (nullptr: beside the input, with the default output extension). "-" is a
// standard stream: as the input, standard input, whose output is standard
// output unless it is named; as the output, standard output.
file_names build_names(const char *input, const char *output, const program_values &values);

// The names of one input of many (-o DIR): its output in `folder` under the
// input's own name with the default output extension.
file_names batch_names(const std::string &input, const std::string &folder,
                       const program_values &values);

// How many inputs the command line has: all its names with -o, else one.
size_t input_count(const command_line &cl);

// The files of a run.
struct frame_files {
    command_line command;        // what the command line asked for
    FILE *input = nullptr;       // the input, open for binary reading
    FILE *output = nullptr;      // the output, open for binary writing
    std::string path, destpath;  // as shown in messages; destpath "-": standard output
    long long input_size = -1;   // the input's size when opened; -1 if not a regular file
    bool input_is_stdin = false; // the input is the standard input ("-")
    file_id input_id;            // which file the input is
};

// The frame's first steps: the standard streams made safe, the signal
// handler for temporaries and the command line; with -o, the folder checked.
// False when the program ends now with the report's status (0 after --help
// or --version).
bool frame_begin(int argc, char **argv, const program_values &values, command_line &cl,
                 report &r);

// Builds the names of input `k` of the command line and opens it. False,
// with the reason in the report, when it cannot be opened.
bool frame_open(const command_line &cl, size_t k, const program_values &values,
                frame_files &files, report &r);

// frame_begin, then frame_open of the first input: true when the input is
// open and the program is to run.
bool frame_start(int argc, char **argv, const program_values &values, frame_files &files,
                 report &r);

// False, with the reason (the system's) in the report, when the folder that
// `name` would be written in does not exist or cannot be written; checked
// before a run begins, so that no decoding is lost for it. "-" and devices
// pass.
bool output_folder_ready(const std::string &name, report &r);

// What the first bytes of a file say it is when they are a recording's ("a
// WAV", "an MP3", ...), or nullptr.
const char *recording_signature(const unsigned char *bytes, size_t n);

// The same of the existing regular file `name` (nullptr when it is none, is
// empty, or says nothing); `first` gets its first byte, or -1 when it is
// empty or none.
const char *file_recording_signature(const std::string &name, int &first);

// The extension of `name` (with its dot) when it is that of a recording
// (.wav, .voc, .flac, ...) or of a tape (.cas), case aside; else empty.
std::string recording_extension(const std::string &name);
std::string tape_extension(const std::string &name);

// The names of the outputs of a run of many inputs: each is claimed as it
// is written, and a name claimed before (by another input: GAME-2.CAS is
// program 2 of GAME.WAV and program 1 of GAME-2.WAV) is replaced by the
// first free one of NAME_2.EXT, NAME_3.EXT, ..., with a warning.
struct batch_claims {
    std::vector<std::pair<std::string, std::string>> claimed;  // name (in lower case), input
};
std::string batch_claim(batch_claims &b, const std::string &name, const std::string &input,
                        report &r);

// Closes the input (standard input stays open for the rest of the program).
void close_input(frame_files &files);

// Opens the input (trying `other_path` when `path` does not exist).
bool open_input(const file_names &names, frame_files &files, report &r);

#endif
