// Sound files that libsndfile reads (WAV in all its sample formats, AIFF,
// FLAC, Ogg and the rest), read through the program's own byte input.
#ifndef SOUND_SOUND_FILE_H
#define SOUND_SOUND_FILE_H

#include "byte_input.h"
#include "report.h"
#include "sound_format.h"

struct sndfile_api;

struct sound_file {
    byte_input *in = nullptr;
    const sndfile_api *api = nullptr;  // the library's functions
    void *handle = nullptr;   // the library's SNDFILE
    sound_format format;
    long long frames = -1;    // as the file declares them; -1 if unknown
    long long frames_read = 0;
    long long missing_bytes = 0;  // sound the file declares but does not hold
    sound_end end = END_NOT_YET;
    report outcome;
};

// Opens the file from its first byte; false (with the library's reason in
// `why`) when the library does not take it as a sound file.
bool sound_file_open(sound_file &f, byte_input &in, std::string &why);

// Up to `frames` frames into `out`; 0 at the end (f.end says how).
size_t sound_file_read(sound_file &f, sample_t *out, size_t frames);

// Back to the first frame; false when the file cannot seek there.
bool sound_file_rewind(sound_file &f);

void sound_file_close(sound_file &f);

#endif
