#include "file_stream.h"

#include <cerrno>

#include "platform.h"

size_t file_stream::read(void *to, size_t n, int &error)
{
    const size_t got = std::fread(to, 1, n, file_);
    if (got < n && std::ferror(file_)) error = errno ? errno : EIO;
    return got;
}

bool file_stream::seek(long long offset)
{
    if (!platform_seek(file_, offset)) return false;
    std::clearerr(file_);
    return true;
}
