// VOC2TAPE: finds the tape signal in the samples of a VOC file, decides its
// bit cells and writes the bytes as a virtual tape file.
#ifndef VOC2TAPE_VOC2TAPE_H
#define VOC2TAPE_VOC2TAPE_H

#include <cstdio>

#include "frame.h"

extern const program_values voc2tape_values;

// Half-waves of this many samples or more are long (a 0 bit): the midpoint
// between the 4 and 8 samples of the two kinds, so that a tape running a
// little fast still reads its 0 bits as long.
enum { LONG_HALFWAVE = 6 };

// Makes `datei` (named `path` in messages) the input of a new run, read from
// where it stands now, and resets the reader, the half-wave level and the
// sample window. Messages go to `out` and `err` (voc2tape_run passes its
// own, stdout and stderr unless told otherwise).
void voc2tape_start(FILE *datei, const char *path, FILE *out, FILE *err);

// The sample reader: the next sample (0 to 255); 128 once the terminator
// block has been read; -1 for a sample that a block declares but the file
// lacks. Ends the program with status 1 on a block it cannot read.
int voc_lesen();
// True once the terminator block has been read.
bool voc_signal_ended();
// True once a read has found the end of the file.
bool voc_file_ended();

// The half-wave classifier: 1 for a long half-wave, 0 for a short one.
int wav_lesen();
// One bit from half-wave lengths: 0 for a long one, 1 for two short ones.
int read_bit();

// The 12-sample window, each entry a sample minus 128.
void refill_buffer(int neue_werte);
// Decides one bit cell from the window and the level *high at which it
// began; leaves in *high the level at which the next cell begins and moves
// the window to the start of that cell.
int entscheidung(int *high);
void window_load(const int entries[12]);
int window_entry(int i);

// The decoding after the frame, from the VOC header on: header search,
// header lock, header run, data loop, closing of both files. Returns the
// exit status (0); every failure ends the program with status 1. Progress
// goes to `out`, errors to `err`.
int voc2tape_run(FILE *datei, const char *path, FILE *savedatei, const char *destpath,
                 FILE *out = stdout, FILE *err = stderr);

#endif
