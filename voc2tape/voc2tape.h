// VOC2TAPE: finds the tape signal in a recording (a VOC file or any sound
// file that libsndfile reads), decides its bit cells and writes the bytes
// as a virtual tape file.
#ifndef VOC2TAPE_VOC2TAPE_H
#define VOC2TAPE_VOC2TAPE_H

#include <cstdio>

#include "frame.h"
#include "report.h"
#include "sound_libraries.h"

extern const program_values voc2tape_values;

// The decoding after the frame: header search, header lock, header run,
// data loop, closing of both files. `libs` gives libsndfile and libsoxr
// where the recording needs them. Progress goes to `out` as it happens
// (stdout in the program, another stream in tests); what ends the run, and
// the warnings, go to the report.
void voc2tape_run(frame_files &files, sound_libraries *libs, report &r, FILE *out = stdout,
                  FILE *err = stderr);

#endif
