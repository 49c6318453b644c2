/*
 * Serves reads and seeks from the caller's memory through one shared position; a read at the end
 * returns 0.
 */
#include "byte_stream.h"

#include <cstring>

size_t memory_stream::read(void *to, size_t n, int &)
{
    const size_t left = n_ - pos_;
    if (n > left) n = left;
    if (n) std::memcpy(to, data_ + pos_, n);
    pos_ += n;
    return n;
}

bool memory_stream::seek(long long offset)
{
    if (pipe_ || offset < 0 || offset > static_cast<long long>(n_)) return false;
    pos_ = static_cast<size_t>(offset);
    return true;
}
