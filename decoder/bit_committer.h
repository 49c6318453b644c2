// The bits of a program as they become final, one way for a single take's
// data loop and for the fusion of takes: each bit's chance of being wrong is
// summed and its doubt counted into places, the bits are packed into bytes
// (tape/format.h) and the bytes handed to a sink in pieces.
#ifndef DECODER_BIT_COMMITTER_H
#define DECODER_BIT_COMMITTER_H

#include <cstddef>
#include <functional>
#include <vector>

#include "format.h"
#include "programs.h"

// A program (of one take, or fused from several) is in doubt when the chance
// that any of its bits is wrong is above this.
constexpr double IN_DOUBT = 1e-3;
// A bit is doubtful from this chance on; doubts this close (in cells)
// belong to one place.
constexpr double DOUBTFUL = 1e-5;
constexpr long long PLACE_CELLS = 32;

// Counts a doubtful bit (cell `index`, starting at `at`, in byte `byte` of
// the tape) into its program's places: a new place unless the last doubt
// lies within PLACE_CELLS. `last_doubt` is the caller's (the cell of the
// last doubt; start it far below the first cell).
inline void count_doubt(std::vector<doubtful_place> &places, long long &doubtful_bits, long long &last_doubt,
                        long long index, long long at, long long byte)
{
    ++doubtful_bits;
    if (places.empty() || index - last_doubt > PLACE_CELLS) places.push_back(doubtful_place{at, byte, 0});
    ++places.back().bits;
    last_doubt = index;
}

// Where the program's bytes go, as they are final; false stops the program.
// `last`: these are the program's last bytes.
using byte_sink = std::function<bool(const unsigned char *bytes, size_t n, bool last)>;

class bit_committer {
public:
    // The bytes go to `sink`, the sync byte first; `places` is room for the
    // doubtful places (kept from earlier use, emptied here).
    bit_committer(const byte_sink &sink, std::vector<doubtful_place> &&places);

    // A judged bit: cell `index` of the data, starting at sample `at`, with
    // its chance of being wrong.
    void put(int bit, double chance, long long index, long long at);
    // `k` bits that hold no doubt.
    void put_bits(const unsigned char *bits, size_t k);
    // What is put from now on goes out in one piece, at the end.
    void hold_to_end() { out_once_ = true; }
    // The last bytes out: the byte in progress too when `partial`.
    void end(bool partial);

    bool failed() const { return failed_; }
    // The bits so far end with the tape's trailing byte.
    bool trailer() const { return trailer_read(packer_, bytes_, last_byte_); }
    bool in_progress() const { return packer_.in_progress(); }
    long long bytes() const { return bytes_; }  // whole bytes, the sync byte first

    // The sum of the bits' chances of being wrong, and the doubtful bits by place.
    double chance_wrong = 0;
    std::vector<doubtful_place> places;
    long long doubtful_bits = 0;

private:
    void put_bit(int bit);
    void push_byte(unsigned v);
    void flush(bool last = false);

    const byte_sink &sink_;
    std::vector<unsigned char> pending_;
    byte_packer packer_;
    long long bytes_ = 1;  // the sync byte
    long long last_doubt_ = -1000000;
    int last_byte_ = -1;   // the last whole byte
    bool failed_ = false;
    bool out_once_ = false;  // bytes have gone out
};

#endif
