#include "sniff.h"

#include <cstring>

#include "messages.h"
#include "voc_reader.h"
#if TAPE_SOUND_LIBS
#include "sound_file.h"
#endif
#if TAPE_FFMPEG
#include "ffmpeg_reader.h"
#endif

namespace {

const char VOC_SIGNATURE[] = "Creative Voice File\x1A";
static_assert(sizeof VOC_SIGNATURE - 1 == VOC_SIGNATURE_LENGTH, "the signature's length");

std::unique_ptr<sound_reader> open_voc(byte_input &in, sound_libraries *, std::string &)
{
    return std::make_unique<voc_reader>(in);
}

#if TAPE_FFMPEG
std::unique_ptr<sound_reader> open_ffmpeg(byte_input &in, sound_libraries *libs,
                                          std::string &why)
{
    if (libs == nullptr) {
        why = "no sound library was given";
        return nullptr;
    }
    return open_ffmpeg_file(in, *libs, why);
}
#endif

#if TAPE_SOUND_LIBS
bool anything(const unsigned char *, size_t) { return true; }

std::unique_ptr<sound_reader> open_library_file(byte_input &in, sound_libraries *libs,
                                                std::string &why)
{
    if (libs == nullptr) {
        why = "no sound library was given";
        return nullptr;
    }
    std::unique_ptr<sound_reader> reader = open_sound_file(in, *libs, why);
#if TAPE_FFMPEG
    // MPEG audio that libsndfile found inside another container (a WAV
    // file of MP3 frames) is FFmpeg's.
    if (!reader && why == SOUND_FILE_IS_MPEG) reader = open_ffmpeg_file(in, *libs, why);
#endif
    return reader;
}
#endif

struct container {
    // True when the first bytes (n of them, fewer only in a short input)
    // are this container's.
    bool (*matches)(const unsigned char *first, size_t n);
    // Its reader over the input, or nullptr with the reason in `why`.
    std::unique_ptr<sound_reader> (*open)(byte_input &in, sound_libraries *libs,
                                          std::string &why);
};

// The first that matches reads the input.
const container CONTAINERS[] = {
    {starts_as_voc, open_voc},
    // MP3, AAC and the other files of phones, which libsndfile does not
    // read (or not well), before libsndfile.
#if TAPE_FFMPEG
    {is_ffmpeg_file, open_ffmpeg},
#endif
#if TAPE_SOUND_LIBS
    {anything, open_library_file},  // WAV, AIFF, FLAC, Ogg, ...
#endif
};

}  // namespace

bool starts_as_voc(const unsigned char *first, size_t n)
{
    return n >= VOC_SIGNATURE_LENGTH && std::memcmp(first, VOC_SIGNATURE, VOC_SIGNATURE_LENGTH) == 0;
}

std::unique_ptr<sound_reader> open_reader(byte_input &in, sound_libraries *libs, report &r)
{
    const size_t have = input_peek(in, VOC_SIGNATURE_LENGTH);
    const unsigned char *first = in.buffer + in.pos;
    const char *name = in.name.c_str();
    if (!starts_as_voc(first, have)) {
        // Anything else is read from a file that can be read and holds a byte.
        if (in.error) {
            fail_file(r, "read", in.name, in.error);
            return nullptr;
        }
        if (have == 0) {
            fail(r, 1, MSG_NOT_SOUND, name, "the file is empty");
            return nullptr;
        }
    }
    for (const container &c : CONTAINERS) {
        if (!c.matches(first, have)) continue;
        std::string why;
        std::unique_ptr<sound_reader> reader = c.open(in, libs, why);
        if (!reader)
            fail(r, 1, MSG_NOT_SOUND, name, why.c_str());
        return reader;
    }
    fail(r, 1, MSG_NOT_SOUND, name, "this build reads VOC files alone");
    return nullptr;
}
