// Several takes of one cassette side fused into one tape.
//
// Each take is decoded on its own (with its edges kept: decode_workspace::
// keep_edges). The programs of the takes are matched by their bits: two
// takes of the same program agree on nearly every edge's sign from the
// sync byte on (inverted, on nearly none), different programs on about
// half. Each program's bits are then decided from the sum of its takes'
// edges, each take weighed by its level over its noise's variance
// (maximal-ratio combining: the sum's signal-to-noise ratio is the sum of the
// takes'), lined up bit by
// bit from the sync byte, with a search for a cell that a take's clock lost
// or gained; and each bit is judged against the noise of that sum, so the
// verdict is the fusion's. A program that only one take holds is that
// take's alone.
#ifndef DECODER_FUSION_H
#define DECODER_FUSION_H

#include <vector>

#include "bit_committer.h"
#include "decode.h"

// One take's part in a fused program.
struct fused_part {
    int take = 0;        // index into the takes given
    int program = 0;     // index into that take's programs
    int polarity = 1;    // -1: the take is inverted against the first
    double margin_db = 0;
    int slips = 0;       // cells its clock lost or gained against the first
    long long lag = 0;   // its cells from the sync byte on lie this many later (a sync read a few cells off)
};

struct fused_program {
    std::vector<fused_part> parts;  // the first is the one whose times are given
    std::vector<unsigned char> bytes;  // the sync byte, the data, the byte in progress
    double margin_db = 0;           // of the sum
    double chance_wrong = 0;        // the sum of its bits' chances of being wrong
    std::vector<doubtful_place> places;  // in the first part's recording
    long long doubtful_bits = 0;
    bool trailer = true;            // its bits end with the trailing byte 0xFF
    long long end_at = 0;           // where its last cell ends, in the first part's recording
};

// The programs of the takes (each take's summaries, with their edges, in the
// order of the recording), fused: the first take's programs in their order,
// then those that only later takes hold.
std::vector<fused_program> fuse_takes(const std::vector<std::vector<program_summary>> &takes);

// The verdict on a fused program: in doubt as a single take's program is
// (IN_DOUBT), or when it ends before its trailing byte.
constexpr double FUSED_IN_DOUBT = IN_DOUBT;

#endif
