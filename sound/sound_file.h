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

// How the samples of a headerless (raw) input lie: its rate, channels, the
// bits of a sample and their kind, and the order of a sample's bytes.
enum raw_encoding { RAW_SIGNED, RAW_UNSIGNED, RAW_FLOAT };
struct raw_layout {
    int rate = 0;
    int channels = 1;
    int bits = 16;
    raw_encoding encoding = RAW_SIGNED;
    bool big_endian = false;
};

// Why `layout` cannot be read (nullptr when it can): a combination that
// libsndfile has no raw format for, such as unsigned samples of 16 bits.
#if TAPE_SOUND_LIBS
const char *raw_layout_problem(const raw_layout &layout);
#else
// (A build without libsndfile reads no raw input at all, and says so when
// the input is opened.)
inline const char *raw_layout_problem(const raw_layout &) { return nullptr; }
#endif

// Opens the input from its first byte as raw samples laid out as `layout`
// says; a header, if the input has one, is read as samples. nullptr (with
// the reason in `why`) when libsndfile cannot be had or refuses it.
std::unique_ptr<sound_reader> open_raw_sound(byte_input &in, sound_libraries &libs, const raw_layout &layout,
                                             std::string &why);

#endif
