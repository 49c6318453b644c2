// VOC2TAPE's command line: finds the tape signal in a recording (a VOC
// file or any sound file that libsndfile reads), decides its bit cells and
// writes the bytes as virtual tape files. The decoding itself is the core's
// (decode.h); this layer has the files, the names, the overwrite question
// and the printing.
#ifndef VOC2TAPE_VOC2TAPE_H
#define VOC2TAPE_VOC2TAPE_H

#include <cstdio>

#include "decode.h"
#include "frame.h"
#include "report.h"
#include "sound_libraries.h"
#include "source.h"

extern const program_values voc2tape_values;

// The decoding after the frame, from the files it opened: the input read
// through `source` (libsndfile and libsoxr from `libs` where the recording
// needs them), each program written to its file (the first to the frame's
// output, each further one to its own, asked about like the first), both
// files closed. Progress goes to `out` as it happens (stdout in the
// program), the header's complaints to `err`; what ends the run, and the
// warnings, go to the report. `source` and `ws` keep their room for the
// next run.
void voc2tape_run(frame_files &files, sound_libraries *libs, sound_source &source,
                  decode_workspace &ws, report &r, FILE *out = stdout, FILE *err = stderr);

#endif
