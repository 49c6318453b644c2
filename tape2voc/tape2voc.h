// TAPE2VOC: turns a virtual tape file into the square-wave signal of a
// cassette recording, written as a VOC file or a sound file.
#ifndef TAPE2VOC_TAPE2VOC_H
#define TAPE2VOC_TAPE2VOC_H

#include <vector>

#include "frame.h"
#include "output_file.h"
#include "sound_libraries.h"

extern const program_values tape2voc_values;

// What the command line chose beyond the files.
struct tape2voc_settings {
    long rate = 44100;    // of WAV, AIFF and FLAC files (a VOC file's is the tape's)
    long long lead = 0;   // tape samples of silence before the signal
};

// Reads -r/--rate and --lead from the command line, and refuses a rate
// other than the tape's for a VOC file; false with the reason in the
// report (status 1). Nothing is opened.
bool read_settings(const command_line &cl, tape2voc_settings &settings, report &r);

// The conversion from the open input to the output that `out` readied: the
// input (of which `head` was read already) is read to its end and closed,
// its signal written, and the output completed; after a read or write
// error or an input that shrank while it was read it is discarded instead
// (an existing file stays as it was), with status 1 in the report.
void tape2voc_convert(frame_files &files, const std::vector<unsigned char> &head,
                      const tape2voc_settings &settings, sound_libraries &libraries,
                      output_run &run, output_file &out, report &r);

// The program after the frame: the settings are read, the input is
// checked (a sound file is refused unless -f was given), the output readied
// (the question, the temporary), the conversion run, and the output
// completed, or discarded after a failure so that an existing file stays
// as it was. libsndfile, for WAV, AIFF and FLAC, comes from `libraries`.
void tape2voc_run(frame_files &files, sound_libraries &libraries, report &r);

#endif
