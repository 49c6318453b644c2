// The report of a run in the forms other programs read: one JSON document
// (--json) and an Audacity label track (--labels FILE), both made from the
// programs' summaries that the decoding core gives.
#ifndef VOC2TAPE_REPORT_FORMATS_H
#define VOC2TAPE_REPORT_FORMATS_H

#include <string>
#include <vector>

#include "wording.h"

// {"status": 0, "programs": [{"number", "file", "written", "bytes", "start",
// "end" (seconds of the recording), "why", "speed" (percent), "level"
// (dBFS), "margin" (dB), "doubtful_bits", "doubtful": [{"time", "byte",
// "bits"}, ...]}, ...]}
std::string report_json(int status, const std::vector<program_summary> &programs);

// One label a line, "start<TAB>end<TAB>text" in seconds: one spanning each
// program ("GAME.CAS: 135 bytes"), and one at each of its doubtful places
// ("GAME.CAS: 3 doubtful bits at byte 1234"), all of them.
std::string report_labels(const std::vector<program_summary> &programs);

#endif
