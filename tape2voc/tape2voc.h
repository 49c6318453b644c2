// TAPE2VOC: turns a virtual tape file into the square-wave signal of a
// cassette recording, written as a VOC file.
#ifndef TAPE2VOC_TAPE2VOC_H
#define TAPE2VOC_TAPE2VOC_H

#include <cstdio>

#include "frame.h"

extern const program_values tape2voc_values;

// The VOC writer. Every block but the last reaches `savedatei` as one write
// of 16384 bytes. After a write that fails nothing more is written, and
// voc_write_error gives its errno (0 while no write has failed).
void voc_writer_start(FILE *savedatei);
void write_voc_header();
void write_byte(unsigned char data);
void close_vocfile();
int voc_write_error();

// Sends one byte as 8 bit cells of 8 samples each, from the level *high;
// leaves the level after the byte in *high.
void code_byte(unsigned char value, int *high);

// The conversion after the frame: tape header, sync byte, data and
// trailing byte, then both files are closed. The report gets status 1 after
// a read or write error or an input that shrank while it was read, 255 when
// only the final close of the VOC file fails.
void tape2voc_convert(frame_files &files, report &r);

#endif
