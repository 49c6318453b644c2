#include "file_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

file_stream::file_stream(FILE *file, long long size, bool stoppable)
    : file_(file), size_(size), stoppable_(stoppable)
{
#if defined(F_SETPIPE_SZ)
    // A larger pipe: the writer and this reader wake each other less often
    // (a second of CD sound); where the system refuses, the pipe stays as
    // it is.
    if (size_ < 0) (void)fcntl(fileno(file_), F_SETPIPE_SZ, 1 << 18);
#endif
}

const std::vector<unsigned char> &file_stream::head(size_t n, int &error)
{
    std::vector<unsigned char> ahead(n);
    size_t have = 0;
    while (have < n) {
        const size_t got = read(ahead.data() + have, n - have, error);
        if (got == 0) break;
        have += got;
    }
    ahead.resize(have);
    head_ = std::move(ahead);
    head_at_ = 0;
    return head_;
}

size_t file_stream::read(void *to, size_t n, int &error)
{
    if (head_at_ < head_.size()) {
        const size_t k = std::min(n, head_.size() - head_at_);
        std::memcpy(to, head_.data() + head_at_, k);
        head_at_ += k;
        return k;
    }
    if (interrupted_) return 0;
    size_t got = 0;
#ifndef _WIN32
    if (size_ < 0) {
        // Whatever the pipe holds, up to n: a read waits only while it has
        // nothing, so that the bytes go on as soon as they come.
        const int fd = fileno(file_);
        unsigned char *into = static_cast<unsigned char *>(to);
        while (got == 0) {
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
    return got;
}

bool file_stream::seek(long long offset)
{
    if (!platform_seek(file_, offset)) return false;
    std::clearerr(file_);
    return true;
}
