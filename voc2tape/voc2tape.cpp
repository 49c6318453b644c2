#include "voc2tape.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "program.h"

const program_values voc2tape_values = {
    "\nThis tools reads a VOC file and converts it to a virtual tape for the Kestrin Emulator\n",
    "USAGE: VOC2TAPE vocfile[.VOC] [casfile[.CAS]]\n",
    ".VOC",
    ".CAS",
};

namespace {

bool host_is_little_endian()
{
    const std::uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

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
            print_file_error(msg_err, "read", inname, errno);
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

// The next sample: straight from the buffer while the block and the buffer
// last, else through the block reader.
inline int next_sample()
{
    if (restlaenge > 0 && in_pos < in_end) {
        --restlaenge;
        return inbuffer[in_pos++];
    }
    if (restlaenge > 0) {
        --restlaenge;
        return refill_input();
    }
    if (restlaenge < 0) return 128;
    return read_block_header();
}

// ---- half-wave classifier -------------------------------------------------------

int letzter_wert = 0;  // level after the last sample measured: 0 low, 1 high

// ---- sample window ----------------------------------------------------------------

// The window is 12 consecutive entries of a longer line, each a sample minus
// 128. Behind the window the line may hold `ahead` more entries: the samples
// inbuffer[in_pos] onward of the current block (past the end of the file,
// its missing samples), converted in bulk but not yet read. Moving the
// window on by n then only moves its start and counts the n samples as read.
// Reading samples in any other way drops them.
enum { LINE_LENGTH = 8192 };
std::int16_t sample_line[LINE_LENGTH];
std::int16_t *data_buffer = sample_line;
size_t ahead = 0;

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
    data_buffer = sample_line;
    ahead = 0;
    std::memset(data_buffer, 0, 12 * sizeof *data_buffer);
}

int voc_lesen()
{
    ahead = 0;
    return next_sample();
}

bool voc_signal_ended() { return datei == nullptr; }

bool voc_file_ended() { return in_eof; }

int wav_lesen()
{
    ahead = 0;
    int dauer = 0;
    int wert = letzter_wert;
    do {
        // Hysteresis: samples from 122 to 135 keep the level in force.
        const unsigned char sample = static_cast<unsigned char>(next_sample());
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

namespace {

// For each set of crossings at entries 5 to 11 (bit p-5 for entry p), the
// entry nearest to 8 among them, the earlier one on a tie; 8 for none.
struct crossing_table {
    unsigned char grenze[128];
    crossing_table()
    {
        for (int mask = 0; mask < 128; ++mask) {
            int best = 8, distance = 99;
            for (int p = 5; p <= 11; ++p)
                if (mask >> (p - 5) & 1 && std::abs(p - 8) < distance) {
                    distance = std::abs(p - 8);
                    best = p;
                }
            grenze[mask] = static_cast<unsigned char>(best);
        }
    }
};
const crossing_table crossings;

// Converts as many of the samples ahead of the window as the block, the
// input buffer and the line allow. Once the file has ended inside a block,
// the rest of the block's samples are all missing (-1).
void convert_ahead()
{
    size_t avail = restlaenge > 0 ? static_cast<size_t>(restlaenge) : 0;
    if (!in_eof && in_end - in_pos < avail) avail = in_end - in_pos;
    if (avail > LINE_LENGTH - 12) avail = LINE_LENGTH - 12;
    if (avail <= ahead) return;
    if (data_buffer + 12 + avail > sample_line + LINE_LENGTH) {
        std::memmove(sample_line, data_buffer, (12 + ahead) * sizeof *data_buffer);
        data_buffer = sample_line;
    }
    std::int16_t *out = data_buffer + 12;
    if (in_eof) {
        for (size_t i = ahead; i < avail; ++i) out[i] = -1 - 128;
    } else {
        const unsigned char *samples = inbuffer + in_pos;
        for (size_t i = ahead; i < avail; ++i)
            out[i] = static_cast<std::int16_t>(samples[i] - 128);
    }
    ahead = avail;
}

// Moves the window on by n samples read one at a time (at the ends of
// blocks and buffers, and after the signal).
void move_window_slowly(int n)
{
    ahead = 0;
    if (data_buffer + 12 + n > sample_line + LINE_LENGTH) {
        std::memmove(sample_line, data_buffer, 12 * sizeof *data_buffer);
        data_buffer = sample_line;
    }
    for (int i = 0; i < n; ++i)
        data_buffer[12 + i] = static_cast<std::int16_t>(next_sample() - 128);
    data_buffer += n;
}

inline void move_window(int n)
{
    const size_t count = static_cast<size_t>(n);
    if (ahead < count) convert_ahead();
    if (ahead < count) return move_window_slowly(n);
    data_buffer += n;
    in_pos += count;  // past the end of the file the buffer stays empty: in_pos only counts
    restlaenge -= n;
    ahead -= count;
}

// Bit i set for each of the four 16-bit entries at `entries` that is below 0.
unsigned negative_nibble(const std::int16_t *entries)
{
    std::uint64_t lanes;
    std::memcpy(&lanes, entries, sizeof lanes);
    if (!host_is_little_endian()) {
        unsigned nibble = 0;
        for (int i = 0; i < 4; ++i) nibble |= static_cast<unsigned>(entries[i] < 0) << i;
        return nibble;
    }
    // The sign bits, one per lane at bits 0, 16, 32, 48, gathered into bits
    // 48 to 51 by one multiplication (the partial products never overlap).
    const std::uint64_t signs = lanes >> 15 & 0x0001000100010001u;
    const std::uint64_t gather = (1ull << 48) | (1ull << 33) | (1ull << 18) | (1ull << 3);
    return static_cast<unsigned>((signs * gather) >> 48) & 0xF;
}

}  // namespace

void refill_buffer(int neue_werte) { move_window(neue_werte); }

namespace {

// The decision; inlined into the data loop, where it runs once per bit.
inline int decide(int *high)
{
    const std::int16_t *w = data_buffer;
    // The last three samples of the cell against the first three after its
    // end (entry 8): positive when the level falls there.
    long summe = 5 * w[5] + 3 * w[6] + 2 * w[7] - 2 * w[9] - 3 * w[10] - 5 * w[11];
    const int began_high = *high != 0;
    if (!began_high) summe = -summe;
    // A sum of 0 or more: the cell ends at the level it began with, so there
    // was no change inside it (bit 0) and the next cell begins at the other
    // level. Below 0: bit 1, and the next cell begins where this one did.
    const int result = summe < 0;
    const int next_high = result ? began_high : !began_high;
    *high = next_high;

    // Re-alignment: the next cell starts where the window crosses the mid
    // value toward the level of that cell (an entry at or above 0 is high);
    // of several such crossings the one nearest to entry 8 wins.
    // Bit p-4 set: entry p is high, for p from 4 to 11.
    const unsigned at = ~(negative_nibble(w + 4) | negative_nibble(w + 8) << 4) & 0xFF;
    const unsigned toward = next_high ? at : ~at;
    const unsigned mask = (toward & ~(toward << 1)) >> 1 & 0x7F;
    // Nearly always the crossing is at entry 8, where a locked window expects
    // it. Tested as a branch, that case lets the processor run ahead to the
    // next cell before this one's samples have been weighed.
    const int grenze = (mask & 1u << (8 - 5)) ? 8 : crossings.grenze[mask];
    move_window(grenze);
    return result;
}

}  // namespace

int entscheidung(int *high) { return decide(high); }

void window_load(const int entries[12])
{
    ahead = 0;
    for (int i = 0; i < 12; ++i) data_buffer[i] = static_cast<std::int16_t>(entries[i]);
}

int window_entry(int i) { return data_buffer[i]; }

namespace {

void write_tape_byte(unsigned char value, FILE *savedatei, const char *destpath)
{
    if (std::fputc(value, savedatei) == EOF) {
        print_file_error(msg_err, "write", destpath, errno);
        program_exit(1);
    }
}

bool loud(int entry) { return static_cast<unsigned>(entry + 9) > 18u; }

// True when every entry lies within 9 of the mid value. Inside a signal the
// newest entry is nearly always loud, so it is tested first.
bool window_quiet()
{
    if (loud(data_buffer[11])) return false;
    bool any = false;
    for (int i = 0; i < 11; ++i) any |= loud(data_buffer[i]);
    return !any;
}

}  // namespace

int voc2tape_run(FILE *stream, const char *path, FILE *savedatei, const char *destpath,
                 FILE *out, FILE *err)
{
    // The VOC file header is not read: the first block is taken to begin at 26.
    std::fseek(stream, 26, SEEK_SET);
    voc2tape_start(stream, path, out, err);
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
        value |= static_cast<unsigned>(decide(&high)) << bitindex;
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
        print_file_error(msg_err, "write", destpath, errno);
        program_exit(1);
    }
    std::fprintf(msg_out, "\n%lld byte written\n", bytecounter);
    return 0;
}
