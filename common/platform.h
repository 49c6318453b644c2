// The few things that differ between the systems the programs run on.
#ifndef COMMON_PLATFORM_H
#define COMMON_PLATFORM_H

// The folder separator of the system: '\' on Windows, '/' elsewhere.
char platform_separator();

// Copies `name` to `out` (same size or larger) with both '\' and '/'
// replaced by the system's separator.
void platform_name(const char *name, char *out);

// True when both names exist and are the same file (a link, another
// spelling): compared by identity, not by name.
bool platform_same_file(const char *a, const char *b);

// The system's text for an error number.
const char *platform_reason(int err);

#endif
