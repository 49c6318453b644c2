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
#ifndef _WIN32
    piped_ = size_ < 0;
#endif
#if defined(F_SETPIPE_SZ)
    // A larger pipe: the writer and this reader wake each other less often
    // (six seconds of CD sound); where the system refuses, the pipe stays as
    // it is.
    if (piped_) (void)fcntl(fileno(file_), F_SETPIPE_SZ, 1 << 20);
#endif
}

namespace {
// A pipe is read in gulps of up to this many bytes (what it holds), handed
// out from here: the writer is woken once a gulp, not once a read of the
// byte input.
const size_t AHEAD = 1 << 20;
}  // namespace

size_t file_stream::read_pipe(unsigned char *into, size_t n, int &error)
{
    size_t got = 0;
#ifndef _WIN32
    // Whatever the pipe holds, up to n: a read waits only while it has
    // nothing, so that the bytes go on as soon as they come.
    const int fd = fileno(file_);
    while (got == 0) {
        if (stoppable_ && platform_stop_signal()) {
            interrupted_ = true;
            break;
        }
        const ssize_t r = ::read(fd, into, n);
        if (r > 0) {
            got = static_cast<size_t>(r);
        } else if (r == 0) {
            break;
        } else if (errno != EINTR) {
            error = errno;
            break;
        }
    }
#else
    (void)into;
    (void)n;
    (void)error;
#endif
    return got;
}

const std::vector<unsigned char> &file_stream::head(size_t n, int &error)
{
    // The bytes held and not yet handed out, and more until there are n.
    head_.erase(head_.begin(), head_.begin() + static_cast<long>(head_at_));
    head_at_ = 0;
    std::vector<unsigned char> more(n);
    while (head_.size() < n && !interrupted_) {
        const size_t got = piped_ ? read_pipe(more.data(), n - head_.size(), error)
                                  : std::fread(more.data(), 1, n - head_.size(), file_);
        if (got == 0) break;
        head_.insert(head_.end(), more.begin(), more.begin() + static_cast<long>(got));
    }
    return head_;
}

size_t file_stream::read(void *to, size_t n, int &error)
{
    if (head_at_ == head_.size() && piped_ && !interrupted_) {
        head_.resize(AHEAD);
        head_.resize(read_pipe(head_.data(), AHEAD, error));
        head_at_ = 0;
    }
    if (head_at_ < head_.size()) {
        const size_t k = std::min(n, head_.size() - head_at_);
        std::memcpy(to, head_.data() + head_at_, k);
        head_at_ += k;
        return k;
    }
    if (interrupted_ || piped_) return 0;
    size_t got = 0;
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
    head_.clear();
    head_at_ = 0;
    return true;
}
