// TAPE2VOC: turns a virtual tape file into the square-wave signal of a
// cassette recording, written as a VOC file or a sound file.
#ifndef TAPE2VOC_TAPE2VOC_H
#define TAPE2VOC_TAPE2VOC_H

#include <vector>

#include "frame.h"
#include "output_file.h"

extern const program_values tape2voc_values;

// The conversion from the open input to the output that `out` readied: the
// input (of which `head` was read already) is read to its end and closed,
// its signal written, and the output completed; after a read or write
// error or an input that shrank while it was read it is discarded instead
// (an existing file stays as it was), with status 1 in the report.
void tape2voc_convert(frame_files &files, const std::vector<unsigned char> &head, output_run &run,
                      output_file &out, report &r);

// The program after the frame: the input is checked (a sound file is
// refused unless -f was given), the output readied (the question, the
// temporary), the conversion run, and the output completed, or discarded
// after a failure so that an existing file stays as it was.
void tape2voc_run(frame_files &files, report &r);

#endif
