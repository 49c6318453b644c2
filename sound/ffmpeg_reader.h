// Recordings that libsndfile does not read, through FFmpeg's libraries:
// MP3, AAC (in .m4a, .mp4, .3gp and .aac files), and the other sound that
// phones record and FFmpeg's own decoders read (ALAC, AMR, Opus in WebM,
// WMA). Read through the program's own byte input; a change of rate or
// channels in the stream begins a new run.
#ifndef SOUND_FFMPEG_READER_H
#define SOUND_FFMPEG_READER_H

#include <cstddef>
#include <memory>
#include <string>

#include "byte_input.h"
#include "sound_libraries.h"
#include "sound_reader.h"

// True when the first bytes (n of them) are those of a file for FFmpeg: an
// ID3 tag, an MPEG audio or ADTS frame, an ISO media file ("ftyp"), AMR,
// Matroska/WebM, ASF.
bool is_ffmpeg_file(const unsigned char *first, size_t n);

// Opens the input from its first byte and decodes up to its first sound;
// nullptr (with the reason in `why`) when FFmpeg cannot be had, finds no
// sound in it or cannot decode it.
std::unique_ptr<sound_reader> open_ffmpeg_file(byte_input &in, sound_libraries &libs,
                                               std::string &why);

#endif
