#include "sound_file.h"

#include "sound_libs.h"

#include <cstdio>
#include <cstring>

#include "messages.h"
#include "platform.h"

namespace {

// The library reads through these, over the shared byte input.
sf_count_t io_length(void *data)
{
    const byte_input &in = *static_cast<byte_input *>(data);
    return in.size;
}

sf_count_t io_seek(sf_count_t offset, int whence, void *data)
{
    byte_input &in = *static_cast<byte_input *>(data);
    long long target = offset;
    if (whence == SEEK_CUR) target += input_offset(in);
    if (whence == SEEK_END) {
        if (in.size < 0) return -1;
        target += in.size;
    }
    if (target < 0 || !input_seek(in, target)) return -1;
    return input_offset(in);
}

sf_count_t io_read(void *out, sf_count_t count, void *data)
{
    byte_input &in = *static_cast<byte_input *>(data);
    return static_cast<sf_count_t>(input_read(in, out, static_cast<size_t>(count)));
}

sf_count_t io_write(const void *, sf_count_t, void *) { return 0; }

sf_count_t io_tell(void *data)
{
    return input_offset(*static_cast<byte_input *>(data));
}

SF_VIRTUAL_IO virtual_io = {io_length, io_seek, io_read, io_write, io_tell};

// The library reads a WAV or AIFF file whose sound chunk declares more
// bytes than the file holds up to the file's end, and says so only in its
// log ("data : 1000 (should be 400)"). Returns the bytes missing, 0 if none.
long long missing_from_log(const sndfile_api &sf_api, SNDFILE *sf)
{
    static char log[16384];
    log[0] = '\0';
    sf_api.command(sf, SFC_GET_LOG_INFO, log, sizeof log);
    for (const char *line = log; line && *line; line = std::strchr(line, '\n')) {
        while (*line == '\n' || *line == ' ') ++line;
        long long declared, held;
        if ((std::sscanf(line, "data : %lld (should be %lld)", &declared, &held) == 2 ||
             std::sscanf(line, "SSND : %lld (should be %lld)", &declared, &held) == 2) &&
            declared > held)
            return declared - held;
    }
    return 0;
}

// MPEG audio (an ID3 tag, or a frame's 11 sync bits): the library hands it
// to a decoder that writes its complaints about a damaged stream to
// standard error, thousands of lines for a file of noise, and the Windows
// build has no such decoder. A cassette's recording is no MP3 either.
bool looks_like_mpeg(byte_input &in)
{
    const size_t have = input_peek(in, 3);
    const unsigned char *b = in.buffer + in.pos;
    if (have >= 3 && b[0] == 'I' && b[1] == 'D' && b[2] == '3') return true;
    return have >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0;
}

bool is_mpeg(int format)
{
    const int sub = format & SF_FORMAT_SUBMASK;
    return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG || sub == SF_FORMAT_MPEG_LAYER_I ||
           sub == SF_FORMAT_MPEG_LAYER_II || sub == SF_FORMAT_MPEG_LAYER_III;
}

const char NO_MPEG[] = "MPEG audio is not read; convert it to WAV or FLAC";

}  // namespace

bool sound_file_open(sound_file &f, byte_input &in, std::string &why)
{
    f = sound_file();
    f.in = &in;
    const sndfile_api *api = sndfile_library(why);
    if (api == nullptr) return false;
    f.api = api;
    if (looks_like_mpeg(in)) {
        why = NO_MPEG;
        return false;
    }
    SF_INFO info = {};
    SNDFILE *sf = api->open_virtual(&virtual_io, SFM_READ, &info, &in);
    if (sf == nullptr) {
        why = in.error ? platform_reason(in.error) : api->strerror(nullptr);
        return false;
    }
    if (is_mpeg(info.format)) {
        api->close(sf);
        why = NO_MPEG;
        return false;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        api->close(sf);
        why = "no channel or no rate";
        return false;
    }
    // Float files louder than full scale are scaled, not clipped.
    api->command(sf, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
    f.handle = sf;
    f.format.rate = info.samplerate;
    f.format.channels = info.channels;
    f.frames = info.frames;
    f.missing_bytes = missing_from_log(*api, sf);
    return true;
}

size_t sound_file_read(sound_file &f, sample_t *out, size_t frames)
{
    if (f.end != END_NOT_YET) return 0;
    SNDFILE *sf = static_cast<SNDFILE *>(f.handle);
    const sf_count_t got = f.api->readf_short(sf, out, static_cast<sf_count_t>(frames));
    if (got > 0) {
        f.frames_read += got;
        return static_cast<size_t>(got);
    }
    byte_input &in = *f.in;
    if (in.error) {
        fail_file(f.outcome, "read", in.name, in.error);
        f.end = END_FAILED;
    } else if (f.api->error(sf) != SF_ERR_NO_ERROR) {
        fail(f.outcome, 1, MSG_SOUND_READ, in.name.c_str(), f.api->strerror(sf));
        f.end = END_FAILED;
    } else if (in.size >= 0 && in.eof && input_offset(in) < in.size) {
        fail(f.outcome, 1, MSG_SHRUNK, in.name.c_str(), input_offset(in), in.size);
        f.end = END_CUT;
    } else if (f.frames > 0 && f.frames_read < f.frames) {
        fail(f.outcome, 1, MSG_CUT_SHORT_FRAMES, in.name.c_str(), f.frames - f.frames_read,
             f.frames);
        f.end = END_CUT;
    } else if (f.missing_bytes > 0) {
        fail(f.outcome, 1, MSG_CUT_SHORT_BYTES, in.name.c_str(), f.missing_bytes);
        f.end = END_CUT;
    } else {
        f.end = END_OF_FILE;
    }
    return 0;
}

bool sound_file_rewind(sound_file &f)
{
    if (f.api->seek(static_cast<SNDFILE *>(f.handle), 0, SEEK_SET) != 0) return false;
    f.frames_read = 0;
    f.end = END_NOT_YET;
    f.outcome = report();
    return true;
}

void sound_file_close(sound_file &f)
{
    if (f.handle) f.api->close(static_cast<SNDFILE *>(f.handle));
    f.handle = nullptr;
}
