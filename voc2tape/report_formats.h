// The report of a run in the forms other programs read: one JSON document
// (--json) and an Audacity label track (--labels FILE), both made from the
// programs' summaries that the decoding core gives and what the command
// line did with each. docs/json.md tells the document's fields.
#ifndef VOC2TAPE_REPORT_FORMATS_H
#define VOC2TAPE_REPORT_FORMATS_H

#include <string>
#include <vector>

#include "wording.h"

// The version of the JSON document's layout: a field's meaning never
// changes within one; fields may be added.
constexpr int JSON_VERSION = 1;

// What became of one program.
struct program_record {
    program_summary p;
    std::string not_written;      // why its tape was not written; empty when it was
    struct take_part {
        std::string file;         // the take's name
        double margin_db = 0;
        bool inverted = false;
        int take = 0;             // its number among the side's recordings, 1 for the main one
        int slips = 0;            // cells its clock lost or gained against the others
        long long disagreeing = 0;  // cells where it disagreed with the others beyond their noise
        bool gave_tape = false;   // the program's tape is this take's alone
        bool has_margin = true;   // false: its margin is not known (it held no program alone)
    };
    std::vector<take_part> takes; // with --take: the takes that carried it
    bool fused = false;           // with --take: its tape is fused from its takes, no take's alone
    bool summed = false;          // ... from their sound lined up and added
    std::vector<std::string> repeats;  // takes of it left out: the same recording as another
};

// With --take: what one recording of the side gave.
struct take_detail {
    std::string file;               // the take's name
    bool header_found = false;      // alone, it held a tape header
    bool has_figures = false;       // margin and speed are known (it held a program)
    double margin_db = 0, speed_percent = 0;  // of its first program, decoded alone
    bool inverted = false;          // against the takes it was fused with
    int slips = 0;                  // over all its programs
    std::vector<int> programs;      // the numbers of the side's programs it holds
    std::string repeats;            // the take it repeats (counted once); empty if none
    bool shares_nothing = false;    // it shares no program with the other takes
};

// What became of one recording.
struct recording_record {
    std::string input;                       // as the messages name it
    int status = 0;
    std::vector<std::string> errors, warnings;  // its lines on standard error
    std::vector<program_record> programs;
    std::vector<double> without_header;      // seconds: tape signal with no tape header
    std::vector<std::string> takes;          // with --take: every recording of the side
    std::vector<take_detail> take_details;   // ... and what each gave
    // With --labels: the label track's name, and whether it was written (why
    // not); empty when there was none to write.
    std::string labels;
    bool labels_written = false;
    std::string labels_not_written;
};

// The take fields of a side's record: each program's takes (program_record::
// takes, in the order of `s.programs`, which `rec.programs` must follow) and
// what each take gave (take_details).
void record_takes(recording_record &rec, const side &s, const takes_run &run);

// The lines of a recording's report on standard error, sorted into its
// errors and warnings.
void record_lines(const std::string &err, recording_record &rec);

// One recording as a JSON object (indented for the document).
std::string report_json_recording(const recording_record &rec);

// The document: {"version", "program", "status", "recordings": [...]}.
std::string report_json(int status, const std::vector<std::string> &recordings);

// One label a line, "start<TAB>end<TAB>text" in seconds: one spanning each
// program ("GAME.CAS: 135 bytes", "..., not written: why"), and one at each
// of its doubtful places ("GAME.CAS: 3 doubtful bits at byte 1234"), all of
// them. Names keep to one line, as UTF-8: a control character or a byte
// that is not UTF-8 is written as \xNN.
std::string report_labels(const std::vector<program_record> &programs);

// A JSON string: quotes, backslashes and control characters escaped, UTF-8
// as it is, and each byte that is not part of UTF-8 as \udcNN (as Python's
// surrogateescape reads names: os.fsencode gives the bytes back).
std::string json_string(const std::string &s);

#endif
