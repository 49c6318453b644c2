// VOC2TAPE: finds the tape signal in a recording (a VOC file or any sound
// file that libsndfile reads), decides its bit cells and writes the bytes
// as a virtual tape file.
#ifndef VOC2TAPE_VOC2TAPE_H
#define VOC2TAPE_VOC2TAPE_H

#include <cstdio>

#include "frame.h"
#include "report.h"

extern const program_values voc2tape_values;

// The decoding after the frame: header search, header lock, header run,
// data loop, closing of both files. Progress goes to `out` as it happens
// (stdout in the program, another stream in tests); what ends the run, and
// the warnings, go to the report.
void voc2tape_run(frame_files &files, report &r, FILE *out = stdout, FILE *err = stderr);

#endif
