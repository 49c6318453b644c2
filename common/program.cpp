#include "program.h"

#include <cstdlib>

namespace {
exit_hook installed_hook = nullptr;
}

void set_exit_hook(exit_hook hook) { installed_hook = hook; }

void program_exit(int status)
{
    if (installed_hook) installed_hook(status);
    std::exit(status);
}
