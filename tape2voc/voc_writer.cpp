#include "voc_writer.h"

#include <cerrno>
#include <cstring>

namespace {

// The stream gathers many blocks for each system write: large writes cost
// the system far less per byte (a buffer of the block size or less would
// also split every block into two writes).
constexpr size_t STREAM_BUFFER = 1 << 18;

// File header: signature, end-of-text byte, offset of the first block (26),
// version 1.10, and the version's check word (~0x010A + 0x1234).
const unsigned char file_header[26] = {
    'C', 'r', 'e', 'a', 't', 'i', 'v', 'e', ' ', 'V', 'o', 'i', 'c', 'e',
    ' ', 'F', 'i', 'l', 'e', 0x1A, 0x1A, 0x00, 0x0A, 0x01, 0x29, 0x11};

// Sound data block: type 1, length of a full block (0x3FFC), time constant
// 0xA5 (1,000,000 / 91 Hz), pack byte 0 (8-bit unsigned).
const unsigned char first_block[6] = {0x01, 0xFC, 0x3F, 0x00, TAPE_VOC_TIME_CONSTANT, 0x00};
// Continuation block: type 2, length of a full block.
const unsigned char next_block[4] = {0x02, 0xFC, 0x3F, 0x00};

}  // namespace

voc_writer::voc_writer(FILE *out) : out_(out), stream_buffer_(new char[STREAM_BUFFER])
{
    std::setvbuf(out_, stream_buffer_.get(), _IOFBF, STREAM_BUFFER);
}

void voc_writer::write_out(const void *data, size_t size)
{
    if (error_) return;
    if (std::fwrite(data, 1, size, out_) != size) error_ = errno ? errno : EIO;
}

void voc_writer::start()
{
    write_out(file_header, sizeof file_header);
    std::memcpy(block_, first_block, sizeof first_block);
    used_ = sizeof first_block;
}

// The block is full: out it goes, and the next one begins.
void voc_writer::write_block()
{
    write_out(block_, sizeof block_);
    std::memcpy(block_, next_block, sizeof next_block);
    used_ = sizeof next_block;
}

void voc_writer::put(const unsigned char *samples, size_t count)
{
    while (count > 0) {
        // A full block waits for the next sample: the last block is never empty.
        if (used_ == sizeof block_) write_block();
        const size_t n = count < sizeof block_ - used_ ? count : sizeof block_ - used_;
        std::memcpy(block_ + used_, samples, n);
        used_ += n;
        samples += n;
        count -= n;
    }
}

void voc_writer::finish()
{
    // The length counts what follows the block header; the third byte stays
    // 0, since no block holds more than 16380 bytes.
    const size_t length = used_ - 4;
    block_[1] = static_cast<unsigned char>(length & 0xFF);
    block_[2] = static_cast<unsigned char>(length >> 8);
    write_out(block_, used_);
    const unsigned char terminator = 0;
    write_out(&terminator, 1);
    // What the stream still holds is part of the writes: a failure to get it
    // out is a write error, not a failed close.
    if (!error_ && std::fflush(out_) != 0) error_ = errno ? errno : EIO;
}
