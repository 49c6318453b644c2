#include "voc_reader.h"

#include "messages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// 8-bit unsigned samples as 16-bit signed ones: (b - 128) * 256.
void widen_unsigned_bytes(const unsigned char *bytes, size_t n, sample_t *out)
{
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen at a time: the byte with its top bit turned is (b - 128), and
    // as the high byte of a 16-bit number it is (b - 128) * 256.
    const __m128i top = _mm_set1_epi8(static_cast<char>(0x80)), zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i)), top);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_unpacklo_epi8(zero, b));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 8), _mm_unpackhi_epi8(zero, b));
    }
#endif
    for (; i < n; ++i) out[i] = static_cast<sample_t>((bytes[i] - 128) * 256);
}

const long long WRAP = 1LL << 24;  // a block length has 24 bits

// A little-endian number of `size` bytes; false when the file ends first.
bool read_number(byte_input &in, int size, long long &value)
{
    value = 0;
    for (int i = 0; i < size; ++i) {
        const int b = input_byte(in);
        if (b < 0) return false;
        value |= static_cast<long long>(b) << (8 * i);
    }
    return true;
}

// A block that this reader does not take (compressed, of an unknown type):
// the sound ends there, with an error that names the file.
void fail_not_taken(voc_reader::blocks &r, const char *text, int value = 0)
{
    fail(r.said.errors, 1, text, r.in->name.c_str(), value);
    r.end = END_FAILED;
}

// The file ended or could not be read inside a block's own fields.
void fail_in_header(voc_reader::blocks &r, long long block_at)
{
    if (r.in->error)
        fail_file(r.said.errors, "read", r.in->name, r.in->error);
    else
        fail(r.said.errors, 1, MSG_CUT_IN_BLOCK_HEADER, r.in->name.c_str(), block_at);
    r.end = END_FAILED;
}

void fail_block(voc_reader::blocks &r, int type, long long block_at, const char *what)
{
    fail(r.said.errors, 1, MSG_BAD_BLOCK, r.in->name.c_str(), type, block_at, what);
    r.end = END_FAILED;
}

// True when the bytes from `offset` on read as blocks that end with a
// terminator as the last byte of the file, or at its very end. The reading
// position is kept.
bool chain_fits(byte_input &in, long long offset)
{
    const long long back = input_offset(in);
    bool fits = false;
    for (int blocks = 0; blocks < 100000 && input_seek(in, offset); ++blocks) {
        long long type, length;
        if (!read_number(in, 1, type)) {
            fits = offset == in.size;
            break;
        }
        if (type == 0) {
            fits = offset == in.size - 1;
            break;
        }
        if (type > 9 || !read_number(in, 3, length)) break;
        offset += 4 + length;
        if (offset > in.size) break;
    }
    // The position was in the file before; seeking back there works.
    input_seek(in, back);
    return fits;
}

// sox writes all its sound as one block, whose 24-bit length wraps past
// 16 MiB, and declares its type-9 blocks 8 bytes short. When the declared
// end of a block lies such a distance before the end of the file's sound
// (the terminator, or the end of the file), and the bytes after it do not
// read as blocks, the block runs to that end.
long long hidden_length(voc_reader::blocks &r, int type, long long declared_end)
{
    byte_input &in = *r.in;
    if (in.size < 0 || declared_end >= in.size) return 0;
    const long long rest = in.size - declared_end;
    for (long long terminator = 1; terminator >= 0; --terminator) {
        const long long extra = rest - terminator;
        const bool wrapped = extra > 0 && extra % WRAP == 0;
        const bool short_by_8 = type == 9 && extra >= 8 && (extra - 8) % WRAP == 0;
        if ((wrapped || short_by_8) && !chain_fits(in, declared_end)) {
            if (extra >= WRAP)
                report_err(r.said.warnings, MSG_WRAPPED_LENGTH, in.name.c_str(), extra);
            return extra;
        }
    }
    return 0;
}

double rate_of_time_constant(long long tc) { return 1000000.0 / static_cast<double>(256 - tc); }

