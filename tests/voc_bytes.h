// VOC files built byte by byte for the reader's tests.
#ifndef TESTS_VOC_BYTES_H
#define TESTS_VOC_BYTES_H

#include "test_files.h"

// The 26-byte file header (the reader skips it unread).
inline bytes voc_file_header()
{
    const char text[] = "Creative Voice File\x1A\x1A\x00\x0A\x01\x29\x11";
    return bytes(text, text + 26);
}

inline void put_length(bytes &out, unsigned long length)
{
    out.push_back(static_cast<unsigned char>(length));
    out.push_back(static_cast<unsigned char>(length >> 8));
    out.push_back(static_cast<unsigned char>(length >> 16));
}

// Type 1: length, time constant, pack byte, samples.
inline bytes sound_block(const bytes &samples, unsigned char rate = 0xA5,
                         unsigned char pack = 0)
{
    bytes out = {0x01};
    put_length(out, samples.size() + 2);
    out.push_back(rate);
    out.push_back(pack);
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

// Type 2: length, samples.
inline bytes continuation_block(const bytes &samples)
{
    bytes out = {0x02};
    put_length(out, samples.size());
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

inline bytes concat(std::initializer_list<bytes> parts)
{
    size_t n = 0;
    for (const bytes &p : parts) n += p.size();
    bytes out;
    out.reserve(n);
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// n bytes counting up from `start`.
inline bytes counting(size_t n, unsigned start = 0)
{
    bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>((start + i) % 256);
    return out;
}

// 8-bit samples as a reader hands them on.
inline std::vector<int> as_read(const bytes &b)
{
    std::vector<int> out;
    for (unsigned char s : b) out.push_back((s - 128) * 256);
    return out;
}

// A block of `type` with `content` after its length.
inline bytes block(unsigned char type, const bytes &content)
{
    bytes out = {type};
    put_length(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// A whole VOC file: header, the given blocks, a terminator.
inline bytes voc_file(std::initializer_list<bytes> blocks)
{
    bytes out = concat({voc_file_header(), concat(blocks)});
    out.push_back(0x00);
    return out;
}

#endif
