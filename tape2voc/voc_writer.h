// The VOC writer: the samples as a VOC file (Creative Voice File 1.10) of
// one sound data block at 1,000,000 / 91 Hz, 8-bit unsigned, continuation
// blocks and a terminator. Every block but the last is 16384 bytes long and
// reaches the stream as one write.
#ifndef TAPE2VOC_VOC_WRITER_H
#define TAPE2VOC_VOC_WRITER_H

#include <cstdio>
#include <memory>

#include "encoder.h"

class voc_writer : public sample_sink {
public:
    // Writes to `out`, which must not have been used yet: the writer gives
    // it a large buffer of its own (the writer must outlive the stream's
    // use, up to its fclose).
    explicit voc_writer(FILE *out);
    voc_writer(const voc_writer &) = delete;
    voc_writer &operator=(const voc_writer &) = delete;

    // The file header; the first block begins.
    void start();
    void put(const unsigned char *samples, size_t count) override;
    // The last block, the terminator, and everything out of the stream's
    // buffer.
    void finish();

    // errno of the first write that failed, 0 while none has; after a
    // failure nothing more is written.
    int error() const { return error_; }

private:
    void write_out(const void *data, size_t size);
    void write_block();

    FILE *out_;
    std::unique_ptr<char[]> stream_buffer_;
    int error_ = 0;
    size_t used_ = 0;  // of the block, its header included
    unsigned char block_[16384];
};

#endif
