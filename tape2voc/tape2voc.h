// TAPE2VOC: turns a virtual tape file into the square-wave signal of a
// cassette recording, written as a VOC file.
#ifndef TAPE2VOC_TAPE2VOC_H
#define TAPE2VOC_TAPE2VOC_H

#include <cstdio>

#include "frame.h"

extern const program_values tape2voc_values;

// The VOC writer. Every block but the last reaches `savedatei` as one write
// of 16384 bytes. A write that fails ends the program with status 1 after
// one line on standard error naming `destpath` and the system's reason.
void voc_writer_start(FILE *savedatei, const char *destpath);
void write_voc_header();
void write_byte(unsigned char data);
void close_vocfile();

// Sends one byte as 8 bit cells of 8 samples each, from the level *high;
// leaves the level after the byte in *high.
void code_byte(unsigned char value, int *high);

// The conversion after the frame: tape header, sync byte, data and
// trailing byte, then both files are closed. Returns the exit status:
// 0, 1 after a read error on the input, 255 when closing the VOC file fails.
int tape2voc_convert(FILE *datei, const char *path, FILE *savedatei,
                     const char *destpath);

#endif
