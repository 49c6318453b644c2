/*
 * Wraps the system calls for file status, seeking and shared libraries in two sets of functions
 * with the same signatures, one for Windows and one for POSIX systems, chosen when compiling.
 * Failures become plain answers such as KIND_MISSING, false, -1 or nullptr, so callers need no
 * system headers. Name conversion and error texts share one body on both.
 */
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <filesystem>
#include <io.h>
#include <system_error>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

char platform_separator()
{
#ifdef _WIN32
    return '\\';
#else
    return '/';
#endif
}

std::string platform_name(const std::string &name)
{
    std::string out = name;
    const char sep = platform_separator();
    for (char &c : out)
        if (c == '\\' || c == '/') c = sep;
    return out;
}

#ifdef _WIN32

file_kind platform_kind(const std::string &name)
{
    struct _stat64 st;
    if (_stat64(name.c_str(), &st) != 0) return KIND_MISSING;
    if (st.st_mode & _S_IFDIR) return KIND_DIRECTORY;
    if (st.st_mode & _S_IFREG) return KIND_REGULAR;
    return KIND_OTHER;
}

bool platform_same_file(const std::string &a, const std::string &b)
{
    // With an error code passed in, equivalent does not throw for a missing file; the error then
    // counts as not the same.
    std::error_code ec;
    const bool same = std::filesystem::equivalent(a, b, ec);
    return !ec && same;
}

bool platform_seek(FILE *stream, long long offset)
{
    // long has 32 bits on Windows, so plain fseek could not reach past 2 GiB.
    return _fseeki64(stream, offset, SEEK_SET) == 0;
}

bool platform_seek_end(FILE *stream) { return _fseeki64(stream, 0, SEEK_END) == 0; }

void *platform_load_library(const char *name, std::string &why)
{
    HMODULE library = LoadLibraryA(name);
    if (library == nullptr) why = "the system did not load it";
    return reinterpret_cast<void *>(library);
}

void *platform_symbol(void *library, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

long long platform_tell(FILE *stream) { return _ftelli64(stream); }

long long platform_stream_size(FILE *stream)
{
    struct _stat64 st;
    if (_fstat64(_fileno(stream), &st) != 0 || !(st.st_mode & _S_IFREG)) return -1;
    return static_cast<long long>(st.st_size);
}

#else

file_kind platform_kind(const std::string &name)
{
    struct stat st;
    // stat follows links, so a link to a folder is a folder, and a link whose target is gone
    // counts as missing.
    if (stat(name.c_str(), &st) != 0) return KIND_MISSING;
    if (S_ISDIR(st.st_mode)) return KIND_DIRECTORY;
    if (S_ISREG(st.st_mode)) return KIND_REGULAR;
    return KIND_OTHER;
}

bool platform_same_file(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    // Inode numbers are unique only within one device, so both values must match.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool platform_seek(FILE *stream, long long offset)
{
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool platform_seek_end(FILE *stream) { return fseeko(stream, 0, SEEK_END) == 0; }

void *platform_load_library(const char *name, std::string &why)
{
    // RTLD_NOW resolves the library's undefined functions here, so that a gap fails the load and
    // not a later call.
    void *library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // Reading dlerror clears it, so the text is fetched once and kept.
        const char *reason = dlerror();
        why = reason ? reason : "dlopen failed";
    }
    return library;
}

void *platform_symbol(void *library, const char *name) { return dlsym(library, name); }

long long platform_tell(FILE *stream) { return static_cast<long long>(ftello(stream)); }

long long platform_stream_size(FILE *stream)
{
    struct stat st;
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

#endif

const char *platform_reason(int err)
{
    // strerror(0) would describe success, so 0 becomes EIO.
    return std::strerror(err ? err : EIO);
}
