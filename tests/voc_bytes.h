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
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A whole VOC file: header, the given blocks, a terminator.
inline bytes voc_file(std::initializer_list<bytes> blocks)
{
    bytes out = voc_file_header();
    for (const bytes &b : blocks) out.insert(out.end(), b.begin(), b.end());
    out.push_back(0x00);
    return out;
}

#endif
