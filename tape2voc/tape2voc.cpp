#include "tape2voc.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "messages.h"
#include "sound_writer.h"

const program_values tape2voc_values = {
    "tape2voc",
    "\nThis tools reads a virtual tape for the Kestrin Emulator and converts it to a VOC file \n",
    "USAGE: TAPE2VOC [options] casfile[.CAS] [vocfile[.VOC]]\n",
    "Writes the tape's signal as a VOC file (8-bit unsigned mono, 1,000,000/91 Hz), or\n"
    "as a WAV, AIFF or FLAC file of the same samples when the output name ends in\n"
    ".wav, .aif, .aiff or .flac.\n",
    ".CAS",
    ".VOC",
    nullptr,
    "Exit status:\n"
    "  0    the sound file is written\n"
    "  1    a wrong command line, a file that can't be read or written, an existing\n"
    "       file kept\n"
    "  255  closing the VOC file failed (the data may not all be on disk)\n",
};

namespace {

// The output stream and the block in the making (block header followed by
// its samples).
FILE *savedatei = nullptr;
unsigned char databuffer[16384];
int buffer_length = 0;

// File header: signature, end-of-text byte, offset of the first block (26),
// version 1.10, and the version's check word (~0x010A + 0x1234).
const unsigned char header_data[26] = {
    'C', 'r', 'e', 'a', 't', 'i', 'v', 'e', ' ', 'V', 'o', 'i', 'c', 'e',
    ' ', 'F', 'i', 'l', 'e', 0x1A, 0x1A, 0x00, 0x0A, 0x01, 0x29, 0x11};

// errno of the first write that failed, 0 while none has; after a failure
// nothing more is written.
int write_error = 0;

// The samples go to a sound file of libsndfile's instead of VOC blocks:
// the buffer then holds samples only, and the reason of a failure is kept.
bool to_sound_file = false;
std::string sound_error;

void write_out(const void *data, size_t size)
{
    if (write_error) return;
    if (std::fwrite(data, 1, size, savedatei) != size) write_error = errno ? errno : EIO;
}

// The virtual tape file, read through a buffer of our own.
FILE *datei = nullptr;
unsigned char inbuffer[65536];
size_t in_pos = 0;
size_t in_end = 0;
bool in_done = false;  // a read found the end of the file or failed
int in_error = 0;      // errno of a failed read, 0 if none
long long in_total = 0;  // bytes read

// One byte of the input, or EOF once the file has ended or a read failed.
int read_tape_byte()
{
    if (in_pos == in_end) {
        in_pos = 0;
        in_end = std::fread(inbuffer, 1, sizeof inbuffer, datei);
        if (in_end == 0) {
            if (std::ferror(datei)) in_error = errno ? errno : EIO;
            in_done = true;
            return EOF;
        }
        in_total += static_cast<long long>(in_end);
    }
    return inbuffer[in_pos++];
}

// The 64 samples of every byte sent from either level, and the level after
// it, worked out once: code_byte then copies a byte's samples in one go.
unsigned char byte_samples[2][256][64];
unsigned char level_after[2][256];

// A bit cell is two halves of 4 samples. The level changes at the end of
// every cell and, for a 1 bit, once more in its middle; bits go most
// significant first.
void modulate(unsigned char value, int level, unsigned char *out)
{
    for (int bitindex = 7; bitindex >= 0; --bitindex) {
        for (int i = 0; i < 4; ++i) *out++ = level ? 0xFF : 0x00;
        if (value & (1u << bitindex)) level = !level;
        for (int i = 0; i < 4; ++i) *out++ = level ? 0xFF : 0x00;
        level = !level;
    }
}

void build_sample_table()
{
    for (int level = 0; level < 2; ++level)
        for (int value = 0; value < 256; ++value) {
            unsigned char *out = byte_samples[level][value];
            modulate(static_cast<unsigned char>(value), level, out);
            // The last sample is the level before the final change.
            level_after[level][value] = out[63] == 0x00;
        }
}

}  // namespace

void voc_writer_start(FILE *out)
{
    savedatei = out;
    buffer_length = 0;
    write_error = 0;
    // The stream gathers many blocks for each system write: large writes
    // cost the system far less per byte (a buffer of the block size or less
    // would also split every block into two writes).
    static char stream_buffer[1 << 18];
    std::setvbuf(savedatei, stream_buffer, _IOFBF, sizeof stream_buffer);
    static bool table_built = false;
    if (!table_built) {
        build_sample_table();
        table_built = true;
    }
}