// Begins a block of samples of `length` bytes that starts at the reader's
// position.
void begin_samples(voc_reader::blocks &r, int type, long long length)
{
    length += hidden_length(r, type, input_offset(*r.in) + length);
    r.left = length;
    r.block_declared = length / (r.bits / 8);
}

// Starts at the file's first byte.
void start(voc_reader::blocks &r, byte_input &in)
{
    r = voc_reader::blocks();
    r.in = &in;
    input_skip(in, 26);
}

}  // namespace

voc_reader::voc_reader(byte_input &in) { start(blocks_, in); }

bool voc_reader::rewind()
{
    byte_input &in = *blocks_.in;
    if (in.size < 0 || !input_seek(in, 0)) return false;
    start(blocks_, in);
    return true;
}

bool voc_reader::next_run(sound_format &run_format)
{
    blocks &r = blocks_;
    byte_input &in = *r.in;
    // What is left of a block that ended in the middle of a frame.
    if (r.left > 0) input_skip(in, r.left);
    r.left = 0;
    r.silence = 0;
    while (r.end == END_NOT_YET) {
        const long long at = input_offset(in);
        const int type = input_byte(in);
        if (type < 0) {
            if (in.error) {
                fail_file(r.said.errors, "read", in.name, in.error);
                r.end = END_FAILED;
            } else {
                // No terminator: the type byte lies past the end.
                fail_not_taken(r, MSG_UNKNOWN_BLOCK, 255);
            }
            return false;
        }
        if (type == 0) {
            r.end = END_TERMINATOR;
            return false;
        }
        if (type > 9) {
            fail_not_taken(r, MSG_UNKNOWN_BLOCK, type);
            return false;
        }
        long long length;
        if (!read_number(in, 3, length)) {
            fail_in_header(r, at);
            return false;
        }
        switch (type) {
        case 1: {  // sound data: time constant, pack byte, samples
            long long tc, pack;
            if (length < 2) {
                fail_block(r, type, at, "is too short for its own fields");
                return false;
            }
            if (!read_number(in, 1, tc) || !read_number(in, 1, pack)) {
                fail_in_header(r, at);
                return false;
            }
            r.format.rate = rate_of_time_constant(tc);
            r.format.channels = 1;
            if (r.extended) {
                r.format = r.extended_format;
                pack = r.extended_pack;
                r.extended = false;
            }
            if (pack != 0) {
                fail_not_taken(r, MSG_COMPRESSED);
                return false;
            }
            r.bits = 8;
            r.have_format = true;
            begin_samples(r, type, length - 2);
            break;
        }
        case 2:  // continuation: samples at the format of the block before
            if (!r.have_format) {
                r.format = sound_format();
                r.bits = 8;
                r.have_format = true;
            }
            begin_samples(r, type, length);
            break;
        case 3: {  // silence: frames less one, time constant
            long long count, tc;
            if (length < 3) {
                fail_block(r, type, at, "is too short for its own fields");
                return false;
            }
            if (!read_number(in, 2, count) || !read_number(in, 1, tc)) {
                fail_in_header(r, at);
                return false;
            }
            input_skip(in, length - 3);
            const double seconds = static_cast<double>(count + 1) / rate_of_time_constant(tc);
            if (!r.have_format) {
                r.format = sound_format();
                r.format.rate = rate_of_time_constant(tc);
                r.bits = 8;
                r.have_format = true;
            }
            r.silence = static_cast<long long>(seconds * r.format.rate + 0.5);
            break;
        }
        case 8: {  // rate and channels of the next sound data block
            long long tc, pack, mode;
            if (length < 4) {
                fail_block(r, type, at, "is too short for its own fields");
                return false;
            }
            if (!read_number(in, 2, tc) || !read_number(in, 1, pack) ||
                !read_number(in, 1, mode)) {
                fail_in_header(r, at);
                return false;
            }
            input_skip(in, length - 4);
            if (mode > 15) {
                fail_block(r, type, at, "declares more than 16 channels");
                return false;
            }
            r.extended = true;
            r.extended_format.channels = static_cast<int>(mode) + 1;
            r.extended_format.rate =
                256000000.0 / (r.extended_format.channels * static_cast<double>(65536 - tc));
            r.extended_pack = static_cast<int>(pack);
            break;
        }
        case 9: {  // rate, bits, channels, codec, 4 bytes reserved, samples
            long long rate, bits, channels, codec, reserved;
            if (length < 12) {
                fail_block(r, type, at, "is too short for its own fields");
                return false;
            }
            if (!read_number(in, 4, rate) || !read_number(in, 1, bits) ||
                !read_number(in, 1, channels) || !read_number(in, 2, codec) ||
                !read_number(in, 4, reserved)) {
                fail_in_header(r, at);
                return false;
            }
            const bool pcm8 = codec == 0 && bits == 8, pcm16 = codec == 4 && bits == 16;
            if (!pcm8 && !pcm16) {
                fail_not_taken(r, MSG_COMPRESSED);
                return false;
            }
            if (rate == 0 || channels == 0 || channels > 16) {
                fail_block(r, type, at,
                           rate == 0       ? "declares a rate of 0"
                           : channels == 0 ? "declares no channel"
                                           : "declares more than 16 channels");
                return false;
            }
            r.format.rate = static_cast<double>(rate);
            r.format.channels = static_cast<int>(channels);
            r.bits = static_cast<int>(bits);
            r.have_format = true;
            begin_samples(r, type, length - 12);
            break;
        }
        default:  // 4 marker, 5 text, 6 and 7 repeat: nothing to hear
            input_skip(in, length);
            break;
        }
        if (r.end != END_NOT_YET) return false;
        const long long frame_bytes = static_cast<long long>(r.bits / 8) * r.format.channels;
        if (r.silence > 0 || r.left >= frame_bytes) {
            run_format = r.format;
            run_format.bits = r.bits;
            return true;
        }
        input_skip(in, r.left);  // less than a frame
        r.left = 0;
    }
    return false;
}

