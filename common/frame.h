// The command-line frame that both programs run first: it checks the
// arguments, builds the input and output names with default extensions,
// opens the input, asks before it replaces an existing output, and creates
// the output. Every failure ends the program with status 1.
#ifndef COMMON_FRAME_H
#define COMMON_FRAME_H

#include <cstdio>

#include "dosname.h"

// What differs between the two programs.
struct program_values {
    const char *banner;      // printed with the usage on a wrong command line
    const char *usage;
    const char *input_ext;   // default extensions, with the dot
    const char *output_ext;
};

// The two names as they are opened (and shown in messages).
struct file_names {
    char path[DOS_MAXPATH];      // input
    char destpath[DOS_MAXPATH];  // output
};

// Builds both names from the input argument and the optional output
// argument (nullptr: beside the input, with the default output extension).
void build_names(const char *input, const char *output,
                 const program_values &values, file_names &names);

// Runs the frame; on return *datei is open for binary reading on
// names.path and *savedatei for binary writing on names.destpath.
void open_files(int argc, char **argv, const program_values &values,
                FILE **datei, FILE **savedatei, file_names &names);

#endif
