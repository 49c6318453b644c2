#include "container_header.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool at(const unsigned char *b, size_t n, size_t offset, const char *text)
{
    const size_t length = std::strlen(text);
    return n >= offset + length && std::memcmp(b + offset, text, length) == 0;
}

std::uint32_t be32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
std::uint32_t le32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}
std::uint64_t le64(const unsigned char *p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }
std::uint64_t be64(const unsigned char *p) { return static_cast<std::uint64_t>(be32(p)) << 32 | be32(p + 4); }

// No declared end is believed past this (2^62 bytes): a size of all ones
// or near it is no size.
constexpr std::uint64_t MOST = 1ULL << 62;

long long end_at(std::uint64_t start, std::uint64_t length)
{
    if (length >= MOST || start >= MOST) return -1;
    return static_cast<long long>(start + length);
}

// RF64: the sizes are in the "ds64" chunk; the sound is the "data" chunk.
long long rf64_end(const unsigned char *b, size_t n)
{
    if (!at(b, n, 12, "ds64") || n < 12 + 8 + 24) return -1;
    const std::uint64_t data_size = le64(b + 12 + 8 + 8);
    for (std::uint64_t pos = 12; pos + 8 <= n;) {
        const std::uint32_t size = le32(b + pos + 4);
        if (at(b, n, static_cast<size_t>(pos), "data"))
            return data_size == 0 ? -1 : end_at(pos + 8, data_size);
        pos += 8 + static_cast<std::uint64_t>(size) + (size & 1);
    }
    return -1;
}

// Wave64: chunks of a 16-byte GUID (its first four bytes the name) and a
// 64-bit size that counts the chunk's own 24 bytes, each on 8 bytes.
long long w64_end(const unsigned char *b, size_t n)
{
    for (std::uint64_t pos = 40; pos + 24 <= n;) {
        const std::uint64_t size = le64(b + pos + 16);
        if (at(b, n, static_cast<size_t>(pos), "data"))
            return size <= 24 ? -1 : end_at(pos, size);
        if (size < 24 || size >= MOST) return -1;
        pos += (size + 7) & ~7ULL;
    }
    return -1;
}

// AU: the sound's offset and size in the header; a size of all ones is
// none (a stream).
long long au_end(const unsigned char *b, size_t n, bool big)
{
    if (n < 12) return -1;
    const std::uint32_t offset = big ? be32(b + 4) : le32(b + 4), size = big ? be32(b + 8) : le32(b + 8);
    return size == 0xFFFFFFFFu || size == 0 ? -1 : end_at(offset, size);
}

// NIST SPHERE: a text header of a declared length, with the sound's
// samples per channel, channels and bytes a sample.
long long nist_end(const unsigned char *b, size_t n)
{
    const size_t text = n < 4096 ? n : 4096;
    const std::string header(reinterpret_cast<const char *>(b), text);
    if (header.compare(0, 8, "NIST_1A\n") != 0) return -1;
    const long long header_size = std::strtoll(header.c_str() + 8, nullptr, 10);
    auto field = [&](const char *name, long long fallback) {
        const size_t where = header.find(std::string(name) + " -i ");
        if (where == std::string::npos) return fallback;
        return std::strtoll(header.c_str() + where + std::strlen(name) + 4, nullptr, 10);
    };
    const long long samples = field("sample_count", -1), channels = field("channel_count", 1),
                    bytes = field("sample_n_bytes", -1);
    if (header_size <= 0 || samples <= 0 || channels <= 0 || bytes <= 0) return -1;
    if (samples >= (1LL << 40) || channels > 1024 || bytes > 8) return -1;
    return header_size + samples * channels * bytes;
}

// AVR: a header of 128 bytes with the sound's length in samples of its
// width. (For two channels, writers differ on whether that counts frames
// or samples: the shorter reading is taken, which is whole either way.)
long long avr_end(const unsigned char *b, size_t n)
{
    if (n < 30) return -1;
    const unsigned width = static_cast<unsigned>(b[14]) << 8 | b[15];
    const std::uint32_t frames = be32(b + 26);
    if ((width != 8 && width != 16) || frames == 0) return -1;
    return end_at(128, static_cast<std::uint64_t>(frames) * (width / 8));
}

