/*
 * Hands out a stream's bytes in order through one buffer. After input_start, reads, skips and
 * peeks use the held bytes and call input_fill when these run out; large reads bypass the buffer.
 * The next byte's offset is start plus pos, so a change to one needs a matching change to the
 * other. End of file and errors stay set and stop further stream reads.
 */
#include "byte_input.h"

#include <cstring>

namespace {
// A read of this many bytes or more, with none held, skips the buffer.
const size_t DIRECT = 4096;
}  // namespace

void input_start(byte_input &in, byte_stream &stream, const std::string &name)
{
    in.stream = &stream;
    in.name = name;
    in.size = stream.size();
    in.pos = in.end = 0;
    in.start = 0;
    in.eof = false;
    in.error = 0;
}

bool input_fill(byte_input &in)
{
    if (in.eof || in.error) return false;
    // Keeps what is not handed out yet, then reads behind it.
    const size_t keep = in.end - in.pos;
    if (keep && in.pos) std::memmove(in.buffer, in.buffer + in.pos, keep);
    // With start 100, pos 10 and end 30, 20 bytes are kept and start becomes 110, so input_offset
    // still gives 110.
    in.start += static_cast<long long>(in.pos);
    in.pos = 0;
    in.end = keep;
    int error = 0;
    const size_t got = in.stream->read(in.buffer + keep, sizeof in.buffer - keep, error);
    in.end += got;
    if (got == 0) {
        if (error)
            in.error = error;
        else
            in.eof = true;
        return false;
    }
    return true;
}

size_t input_read(byte_input &in, void *out, size_t n)
{
    unsigned char *to = static_cast<unsigned char *>(out);
    size_t done = 0;
    while (done < n) {
        if (in.pos == in.end && n - done >= DIRECT && !in.eof && !in.error) {
            // Nothing held, and much asked for: read straight into it.
            in.start += static_cast<long long>(in.end);
            in.pos = in.end = 0;
            int error = 0;
            const size_t got = in.stream->read(to + done, n - done, error);
            in.start += static_cast<long long>(got);
            done += got;
            if (got == 0) {
                if (error)
                    in.error = error;
                else
                    in.eof = true;
                break;
            }
            continue;
        }
        if (in.pos == in.end && !input_fill(in)) break;
        size_t chunk = in.end - in.pos;
        if (chunk > n - done) chunk = n - done;
        std::memcpy(to + done, in.buffer + in.pos, chunk);
        in.pos += chunk;
        done += chunk;
    }
    return done;
}

size_t input_peek(byte_input &in, size_t n)
{
    if (n > sizeof in.buffer) n = sizeof in.buffer;
    // One fill may bring fewer bytes than are wanted, as from a pipe, so this repeats until n are
    // held.
    while (in.end - in.pos < n && input_fill(in)) {
    }
    const size_t have = in.end - in.pos;
    return have < n ? have : n;
}

// Reads through the bytes instead of seeking, so the count covers only bytes that were there.
long long input_skip(byte_input &in, long long n)
{
    long long done = 0;
    while (done < n) {
        if (in.pos == in.end && !input_fill(in)) break;
        long long chunk = static_cast<long long>(in.end - in.pos);
        if (chunk > n - done) chunk = n - done;
        in.pos += static_cast<size_t>(chunk);
        done += chunk;
    }
    return done;
}

bool input_seek(byte_input &in, long long offset)
{
    // The end counts as inside: with start 100 and end 50, offset 150 sets pos to 50 and needs no
    // stream seek.
    if (offset >= in.start && offset <= in.start + static_cast<long long>(in.end)) {
        in.pos = static_cast<size_t>(offset - in.start);
        return true;
    }
    if (!in.stream->seek(offset)) return false;
    in.start = offset;
    in.pos = in.end = 0;
    in.eof = false;
    return true;
}
