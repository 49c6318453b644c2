// The tape's format, the one place that both programs and the decoder take
// it from.
//
// A tape is a run of bytes sent as bit cells at 1,000,000 / 91 samples a
// second, 8 samples a cell: the level changes at the end of every cell and,
// for a 1, once more in its middle (biphase mark code). The bits of a byte go
// most significant first. A tape on the cassette is its header, 255 bytes
// 0xAA (2,040 cells of alternating bits, for the reader's clock to lock on),
// the sync byte 0x66, the tape's bytes and a trailing byte 0xFF, which holds
// the last data bit's closing edge.
#ifndef TAPE_FORMAT_H
#define TAPE_FORMAT_H

// The tape's samples: one every 91 microseconds, as in the VOC file (the
// VOC time constant 0xA5).
constexpr long TAPE_SAMPLE_MICROSECONDS = 91;
constexpr double TAPE_RATE = 1000000.0 / 91.0;
constexpr unsigned char TAPE_VOC_TIME_CONSTANT = 256 - TAPE_SAMPLE_MICROSECONDS;  // 0xA5
// The rate that sound files of these samples declare: 1,000,000 / 91 Hz as
// a whole number of hertz.
constexpr long TAPE_FILE_RATE = 10989;
// The levels of the tape's 8-bit unsigned samples.
constexpr unsigned char SAMPLE_LOW = 0x00;
constexpr unsigned char SAMPLE_HIGH = 0xFF;
constexpr unsigned char SAMPLE_SILENT = 0x80;  // the lead before the signal

// A bit cell, in samples.
constexpr int CELL_SAMPLES = 8;

constexpr unsigned char HEADER_BYTE = 0xAA;
constexpr int HEADER_LENGTH = 255;                       // bytes
constexpr int HEADER_CELLS = HEADER_LENGTH * 8;          // 2,040
constexpr unsigned char SYNC_BYTE = 0x66;
constexpr unsigned char TRAILING_BYTE = 0xFF;

// Bits into bytes, the most significant first.
struct byte_packer {
    unsigned value = 0;  // the bits of the byte in progress, in place
    int bit_index = 7;   // where its next bit goes (7: no bit of a byte in progress)

    // Adds a bit; true when that completed a byte, which is then in `byte`
    // (and the packer starts the next).
    bool put(int bit, unsigned &byte)
    {
        value |= static_cast<unsigned>(bit) << bit_index;
        if (--bit_index >= 0) return false;
        byte = value;
        value = 0;
        bit_index = 7;
        return true;
    }
    bool in_progress() const { return bit_index != 7; }
};

// The byte of 8 bits (0 or 1 each), the first the most significant.
inline unsigned pack_byte(const unsigned char *bits)
{
    return static_cast<unsigned>(bits[0] << 7 | bits[1] << 6 | bits[2] << 5 | bits[3] << 4 | bits[4] << 3 |
                                 bits[5] << 2 | bits[6] << 1 | bits[7]);
}

// Whether bits packed into bytes end with the trailing byte 0xFF: the last
// seven bits are ones from a byte's start (its last bit, which needs the edge
// after it, never came), or the last whole byte is it. `bytes` counts the
// whole bytes so far (1: the sync byte alone, which ends a tape that holds
// nothing else), `last_byte` is the last of them.
inline bool trailer_read(const byte_packer &packer, long long bytes, int last_byte)
{
    const int have = 7 - packer.bit_index;
    if (have == 7) return (packer.value >> (packer.bit_index + 1)) == (TRAILING_BYTE >> 1);
    if (have == 0) return bytes == 1 || last_byte == TRAILING_BYTE;
    return false;
}

#endif
