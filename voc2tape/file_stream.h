// The byte stream of the command line: an open file, a pipe or a device.
#ifndef VOC2TAPE_FILE_STREAM_H
#define VOC2TAPE_FILE_STREAM_H

#include <cstdio>

#include "byte_stream.h"

class file_stream : public byte_stream {
public:
    // `size`: the file's size when it was opened (-1: not a regular file).
    file_stream(FILE *file, long long size) : file_(file), size_(size) {}
    size_t read(void *to, size_t n, int &error) override;
    bool seek(long long offset) override;
    long long size() const override { return size_; }

private:
    FILE *file_;
    long long size_;
};

#endif
