#include "voc2tape.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "program.h"

const program_values voc2tape_values = {
    "\nThis tools reads a VOC file and converts it to a virtual tape for the Kestrin Emulator\n",
    "USAGE: VOC2TAPE vocfile[.VOC] [casfile[.CAS]]\n",
    ".VOC",
    ".CAS",
};

namespace {

// ---- input -----------------------------------------------------------------

FILE *input = nullptr;     // the stream as opened, closed at the end of the run
FILE *datei = nullptr;     // the same stream until the terminator block, then null
const char *inname = "";
FILE *msg_out = stdout;
FILE *msg_err = stderr;

unsigned char inbuffer[65536];
size_t in_pos = 0;
size_t in_end = 0;
bool in_eof = false;       // a read has found no byte left

// Slow path of next_byte: refills the buffer; -1 at the end of the file.
int refill_input()
{
    if (in_eof) return -1;
    in_pos = 0;
    in_end = std::fread(inbuffer, 1, sizeof inbuffer, input);
    if (in_end == 0) {
        if (std::ferror(input)) {
            std::fprintf(msg_err, "Error: can't read %s: %s\n", inname,
                         platform_reason(errno ? errno : EIO));
            program_exit(1);
        }
        in_eof = true;
        return -1;
    }
    return inbuffer[in_pos++];
}

inline int next_byte()
{
    return in_pos < in_end ? inbuffer[in_pos++] : refill_input();
}

// ---- sample reader -----------------------------------------------------------

// Sample bytes of the current block not yet handed out; -1 after the
// terminator block.
long restlaenge = 0;

// A 24-bit block length, low byte first; a missing byte reads as 255.
long read_length()
{
    long length = 0;
    for (int shift = 0; shift < 24; shift += 8)
        length |= static_cast<long>(next_byte() & 0xFF) << shift;
    return length;
}

// Reads block headers until a block with samples begins; returns its first
// sample, or 128 at the terminator block.
int read_block_header()
{
    for (;;) {
        const unsigned char blocktype = static_cast<unsigned char>(next_byte());
        switch (blocktype) {
        case 0:  // terminator block
            std::fputs("End of VOC-file!\n", msg_out);
            datei = nullptr;
            restlaenge = -1;
            return 128;
        case 1: {  // sound data block: length, time constant, pack byte, samples
            long length = read_length();
            if (length >= 2) {
                const unsigned char rate = static_cast<unsigned char>(next_byte());
                if (rate != 0xA5) std::fputs("Wrong sample rate!\n", msg_out);
                const unsigned char pack = static_cast<unsigned char>(next_byte());
                if (pack != 0) {
                    std::fputs("Data is compressed!\n", msg_out);
                    program_exit(1);
                }
                length -= 2;
            } else {
                // Too short to hold even its time constant and pack byte.
                for (; length > 0; --length) next_byte();
            }
            restlaenge = length;
            break;
        }
        case 2:  // continuation block: length, samples
            restlaenge = read_length();
            break;
        default:
            std::fprintf(msg_out, "Unknown VOC-block %d!\n", blocktype);
            program_exit(1);
        }
        // A block without samples hands out nothing: on to the next header.
        if (restlaenge > 0) {
            --restlaenge;
            return next_byte();
        }
    }
}

// ---- half-wave classifier -------------------------------------------------------

int letzter_wert = 0;  // level after the last sample measured: 0 low, 1 high

// ---- sample window ----------------------------------------------------------------

int data_buffer[12];

}  // namespace

void voc2tape_start(FILE *stream, const char *path, FILE *out, FILE *err)
{
    input = datei = stream;
    inname = path;
    msg_out = out;
    msg_err = err;
    in_pos = in_end = 0;
    in_eof = false;
    restlaenge = 0;
    letzter_wert = 0;
    std::memset(data_buffer, 0, sizeof data_buffer);
}

int voc_lesen()
{
    if (restlaenge > 0) {
        --restlaenge;
        return next_byte();
    }
    if (restlaenge < 0) return 128;
    return read_block_header();
}

bool voc_signal_ended() { return datei == nullptr; }

bool voc_file_ended() { return in_eof; }

int wav_lesen()
{
    int dauer = 0;
    int wert = letzter_wert;
    do {
        // Hysteresis: samples from 122 to 135 keep the level in force.
        const unsigned char sample = static_cast<unsigned char>(voc_lesen());
        if (sample > 135)
            wert = 1;
        else if (sample < 122)
            wert = 0;
        ++dauer;
    } while (wert == letzter_wert && datei != nullptr);
    letzter_wert = wert;
    return dauer >= LONG_HALFWAVE ? 1 : 0;
}

int read_bit()
{
    if (wav_lesen()) return 0;
    wav_lesen();
    return 1;
}

