// The few things that differ between the systems the programs run on. Only
// platform.cpp asks the system anything beyond the standard C library.
#ifndef COMMON_PLATFORM_H
#define COMMON_PLATFORM_H

#include <cstdio>
#include <string>

// The folder separator of the system: '\' on Windows, '/' elsewhere.
char platform_separator();

// `name` with both '\' and '/' replaced by the system's separator.
std::string platform_name(const std::string &name);

enum file_kind {
    KIND_MISSING,    // nothing of that name (or it cannot be looked at)
    KIND_DIRECTORY,
    KIND_REGULAR,
    KIND_OTHER       // a device, a FIFO, a socket
};

// What `name` is, from its status; the file is not opened.
file_kind platform_kind(const std::string &name);

// True when both names exist and are the same file (a link, another
// spelling): compared by identity, not by name.
bool platform_same_file(const std::string &a, const std::string &b);

// The size of the open stream's file when it is a regular file, else -1.
long long platform_stream_size(FILE *stream);

// Moves the stream to a byte offset from the start (64-bit offsets); false
// when it cannot seek (a pipe).
bool platform_seek(FILE *stream, long long offset);
// To the end of the stream; false when it cannot seek.
bool platform_seek_end(FILE *stream);
// The stream's byte offset (64 bits), -1 when it has none.
long long platform_tell(FILE *stream);

// Loads a shared library by name; nullptr with the system's reason in `why`.
void *platform_load_library(const char *name, std::string &why);
// The address of a symbol of a loaded library, or nullptr.
void *platform_symbol(void *library, const char *name);

// The system's text for an error number (EIO's for 0).
const char *platform_reason(int err);

#endif
