// Sound files that libsndfile reads (WAV in all its sample formats, AIFF,
// FLAC, Ogg and the rest), read through the program's own byte input. The
// whole file is a single run.
#ifndef SOUND_SOUND_FILE_H
#define SOUND_SOUND_FILE_H

#include <memory>
#include <string>

#include "byte_input.h"
#include "sound_libraries.h"
#include "sound_reader.h"

// Opens the file from its first byte; nullptr (with the reason in `why`)
// when libsndfile cannot be had or does not take it as a sound file. MPEG
// audio it does not read: the reason is then SOUND_FILE_IS_MPEG.
extern const char SOUND_FILE_IS_MPEG[];

std::unique_ptr<sound_reader> open_sound_file(byte_input &in, sound_libraries &libs,
                                              std::string &why);

#endif
