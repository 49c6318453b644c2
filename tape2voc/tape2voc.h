// TAPE2VOC: turns a virtual tape file into the square-wave signal of a
// cassette recording, written as a VOC file or a sound file.
#ifndef TAPE2VOC_TAPE2VOC_H
#define TAPE2VOC_TAPE2VOC_H

#include "frame.h"

extern const program_values tape2voc_values;

// The conversion after the frame: the input is read to its end and its
// signal written, then both files are closed. The report gets status 1
// after a read or write error or an input that shrank while it was read,
// 255 when only the final close of the VOC file fails.
void tape2voc_convert(frame_files &files, report &r);

#endif