size_t voc_reader::read(sample_t *out, size_t frames)
{
    blocks &r = blocks_;
    if (r.silence > 0) {
        const size_t n = static_cast<size_t>(
            r.silence < static_cast<long long>(frames) ? r.silence : static_cast<long long>(frames));
        for (size_t i = 0; i < n * static_cast<size_t>(r.format.channels); ++i) out[i] = 0;
        r.silence -= static_cast<long long>(n);
        return n;
    }
    byte_input &in = *r.in;
    const size_t bytes_per_sample = static_cast<size_t>(r.bits / 8);
    const size_t frame_bytes = bytes_per_sample * static_cast<size_t>(r.format.channels);
    long long want = static_cast<long long>(frames * frame_bytes);
    if (want > r.left) want = r.left / static_cast<long long>(frame_bytes) * static_cast<long long>(frame_bytes);
    if (want <= 0) return 0;
    size_t have = input_peek(in, static_cast<size_t>(want < 32768 ? want : 32768));
    have -= have % frame_bytes;
    if (have == 0) {
        // The file ends (or cannot be read) inside the block; a stream
        // stopped on request ends here as at the end of the recording.
        if (in.stream && in.stream->interrupted()) {
            r.end = END_OF_FILE;
        } else if (in.error) {
            fail_file(r.said.errors, "read", in.name, in.error);
            r.end = END_FAILED;
        } else if (in.size >= 0 && input_offset(in) + static_cast<long long>(in.end - in.pos) < in.size) {
            fail(r.said.errors, 1, MSG_SHRUNK, in.name.c_str(),
                 input_offset(in) + static_cast<long long>(in.end - in.pos), in.size);
            r.end = END_CUT;
        } else {
            fail(r.said.errors, 1, MSG_CUT_SHORT, in.name.c_str(),
                 r.left / static_cast<long long>(bytes_per_sample), r.block_declared);
            r.end = END_CUT;
        }
        r.left = 0;
        return 0;
    }
    const unsigned char *bytes = in.buffer + in.pos;
    const size_t samples = have / bytes_per_sample;
    if (r.bits == 8) {
        widen_unsigned_bytes(bytes, samples, out);
    } else {
        for (size_t i = 0; i < samples; ++i)
            out[i] = static_cast<sample_t>(static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
    }
    in.pos += have;
    r.left -= static_cast<long long>(have);
    return have / frame_bytes;
}
