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
constexpr long long TAPE_MOST_BYTES = 16LL << 20;

struct tape2voc_settings {
    long rate = 44100;    // of WAV, AIFF and FLAC files (a VOC file's is the tape's)
    long long lead = 0;   // tape samples of silence before the signal
    // The largest file whose sizes the 32-bit fields of WAV and AIFF hold
    // (tests make it smaller). A larger WAV file is written as RF64; a
    // larger AIFF file is refused before it is begun.
    long long size_limit = 0xFFFFFFFFLL;
    bool rf64 = false;    // the WAV file is larger: decided by the run
    // The largest tape that is read (no machine loads one of 16 MiB); -1
    // for any size (--any-size). An endless input (/dev/zero) ends there.
    long long most_input = TAPE_MOST_BYTES;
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
// checked (a sound file is refused unless -f was given), the size of the
// sound worked out for WAV and AIFF (a tape of unknown size is read ahead
// until its size is known or too large), the output readied (the question,
// the temporary), the conversion run, and the output completed, or
// discarded after a failure so that an existing file stays as it was.
// libsndfile, for WAV, AIFF and FLAC, comes from `libraries`; `limit`
// replaces the settings' size limit (for tests).
void tape2voc_run(frame_files &files, sound_libraries &libraries, report &r,
                  long long limit = 0);

#endif
