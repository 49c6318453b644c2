/*
 * Ends the program through an installed hook or std::exit, and prints file errors directly to a
 * stream.
 */
#include "program.h"

#include <cerrno>
#include <cstdlib>

#include "platform.h"

namespace {
exit_hook installed_hook = nullptr;
}

void set_exit_hook(exit_hook hook) { installed_hook = hook; }

void program_exit(int status)
{
    if (installed_hook) installed_hook(status);
    // Also reached if a hook returns, so that [[noreturn]] still holds.
    std::exit(status);
}

void print_file_error(FILE *stream, const char *action, const char *name, int err)
{
    std::fprintf(stream, "Error: can't %s %s: %s\n", action, name,
                 platform_reason(err ? err : EIO));
}
