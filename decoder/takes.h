// Several recordings (takes) of one cassette side made into one tape per
// program: the public API of the fusion, for the command line and the page.
//
// The caller owns a takes_run and adds each take to it (add_take), the
// main recording first; each is decoded twice from its start: once as a
// single recording is (its own programs and verdict, the reference that
// fusion is never worse than), once with its edges kept for the fusion.
// fuse_side then matches the programs of the takes (fusion.h) and decides
// each program's tape: a program that some take alone decoded without
// doubt is that take's tape; one that a single take holds is that take's;
// any other is the fused one, in doubt wherever the sum is, where its takes
// disagree beyond their noise, or where it ends before its trailing byte.
#ifndef DECODER_TAKES_H
#define DECODER_TAKES_H

#include <functional>
#include <string>
#include <vector>

#include "decode.h"
#include "fusion.h"

// A program as one take alone gives it.
struct take_program {
    program_summary summary;
    std::vector<unsigned char> bytes;
};

// One take, decoded.
struct take_record {
    std::string name;                       // as the report names it
    std::vector<take_program> alone;        // decoded as a single recording
    std::vector<program_summary> with_edges;  // decoded again with its edges
    bool header_found = false;
    bool failed = false;                    // its sound could not be read (add_take's errors)
    bool signal_without_header = false;     // its decodings found one
    long long alone_lost_at = -1;           // where its decoding alone found one first, if any,
    double alone_lost_rate = 0;             // in samples of this rate
    // Its sound, one channel at the tape signal's rate (read a third time),
    // for the sum of the takes; empty where it could not be read.
    std::vector<sample_t> signal;
};

struct takes_run {
    std::vector<take_record> takes;
    sound_libraries *libs = nullptr;  // for the sum of the takes (none: nullptr)
};

// Readies `source` for a decoding of the take from its start (the caller's
// files); false with the reason in the report.
using take_opener = std::function<bool(sound_source &source, report &r)>;

// Decodes a take (named `name`) and adds it to the run. The observer hears
// the steps of its first decoding (but for its programs' ends: its programs
// are not written); what became of it is in its take_record. Returns the
// errors of the opener and the sound (status 1: the take cannot be read);
// its doubts are the fusion's to tell.
report add_take(takes_run &run, const std::string &name, sound_source &source, decode_workspace &ws,
                decode_observer &observer, const take_opener &open);

// A program of the side, ready to be written.
struct side_program {
    // As a single recording's summary tells it (name, written, complete and
    // output_error are the caller's); its times are in the recording of
    // the take named by `times_of`.
    program_summary summary;
    std::vector<unsigned char> bytes;
    int times_of = 0;
    int alone_from = -1;               // the take whose program alone this is; -1: fused
    std::vector<fused_part> parts;     // the takes that hold it
    std::vector<fused_program::repeat> repeats;
    bool in_doubt = false;
    // Its tape is the decoding of the takes' sound lined up and added (where
    // no take alone, and not the sum of their edges, gave it without doubt;
    // `parts` are then the takes in that sum, and its times the first's).
    bool from_sum = false;
    // Where its tape is decided from edges (fused, or the sum's in doubt):
    // the sum of its bits' chances of being wrong; else 0, or, for a take's
    // tape alone in doubt, unknown (infinite).
    double chance_wrong = 0;
};

// What the fusion has to say of the takes, in the order it found it.
struct side_note {
    enum kind_of {
        HEADER_PIECE,    // `take` held a piece of a tape header read as a program, at `at` (`rate`)
        REPEATS,         // `take` is the same recording as `other`: counted once
        SHARES_NOTHING,  // `take` shares no program with the other takes
        OVERLAPS,        // `take` alone held a program in doubt at `at` that spans others of the side
    } kind = HEADER_PIECE;
    int take = 0, other = -1;
    long long at = 0;
    double rate = 0;
};

struct side {
    std::vector<side_program> programs;  // in the order that the takes agree on
    // Some program is in doubt, or a take held tape signal without a header.
    bool in_doubt = false;
    std::vector<side_note> notes;
};

// The programs of the side, and the notes on its takes; the places of each
// program's doubt are the caller's to tell, once it has named the program.
// Where a program is in doubt, or a take held no header alone, the takes'
// sound is also lined up and added (fusion_sum.h) and decoded as one
// recording: a program that it gives without doubt stands in for one in
// doubt, and one that no take held is added.
side fuse_side(const takes_run &run);

#endif