// CAF: chunks of a type and a 64-bit size; the "data" chunk's size counts
// its 4 bytes of edit count, and -1 is none (written to the end).
long long caf_end(const unsigned char *b, size_t n)
{
    for (std::uint64_t pos = 8; pos + 12 <= n;) {
        const std::uint64_t size = be64(b + pos + 4);
        if (at(b, n, static_cast<size_t>(pos), "data"))
            return size == ~0ULL || size == 0 ? -1 : end_at(pos + 12, size);
        if (size >= MOST) return -1;
        pos += 12 + size;
    }
    return -1;
}

// IFF 8SVX and 16SV: the sound is the BODY chunk.
long long svx_end(const unsigned char *b, size_t n)
{
    for (std::uint64_t pos = 12; pos + 8 <= n;) {
        const std::uint32_t size = be32(b + pos + 4);
        if (at(b, n, static_cast<size_t>(pos), "BODY")) return size == 0 ? -1 : end_at(pos + 8, size);
        pos += 8 + static_cast<std::uint64_t>(size) + (size & 1);
    }
    return -1;
}

}  // namespace

bool sndfile_marker(const unsigned char *b, size_t n, long long size)
{
    // libsndfile reads the first 12 bytes first: a shorter file is no sound.
    if (n < 12) return false;
    auto is = [&](size_t offset, const char *text) { return std::memcmp(b + offset, text, 4) == 0; };
    if ((is(0, "RIFF") || is(0, "RIFX") || is(0, "RF64")) && is(8, "WAVE")) return true;
    if (is(0, "FORM"))
        return is(8, "AIFF") || is(8, "AIFC") || is(8, "8SVX") || is(8, "16SV");
    if (is(0, ".snd") || is(0, "dns.") || is(0, "fap ") || is(0, " paf") || is(0, "NIST")) return true;
    if (is(0, "Crea") && is(4, "tive")) return true;
    if ((b[0] == 0x64 && b[1] == 0xA3 && (b[2] & 0xF8) == 0 && b[3] == 0) ||
        (b[0] == 0 && (b[1] & 0xF8) == 0 && b[2] == 0xA3 && b[3] == 0x64))
        return true;  // IRCAM
    if (is(0, "riff")) return true;  // Wave64
    static const unsigned char mat4_be[12] = {0, 0, 3, 0xE8, 0, 0, 0, 1, 0, 0, 0, 1};
    static const unsigned char mat4_le[12] = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    if (std::memcmp(b, mat4_be, 12) == 0 || std::memcmp(b, mat4_le, 12) == 0) return true;
    if (is(0, "MATL") && is(4, "AB 5")) return true;
    if (is(0, "PVF1")) return true;
    if (is(0, "Exte") && is(4, "nded") && is(8, " Ins")) return true;  // XI
    if (is(0, "caff") && is(8, "desc")) return true;
    if (is(0, "OggS")) return true;
    if (is(0, "ALaw") && is(4, "Soun") && is(8, "dFil")) return true;  // WVE
    if (b[0] == 0xF0 && b[1] == 0x7E && (b[2] & 0x80) == 0 && b[3] == 0x01) return true;  // SDS
    if (b[0] == 1 && b[1] == 4) return true;  // MPC2K
    // HTK: a count of 16-bit samples that gives the file's length exactly.
    if (b[8] == 0 && b[9] == 2 && b[10] == 0 && b[11] == 0 && 2 * static_cast<long long>(be32(b)) + 12 == size)
        return true;
    if (is(0, "fLaC") || is(0, "2BIT")) return true;
    return false;
}

long long declared_sound_end(const unsigned char *b, size_t n)
{
    if (n < 12) return -1;
    if (at(b, n, 0, "RF64") && at(b, n, 8, "WAVE")) return rf64_end(b, n);
    if (at(b, n, 0, "riff")) return w64_end(b, n);
    if (at(b, n, 0, ".snd")) return au_end(b, n, true);
    if (at(b, n, 0, "dns.")) return au_end(b, n, false);
    if (at(b, n, 0, "NIST_1A\n")) return nist_end(b, n);
    if (at(b, n, 0, "2BIT")) return avr_end(b, n);
    if (at(b, n, 0, "caff")) return caf_end(b, n);
    if (at(b, n, 0, "FORM") && (at(b, n, 8, "8SVX") || at(b, n, 8, "16SV"))) return svx_end(b, n);
    return -1;
}
