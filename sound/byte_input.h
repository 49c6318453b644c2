// The input of voc2tape, buffered over the caller's byte stream, as every
// reader takes it: it counts what it hands out, lets the first bytes be
// looked at before a reader takes them, and never seeks unless a reader
// asks, so a pipe works too.
#ifndef SOUND_BYTE_INPUT_H
#define SOUND_BYTE_INPUT_H

#include <cstddef>
#include <string>

#include "byte_stream.h"

struct byte_input {
    byte_stream *stream = nullptr;
    std::string name;          // for messages
    long long size = -1;       // the stream's size when opened; -1 for a pipe or device
    unsigned char buffer[1 << 16];
    size_t pos = 0, end = 0;   // buffer[pos, end) not yet handed out
    long long start = 0;       // file offset of buffer[0]
    bool eof = false;          // a read found no byte left
    int error = 0;             // errno of a failed read or seek, 0 if none
};

void input_start(byte_input &in, byte_stream &stream, const std::string &name);

// Bytes handed out so far: the offset in the file of the next byte.
inline long long input_offset(const byte_input &in) { return in.start + static_cast<long long>(in.pos); }

// Refills the buffer; false at the end of the file or on an error.
bool input_fill(byte_input &in);

// The next byte, or -1 at the end of the file (or after an error).
inline int input_byte(byte_input &in)
{
    if (in.pos == in.end && !input_fill(in)) return -1;
    return in.buffer[in.pos++];
}

// Up to n bytes into `out`; fewer only at the end of the file.
size_t input_read(byte_input &in, void *out, size_t n);

// Makes at least n bytes (n at most the buffer's size) readable from the
// buffer without handing them out; returns how many are (fewer at the end).
size_t input_peek(byte_input &in, size_t n);

// Passes over n bytes; returns how many there were.
long long input_skip(byte_input &in, long long n);

// Moves to a file offset (within the buffer when it can, else by a seek of
// the file); false when the file cannot seek there.
bool input_seek(byte_input &in, long long offset);

#endif
