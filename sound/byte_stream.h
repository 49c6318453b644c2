// Where the bytes of a recording come from. The caller provides the
// stream: the command line reads a file or a pipe, the fuzzers and the
// tests a buffer in memory, a web page the browser's file.
#ifndef SOUND_BYTE_STREAM_H
#define SOUND_BYTE_STREAM_H

#include <cstddef>

class byte_stream {
public:
    virtual ~byte_stream() = default;
    // Reads up to n bytes into `to`; fewer at the end, after a failure,
    // whose error number (errno's) goes to `error` (left alone at the end),
    // and from a pipe when fewer have come yet; none only at the end or
    // after a failure.
    virtual size_t read(void *to, size_t n, int &error) = 0;
    // Moves to a byte offset from the start; false when the stream cannot
    // go there (a pipe).
    virtual bool seek(long long offset) = 0;
    // The size in bytes when the stream was opened; -1 when unknown (a pipe
    // or a device).
    virtual long long size() const = 0;
    // True when the stream ended early because the run was asked to stop
    // (Ctrl-C while reading live): its end is no end of the recording, and
    // what it declared beyond it is not missing but not read.
    virtual bool interrupted() const { return false; }
};

// Bytes held in memory (the caller keeps them). With `pipe` the stream
// behaves as a pipe does: no size, no seek.
class memory_stream : public byte_stream {
public:
    memory_stream(const void *data, size_t n, bool pipe = false)
        : data_(static_cast<const unsigned char *>(data)), n_(n), pipe_(pipe)
    {
    }
    size_t read(void *to, size_t n, int &error) override;
    bool seek(long long offset) override;
    long long size() const override { return pipe_ ? -1 : static_cast<long long>(n_); }

private:
    const unsigned char *data_;
    size_t n_, pos_ = 0;
    bool pipe_;
};

#endif
