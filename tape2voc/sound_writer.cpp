/*
 * Writes 8-bit samples through libsndfile onto a stdio stream that the caller opened and closes
 * itself. The calls go in the order open, put as often as needed, close, and the handle they share
 * is file-wide, so one sound file can be in the making at a time. The library does its input and
 * output through the io_ callbacks, which leave a failure's errno in io_error; the public
 * functions then prefer that to the library's own message.
 */
#include "sound_writer.h"

#include "sound_libs.h"

#include <cctype>
#include <cerrno>

#include "platform.h"

namespace {

const sndfile_api *api = nullptr;
SNDFILE *sound = nullptr;
int io_error = 0;  // errno of a failed write or seek

// The library writes through these, over the stream that the frame opened.
sf_count_t io_length(void *data)
{
    FILE *f = static_cast<FILE *>(data);
    // The position is put back afterwards, since the library goes on from where it was.
    const long long here = platform_tell(f);
    if (here < 0 || !platform_seek_end(f)) return -1;
    const long long end = platform_tell(f);
    platform_seek(f, here);
    return end;
}

sf_count_t io_seek(sf_count_t offset, int whence, void *data)
{
    FILE *f = static_cast<FILE *>(data);
    long long target = offset;
    if (whence == SEEK_CUR) target += platform_tell(f);
    if (whence == SEEK_END) target += io_length(data);
    if (!platform_seek(f, target)) {
        io_error = errno ? errno : EIO;
        return -1;
    }
    return target;
}

sf_count_t io_read(void *out, sf_count_t count, void *data)
{
    return static_cast<sf_count_t>(
        std::fread(out, 1, static_cast<size_t>(count), static_cast<FILE *>(data)));
}

sf_count_t io_write(const void *in, sf_count_t count, void *data)
{
    const size_t done = std::fwrite(in, 1, static_cast<size_t>(count), static_cast<FILE *>(data));
    // An error recorded earlier is kept; EIO stands in when errno is 0, because 0 here means no
    // failure.
    if (done != static_cast<size_t>(count) && !io_error) io_error = errno ? errno : EIO;
    return static_cast<sf_count_t>(done);
}

sf_count_t io_tell(void *data) { return platform_tell(static_cast<FILE *>(data)); }

SF_VIRTUAL_IO virtual_io = {io_length, io_seek, io_read, io_write, io_tell};

std::string reason(SNDFILE *sf)
{
    return io_error ? platform_reason(io_error) : api->strerror(sf);
}

bool ends_with(const std::string &name, const char *ext)
{
    // Only the name is lowered, so `ext` must be given in lower case.
    const std::string e = ext;
    if (name.size() < e.size()) return false;
    for (size_t i = 0; i < e.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - e.size() + i])) != e[i])
            return false;
    return true;
}

}  // namespace

output_kind output_kind_of(const std::string &name)
{
    if (ends_with(name, ".wav")) return OUTPUT_WAV;
    if (ends_with(name, ".aif") || ends_with(name, ".aiff")) return OUTPUT_AIFF;
    if (ends_with(name, ".flac")) return OUTPUT_FLAC;
    return OUTPUT_VOC;
}

bool sound_writer_open(FILE *stream, output_kind kind, std::string &why)
{
    SF_INFO info = {};
    info.samplerate = 10989;  // 1,000,000 / 91, as a whole number of hertz
    info.channels = 1;
    // WAV holds 8-bit samples unsigned, AIFF and FLAC signed: the same values.
    info.format = kind == OUTPUT_WAV    ? SF_FORMAT_WAV | SF_FORMAT_PCM_U8
                  : kind == OUTPUT_AIFF ? SF_FORMAT_AIFF | SF_FORMAT_PCM_S8
                                        : SF_FORMAT_FLAC | SF_FORMAT_PCM_S8;
    // Cleared before the open, which may already call the callbacks; an old error would otherwise
    // be reported for this file.
    io_error = 0;
    api = sndfile_library(why);
    if (api == nullptr) return false;
    sound = api->open_virtual(&virtual_io, SFM_WRITE, &info, stream);
    if (sound == nullptr) {
        why = reason(nullptr);
        return false;
    }
    return true;
}

bool sound_writer_put(const unsigned char *samples, size_t n, std::string &why)
{
    short wide[4096];
    while (n > 0) {
        const size_t chunk = n < 4096 ? n : 4096;
        // Moves the 8 bits to the top of a short: 0 becomes -32768, 128 becomes 0, 255 becomes
        // 32512. The low byte is 0, so nothing is lost on the way back to 8 bits.
        for (size_t i = 0; i < chunk; ++i)
            wide[i] = static_cast<short>((samples[i] - 128) * 256);
        if (api->write_short(sound, wide, static_cast<sf_count_t>(chunk)) !=
            static_cast<sf_count_t>(chunk)) {
            why = reason(sound);
            return false;
        }
        samples += chunk;
        n -= chunk;
    }
    return true;
}

bool sound_writer_close(std::string &why)
{
    // No handle after a failed open: `why` is left as it was.
    if (sound == nullptr) return false;
    const int closed = api->close(sound);
    sound = nullptr;
    // A write that failed in a callback counts even if the library closes without error.
    if (closed != 0 || io_error) {
        why = io_error ? platform_reason(io_error) : api->error_number(closed);
        return false;
    }
    return true;
}