void write_voc_header()
{
    write_out(header_data, sizeof header_data);
    // Sound data block: type 1, length of a full block (0x3FFC), time
    // constant 0xA5 (1,000,000 / 91 Hz), pack byte 0 (8-bit unsigned).
    const unsigned char start[6] = {0x01, 0xFC, 0x3F, 0x00, 0xA5, 0x00};
    std::memcpy(databuffer, start, sizeof start);
    buffer_length = 6;
}

namespace {

// The buffer is full: out it goes, and the next block begins.
void flush_block()
{
    if (to_sound_file) {
        if (sound_error.empty()) sound_writer_put(databuffer, sizeof databuffer, sound_error);
        buffer_length = 0;
        return;
    }
    write_out(databuffer, sizeof databuffer);
    // Continuation block: type 2, length of a full block.
    const unsigned char next[4] = {0x02, 0xFC, 0x3F, 0x00};
    std::memcpy(databuffer, next, sizeof next);
    buffer_length = 4;
}

}  // namespace

void write_byte(unsigned char data)
{
    if (buffer_length == sizeof databuffer) flush_block();
    databuffer[buffer_length++] = data;
}

void close_vocfile()
{
    // The length counts what follows the block header; the third byte stays
    // 0, since no block holds more than 16380 bytes.
    const int length = buffer_length - 4;
    databuffer[1] = static_cast<unsigned char>(length & 0xFF);
    databuffer[2] = static_cast<unsigned char>(length >> 8);
    write_out(databuffer, static_cast<size_t>(buffer_length));
    const unsigned char terminator = 0;
    write_out(&terminator, 1);
    // What the stream still holds is part of the writes: a failure to get it
    // out is a write error, not a failed close.
    if (!write_error && std::fflush(savedatei) != 0) write_error = errno ? errno : EIO;
}

int voc_write_error() { return write_error; }

void code_byte(unsigned char value, int *high)
{
    const int level = *high != 0;
    const unsigned char *samples = byte_samples[level][value];
    if (buffer_length <= static_cast<int>(sizeof databuffer) - 64) {
        std::memcpy(databuffer + buffer_length, samples, 64);
        buffer_length += 64;
    } else {
        // The block fills up within this byte.
        for (int i = 0; i < 64; ++i) write_byte(samples[i]);
    }
    *high = level_after[level][value];
}

void tape2voc_convert(frame_files &files, report &r)
{
    datei = files.input;
    in_pos = in_end = 0;
    in_done = false;
    in_error = 0;
    in_total = 0;
    voc_writer_start(files.output);
    const output_kind kind = output_kind_of(files.destpath);
    to_sound_file = kind != OUTPUT_VOC;
    sound_error.clear();

    int high = 0;
    if (to_sound_file) {
        buffer_length = 0;
        sound_writer_open(files.output, kind, sound_error);
    } else {
        write_voc_header();
    }
    for (int i = 0; i < 255; ++i) code_byte(0xAA, &high);

    // Leading 0xAA bytes are skipped; the first other byte is the sync
    // byte, which is replaced by 0x66.
    int c;
    do
        c = read_tape_byte();
    while (c == 0xAA);
    code_byte(0x66, &high);

    // The read that finds the end yields EOF, whose low 8 bits (0xFF) go
    // out as the trailing byte; a failed read ends the data the same way.
    while (!in_done) {
        c = read_tape_byte();
        code_byte(static_cast<unsigned char>(c), &high);
    }
    if (to_sound_file) {
        if (sound_error.empty())
            sound_writer_put(databuffer, static_cast<size_t>(buffer_length), sound_error);
        std::string closing;
        if (!sound_writer_close(closing) && sound_error.empty()) sound_error = closing;
        if (!sound_error.empty())
            fail(r, 1, MSG_CANT_DO, "write", files.destpath.c_str(), sound_error.c_str());
    } else {
        close_vocfile();
    }

    std::fclose(datei);
    files.input = nullptr;
    if (in_error)
        fail_file(r, "read", files.path, in_error);
    else if (files.input_size >= 0 && in_total < files.input_size)
        fail(r, 1, MSG_SHRUNK, files.path.c_str(), in_total, files.input_size);
    if (write_error) fail_file(r, "write", files.destpath, write_error);
    const int closed = std::fclose(files.output);
    files.output = nullptr;
    if (closed != 0 && !write_error) {
        fail_file(r, "write", files.destpath, errno);
        r.status = 255;
    }
}
