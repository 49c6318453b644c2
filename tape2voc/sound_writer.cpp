#include "sound_writer.h"

#include <cctype>
#include <cerrno>

#include "platform.h"

namespace {

using stream_io = sound_writer::stream_io;

// What the stream holds goes out before it moves: a write that fails then
// says why (the stream's own seek would report only that it could not seek).
bool flushed(stream_io *io)
{
    if (std::fflush(io->stream) == 0) return true;
    if (!io->error) io->error = errno ? errno : EIO;
    return false;
}

// The library writes through these, over the stream that the frame opened.
sf_count_t io_length(void *data)
{
    if (!flushed(static_cast<stream_io *>(data))) return -1;
    FILE *f = static_cast<stream_io *>(data)->stream;
    const long long here = platform_tell(f);
    if (here < 0 || !platform_seek_end(f)) return -1;
    const long long end = platform_tell(f);
    platform_seek(f, here);
    return end;
}

sf_count_t io_seek(sf_count_t offset, int whence, void *data)
{
    stream_io *io = static_cast<stream_io *>(data);
    if (!flushed(io)) return -1;
    long long target = offset;
    if (whence == SEEK_CUR) target += platform_tell(io->stream);
    if (whence == SEEK_END) target += io_length(data);
    if (!platform_seek(io->stream, target)) {
        io->error = errno ? errno : EIO;
        return -1;
    }
    return target;
}

sf_count_t io_read(void *out, sf_count_t count, void *data)
{
    return static_cast<sf_count_t>(std::fread(out, 1, static_cast<size_t>(count),
                                              static_cast<stream_io *>(data)->stream));
}

sf_count_t io_write(const void *in, sf_count_t count, void *data)
{
    stream_io *io = static_cast<stream_io *>(data);
    const size_t done = std::fwrite(in, 1, static_cast<size_t>(count), io->stream);
    if (done != static_cast<size_t>(count) && !io->error) io->error = errno ? errno : EIO;
    return static_cast<sf_count_t>(done);
}

sf_count_t io_tell(void *data)
{
    return platform_tell(static_cast<stream_io *>(data)->stream);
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

sound_writer::~sound_writer()
{
    if (sound_ != nullptr) api_->close(sound_);
}

void sound_writer::failed()
{
    if (failure_.empty())
        failure_ = io_.error ? platform_reason(io_.error) : api_->strerror(sound_);
}

long long sound_data_bytes(long long tape_samples, long rate)
{
    return rendered_length(tape_samples, rate) * (rate == TAPE_FILE_RATE ? 1 : 2);
}

bool sound_writer::open(const sndfile_api &api, FILE *stream, output_kind kind, long rate,
                        bool rf64)
{
    api_ = &api;
    kind_ = kind;
    io_ = stream_io{stream, 0};
    failure_.clear();
    renderer_ = signal_renderer(rate);
    SF_INFO info = {};
    info.samplerate = static_cast<int>(rate);
    info.channels = 1;
    const int major = kind == OUTPUT_WAV    ? (rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV)
                      : kind == OUTPUT_AIFF ? SF_FORMAT_AIFF
                                            : SF_FORMAT_FLAC;
    // At the tape's rate its own samples: WAV holds 8-bit samples unsigned,
    // AIFF and FLAC signed (the same values).
    info.format = major | (rate != TAPE_FILE_RATE ? SF_FORMAT_PCM_16
                           : kind == OUTPUT_WAV   ? SF_FORMAT_PCM_U8
                                                  : SF_FORMAT_PCM_S8);
    functions_ = SF_VIRTUAL_IO{io_length, io_seek, io_read, io_write, io_tell};
    sound_ = api.open_virtual(&functions_, SFM_WRITE, &info, &io_);
    if (sound_ == nullptr) {
        failed();
        return false;
    }
    return true;
}

void sound_writer::put(const unsigned char *samples, size_t count)
{
    if (sound_ == nullptr || !failure_.empty()) return;
    if (renderer_.rate() == TAPE_FILE_RATE)
        put_tape_samples(samples, count);
    else
        put_rendered(samples, count);
}

void sound_writer::put_rendered(const unsigned char *samples, size_t count)
{
    constexpr size_t piece = 4096;
    rendered_.resize(renderer_.room_for(piece));
    while (count > 0) {
        const size_t n = count < piece ? count : piece;
        const sf_count_t made =
            static_cast<sf_count_t>(renderer_.render(samples, n, rendered_.data()));
        if (api_->write_short(sound_, rendered_.data(), made) != made) {
            failed();
            return;
        }
        samples += n;
        count -= n;
    }
}

void sound_writer::put_tape_samples(const unsigned char *samples, size_t count)
{
    if (kind_ == OUTPUT_WAV) {
        // WAV's 8-bit samples are the tape's bytes as they are.
        const sf_count_t n = static_cast<sf_count_t>(count);
        if (api_->write_raw(sound_, samples, n) != n) failed();
        return;
    }
    while (count > 0) {
        const size_t chunk = count < 4096 ? count : 4096;
        sf_count_t done;
        if (kind_ == OUTPUT_AIFF) {
            // AIFF's are signed: the same bytes with the top bit flipped.
            unsigned char flipped[4096];
            for (size_t i = 0; i < chunk; ++i) flipped[i] = samples[i] ^ 0x80;
            done = api_->write_raw(sound_, flipped, static_cast<sf_count_t>(chunk));
        } else {
            // FLAC is encoded: its samples go in as numbers.
            short wide[4096];
            for (size_t i = 0; i < chunk; ++i)
                wide[i] = static_cast<short>((samples[i] - 128) * 256);
            done = api_->write_short(sound_, wide, static_cast<sf_count_t>(chunk));
        }
        if (done != static_cast<sf_count_t>(chunk)) {
            failed();
            return;
        }
        samples += chunk;
        count -= chunk;
    }
}

bool sound_writer::close(std::string &why)
{
    if (sound_ != nullptr) {
        const int closed = api_->close(sound_);
        sound_ = nullptr;
        if ((closed != 0 || io_.error) && failure_.empty())
            failure_ = io_.error ? platform_reason(io_.error) : api_->error_number(closed);
    }
    why = failure_;
    return failure_.empty();
}
