// The signal written as a sound file of libsndfile's (WAV, AIFF, FLAC)
// instead of VOC: the same 8-bit samples at 10,989 Hz, one channel.
#ifndef TAPE2VOC_SOUND_WRITER_H
#define TAPE2VOC_SOUND_WRITER_H

#include <cstddef>
#include <cstdio>
#include <string>

enum output_kind { OUTPUT_VOC, OUTPUT_WAV, OUTPUT_AIFF, OUTPUT_FLAC };

// The kind that an output name asks for by its extension (any case): .wav,
// .aif or .aiff, .flac; VOC for every other extension and for none.
output_kind output_kind_of(const std::string &name);

// Starts a sound file of `kind` (not VOC) on the open stream; false with
// the library's reason in `why`.
bool sound_writer_open(FILE *stream, output_kind kind, std::string &why);

// Appends n samples (8-bit unsigned, as in the VOC file). False once a
// write has failed; `why` says why.
bool sound_writer_put(const unsigned char *samples, size_t n, std::string &why);

// Completes the file (its header's lengths); false with the reason.
bool sound_writer_close(std::string &why);

#endif
