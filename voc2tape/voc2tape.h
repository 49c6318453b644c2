// VOC2TAPE's command line: finds the tape signal in a recording (a VOC
// file or any sound file that libsndfile reads), decides its bit cells and
// writes the bytes as virtual tape files. The decoding itself is the core's
// (decode.h, in words through wording.h); this layer has the files, the names, the overwrite question
// and the printing.
#ifndef VOC2TAPE_VOC2TAPE_H
#define VOC2TAPE_VOC2TAPE_H

#include <cstdio>

#include "wording.h"
#include "frame.h"
#include "report.h"
#include "sound_libraries.h"
#include "source.h"

extern const program_values voc2tape_values;

// The whole program: the command line read, each recording (many with -o
// DIR) opened and decoded in turn through one source and workspace, read
// through `libs` (libsndfile and libsoxr where a run needs them; a sound
// file other than VOC from a pipe held in a temporary file first). Each
// program's tape goes to its file as its header is found (output_file.h:
// asked about, a temporary renamed when complete), none with --list, the
// label track with --labels. Progress and report lines go to standard
// output as they happen, flushed after each program (to standard error
// where standard output carries a file, nowhere with -q or --json); each
// recording's errors and warnings to standard error when it is done, every
// line naming its file; with --json one document on standard output at the
// end, also for a recording that could not be opened. Returns the exit
// status.
int voc2tape_main(int argc, char **argv, sound_libraries *libs);

#endif
