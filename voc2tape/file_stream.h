// The byte stream of the command line: an open file, a pipe or a device.
#ifndef VOC2TAPE_FILE_STREAM_H
#define VOC2TAPE_FILE_STREAM_H

#include <cstdio>
#include <vector>

#include "byte_stream.h"

class file_stream : public byte_stream {
public:
    // `size`: the file's size when it was opened (-1: not a regular file).
    // A pipe or a device is read as it comes (the system's reads, no
    // buffer of the C library in between, and what has come so far: the
    // bytes reach the decoder as soon as they arrive); with `stoppable`, a request to stop
    // (platform_soft_stop) ends the stream there, as its end would.
    file_stream(FILE *file, long long size, bool stoppable = false);
    size_t read(void *to, size_t n, int &error) override;
    bool seek(long long offset) override;
    long long size() const override { return size_; }
    bool interrupted() const override { return interrupted_; }
    // Reads ahead until n bytes are held (fewer only at the stream's end or
    // on a failure), which read hands out first: a pipe can be looked at
    // before its reader is chosen. Returns the bytes held, from the next on.
    const std::vector<unsigned char> &head(size_t n, int &error);

private:
    // One read of the system's from the pipe (what it holds, waiting while
    // it holds nothing).
    size_t read_pipe(unsigned char *into, size_t n, int &error);

    FILE *file_;
    long long size_;
    bool stoppable_;
    bool interrupted_ = false;
    bool piped_ = false;  // read with the system's reads, through head_
    std::vector<unsigned char> head_;  // read ahead, handed out from head_at_ on
    size_t head_at_ = 0;
};

#endif
