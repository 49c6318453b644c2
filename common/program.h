// How the programs end: through the standard exit, which flushes and closes
// every open stream. A test harness may install a hook that leaves in its
// own way instead (it must not return).
#ifndef COMMON_PROGRAM_H
#define COMMON_PROGRAM_H

#include <cstdio>

typedef void (*exit_hook)(int status);

// Installs `hook` (or, with nullptr, the standard exit again).
void set_exit_hook(exit_hook hook);

[[noreturn]] void program_exit(int status);

// One line on `stream`: "Error: can't <action> <name>: <the system's reason>".
void print_file_error(FILE *stream, const char *action, const char *name, int err);

#endif
