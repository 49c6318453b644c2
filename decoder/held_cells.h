// The cells of a program's data that the data loop holds before their bits
// are final: an end found later may still drop the last of them (a second of
// weak signal, the quiet tail of a print-through echo).
#ifndef DECODER_HELD_CELLS_H
#define DECODER_HELD_CELLS_H

#include <cstddef>
#include <vector>

// Cells held before their bits are final; the ring holds more of them (a
// power of two, more than HOLD).
constexpr long long HOLD = 3072;
constexpr size_t HELD_RING = 4096;

struct held_cell {
    double start = 0;
    double size = 0;     // |end edge|
    double edge = 0;     // the end edge, signed
    double chance = -1;  // of the bit being wrong; -1 until judged
    int bit = 0;
    bool known = false;  // the format gives the bit (the trailing byte's last)
};

// The last HELD_RING cells, by their index in the program's data; its room
// is kept from one program to the next (reset() makes every cell fresh).
struct held_cells {
    std::vector<held_cell> ring;
    void reset() { ring.assign(HELD_RING, held_cell()); }
    held_cell &operator()(long long i) { return ring[static_cast<size_t>(i) & (HELD_RING - 1)]; }
    const held_cell &operator()(long long i) const { return ring[static_cast<size_t>(i) & (HELD_RING - 1)]; }
};

#endif
