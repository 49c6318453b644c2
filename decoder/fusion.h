// Several takes of one cassette side fused into one tape.
//
// Each take is decoded on its own (with its edges kept: decode_workspace::
// keep_edges). The programs of the takes are matched by their bits over
// their whole length: two takes of the same program agree on nearly every
// edge's sign from the sync byte on (inverted, on nearly none), different
// programs on about half. Each program's bits are then decided from the sum
// of its takes' edges, each take weighed by its level against its noise
// (maximal-ratio combining), lined up cell by cell from the sync byte, with
// a search for cells that a take's clock lost or gained; each take is then
// held against the others: where it disagrees with them beyond what its
// noise and theirs explain, the place is in doubt. The program ends where
// the evidence of the sum ends (a change point from tape signal to noise),
// at the trailing byte. A take whose noise is another's (the same recording
// given twice) is left out of the sum. A program that only one take holds
// is that take's alone.
#ifndef DECODER_FUSION_H
#define DECODER_FUSION_H

#include <functional>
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
    long long disagreeing = 0;  // cells in stretches where it disagreed with the others beyond the noise
};

struct fused_program {
    std::vector<fused_part> parts;  // the first is the one whose times are given
    // Takes of this program left out: the same recording as one of the parts
    // (their noise is its noise), as (take, program, the take it repeats).
    struct repeat {
        int take = 0, program = 0, of_take = 0;
    };
    std::vector<repeat> repeats;
    std::vector<unsigned char> bytes;  // the sync byte, the data, the byte in progress
    double margin_db = 0;           // measured on the fused edges
    double chance_wrong = 0;        // the sum of its bits' chances of being wrong
    std::vector<doubtful_place> places;  // in the first part's recording
    long long doubtful_bits = 0;
    long long disagreeing_cells = 0;  // in stretches where the takes disagree beyond their noise
    bool trailer = true;            // its bits end with the trailing byte 0xFF
    long long end_at = 0;           // where its last cell ends, in the first part's recording
};

// Whether program `pa` of take `ta` and program `pb` of take `tb` may be one
// program (false where both were decoded alone without doubt, and differ).
using program_match_test = std::function<bool(int ta, int pa, int tb, int pb)>;

// The programs of the takes (each take's summaries, with their edges, in the
// order of the recording), fused, in the order that the takes agree on: a
// program before another where a take holds it before.
std::vector<fused_program> fuse_takes(const std::vector<std::vector<program_summary>> &takes,
                                      const program_match_test &may_match = nullptr);

// Whether two programs (with their edges) are takes of one: their edges'
// signs agree, or disagree (one inverted), over their whole length far more
// than chance, at a lag of a few cells.
bool same_program(const program_summary &a, const program_summary &b);

// The verdict on a fused program: the chance that any bit is wrong is above
// IN_DOUBT (as for a single take's program), or it ends before its trailing
// byte, or its takes disagree.
constexpr double FUSED_IN_DOUBT = IN_DOUBT;

#endif
