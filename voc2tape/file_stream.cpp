#include "file_stream.h"

#include <cerrno>

#include "platform.h"

#ifndef _WIN32
#include <unistd.h>
#endif

size_t file_stream::read(void *to, size_t n, int &error)
{
    if (interrupted_) return 0;
    size_t got = 0;
#ifndef _WIN32
    if (size_ < 0) {
        // Whatever the pipe holds, and more until n: a read that the pipe
        // cannot fill yet waits for it, not for a buffer of its own.
        const int fd = fileno(file_);
        unsigned char *into = static_cast<unsigned char *>(to);
        while (got < n) {
            if (stoppable_ && platform_stop_signal()) {
                interrupted_ = true;
                break;
            }
            const ssize_t r = ::read(fd, into + got, n - got);
            if (r > 0) {
                got += static_cast<size_t>(r);
            } else if (r == 0) {
                break;
            } else if (errno != EINTR) {
                error = errno;
                break;
            }
        }
        read_ += static_cast<long long>(got);
        return got;
    }
#endif
    if (stoppable_ && platform_stop_signal()) {
        interrupted_ = true;
        return 0;
    }
    got = std::fread(to, 1, n, file_);
    if (got < n && std::ferror(file_)) {
        if (stoppable_ && platform_stop_signal()) {
            interrupted_ = true;
        } else {
            error = errno ? errno : EIO;
        }
    }
    read_ += static_cast<long long>(got);
    return got;
}

bool file_stream::seek(long long offset)
{
    if (!platform_seek(file_, offset)) return false;
    std::clearerr(file_);
    return true;
}