void refill_buffer(int neue_werte)
{
    for (int i = neue_werte; i < 12; ++i) data_buffer[i - neue_werte] = data_buffer[i];
    for (int i = 0; i < neue_werte; ++i) data_buffer[12 - neue_werte + i] = voc_lesen() - 128;
}

int entscheidung(int *high)
{
    const int *w = data_buffer;
    // The last three samples of the cell against the first three after its
    // end (entry 8): positive when the level falls there.
    long summe = 5 * w[5] + 3 * w[6] + 2 * w[7] - 2 * w[9] - 3 * w[10] - 5 * w[11];
    if (*high == 0) summe = -summe;
    int result;
    if (summe >= 0) {
        // The cell ends at the level it began with: no change inside, bit 0.
        result = 0;
        *high = *high == 0 ? 1 : 0;
    } else {
        result = 1;
    }

    // Re-alignment: the next cell starts where the window crosses the mid
    // value toward the level of that cell; of several such crossings the one
    // nearest to entry 8 wins (the earlier one on a tie), of none entry 8.
    const bool next_high = *high != 0;
    int grenze = 8;
    int distance = 99;
    for (int p = 5; p <= 11; ++p) {
        const bool before = w[p - 1] >= 0;
        const bool at = w[p] >= 0;
        if (at == next_high && before != at && std::abs(p - 8) < distance) {
            distance = std::abs(p - 8);
            grenze = p;
        }
    }
    refill_buffer(grenze);
    return result;
}

void window_load(const int entries[12])
{
    std::memcpy(data_buffer, entries, sizeof data_buffer);
}

int window_entry(int i) { return data_buffer[i]; }

namespace {

void write_tape_byte(unsigned char value, FILE *savedatei, const char *destpath)
{
    if (std::fputc(value, savedatei) == EOF) {
        std::fprintf(msg_err, "Error: can't write %s: %s\n", destpath,
                     platform_reason(errno));
        program_exit(1);
    }
}

bool window_quiet()
{
    for (int i = 0; i < 12; ++i)
        if (std::abs(data_buffer[i]) >= 10) return false;
    return true;
}

}  // namespace

int voc2tape_run(FILE *stream, const char *path, FILE *savedatei, const char *destpath)
{
    // The VOC file header is not read: the first block is taken to begin at 26.
    std::fseek(stream, 26, SEEK_SET);
    voc2tape_start(stream, path, stdout, stderr);
    std::fputs("Reading...\n", msg_out);

    long long bytecounter = 0;
    long long headercount;
    int bit;
    int lastbit;
    int high = 0;
    for (;;) {
        // Header search: 40 bits in a row, each unlike the one before.
        headercount = 0;
        lastbit = 1;
        while (!(datei == nullptr || in_eof) && headercount < 40) {
            bit = read_bit();
            if (bit != lastbit)
                ++headercount;
            else
                headercount = 0;
            lastbit = bit;
        }
        if (datei == nullptr || in_eof) {
            std::fputs("Error while reading data: can't find header!\n", msg_err);
            program_exit(1);
        }

        // Header lock: the window starts at the cell the search stopped in,
        // and seven decisions settle the level.
        refill_buffer(11);
        high = 0;
        for (int i = 0; i < 7; ++i) bit = entscheidung(&high);
        headercount += 7;
        std::fputs("Header detected\n", msg_out);

        // Header run: the bits alternate up to the last header bit (0) and
        // bit 7 of the sync byte (0); two equal 1s are a misread.
        lastbit = bit == 0 ? 1 : 0;
        while (datei != nullptr && bit != lastbit) {
            lastbit = bit;
            bit = entscheidung(&high);
            ++headercount;
        }
        if (bit == 0) break;
        std::fprintf(msg_err, "Error in Header! %lld bits of 2040 have been read\n",
                     headercount);
    }
    std::fputs("Start of program data\n", msg_out);

    // Data: bit 7 of the sync byte was the decision that ended the run.
    int bitindex = 6;
    unsigned value = 0;
    bool fertig = false;
    while (datei != nullptr && !fertig) {
        if (entscheidung(&high)) value |= 1u << bitindex;
        if (--bitindex < 0) {
            write_tape_byte(static_cast<unsigned char>(value), savedatei, destpath);
            ++bytecounter;
            value = 0;
            bitindex = 7;
        }
        fertig = window_quiet();
    }
    // The byte in progress, with its undecided bits 0.
    write_tape_byte(static_cast<unsigned char>(value), savedatei, destpath);
    ++bytecounter;

    std::fclose(input);
    if (std::fclose(savedatei) != 0) {
        std::fprintf(msg_err, "Error: can't write %s: %s\n", destpath,
                     platform_reason(errno));
        program_exit(1);
    }
    std::fprintf(msg_out, "\n%lld byte written\n", bytecounter);
    return 0;
}
