#include "sound_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sound_libs.h"

#include "container_header.h"
#include "messages.h"
#include "platform.h"

namespace {

// The library reads through these, over the shared byte input.
// A pipe's length is unknown: the library is told of one longer than any
// stream, so that it parses the header as it would a file's and reads the
// sound until the stream ends (told -1, it finds no sound chunk).
const sf_count_t STREAM_LENGTH = 1LL << 60;

sf_count_t io_length(void *data)
{
    const byte_input &in = *static_cast<byte_input *>(data);
    return in.size >= 0 ? in.size : STREAM_LENGTH;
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


// The size that a WAV file's sound chunk declares, as the library's log
// tells it ("data : 1000"); -1 when it says none.
long long declared_data(const sndfile_api &sf_api, SNDFILE *sf)
{
    std::string log(16384, '\0');
    sf_api.command(sf, SFC_GET_LOG_INFO, &log[0], static_cast<int>(log.size()));
    for (const char *line = log.c_str(); line && *line; line = std::strchr(line, '\n')) {
        while (*line == '\n' || *line == ' ') ++line;
        long long declared;
        if (std::sscanf(line, "data : %lld", &declared) == 1) return declared;
    }
    return -1;
}

// The bytes of one sample of the sample formats that a continuation past a
// WAV file's 32-bit size can be read in (see sound_file::continue_past_size);
// 0 for the others.
int raw_width(int subformat)
{
    switch (subformat) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
    }
}

// A part of the byte input as a file of its own, for the library.
struct input_window {
    byte_input *in;
    long long base, length;
};

sf_count_t window_length(void *data) { return static_cast<input_window *>(data)->length; }

sf_count_t window_seek(sf_count_t offset, int whence, void *data)
{
    input_window &w = *static_cast<input_window *>(data);
    long long target = offset;
    if (whence == SEEK_CUR) target += input_offset(*w.in) - w.base;
    if (whence == SEEK_END) target += w.length;
    if (target < 0 || target > w.length || !input_seek(*w.in, w.base + target)) return -1;
    return target;
}

sf_count_t window_read(void *out, sf_count_t count, void *data)
{
    input_window &w = *static_cast<input_window *>(data);
    const long long left = w.base + w.length - input_offset(*w.in);
    if (count > left) count = left > 0 ? left : 0;
    return static_cast<sf_count_t>(input_read(*w.in, out, static_cast<size_t>(count)));
}

sf_count_t window_tell(void *data)
{
    const input_window &w = *static_cast<input_window *>(data);
    return input_offset(*w.in) - w.base;
}

// The library reads a WAV or AIFF file whose sound chunk declares more
// bytes than the file holds up to the file's end, and says so only in its
// log ("data : 1000 (should be 400)"). Returns the bytes missing, 0 if none.
// A size of 0x7FFFF000 or more is no size: the length of a stream written
// to a pipe (ffmpeg -f wav - writes 0xFFFFFFFF, sox 0x7FFFF000, arecord
// 0x7FFFFFFF), kept in a file by tee; the sound ends where the file does.
long long missing_from_log(const sndfile_api &sf_api, SNDFILE *sf)
{
    std::string log(16384, '\0');
    sf_api.command(sf, SFC_GET_LOG_INFO, &log[0], static_cast<int>(log.size()));
    for (const char *line = log.c_str(); line && *line; line = std::strchr(line, '\n')) {
        while (*line == '\n' || *line == ' ') ++line;
        long long declared, held;
        if ((std::sscanf(line, "data : %lld (should be %lld)", &declared, &held) == 2 ||
             std::sscanf(line, "SSND : %lld (should be %lld)", &declared, &held) == 2) &&
            declared > held && declared < 0x7FFFF000LL)
            return declared - held;
    }
    return 0;
}

// MPEG audio (an ID3 tag, or a frame's 11 sync bits): the library hands it
// to a decoder that writes its complaints about a damaged stream to
// standard error, thousands of lines for a file of noise, and the Windows
// build has no such decoder. FFmpeg reads it instead.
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


// An Ogg file's last page, from the file's tail: how it shows the file cut
// short (nullptr: it ends whole). Ogg declares no length, and a download
// cut short ends inside a page, which the library drops without a word, or
// on a page that does not end the stream (the flag 4 of its header).
const char *ogg_cut(byte_input &in)
{
    if (in.size < 27) return nullptr;
    // A page holds at most 27 + 255 + 255 * 255 bytes.
    const long long from = in.size > 70000 ? in.size - 70000 : 0;
    if (!input_seek(in, from)) return nullptr;
    std::string tail(static_cast<size_t>(in.size - from), '\0');
    tail.resize(input_read(in, &tail[0], tail.size()));
    const size_t at = tail.rfind("OggS");
    if (at == std::string::npos || at + 27 > tail.size() || tail[at + 4] != 0) return nullptr;
    const unsigned char *page = reinterpret_cast<const unsigned char *>(tail.data()) + at;
    const size_t segments = page[26];
    if (at + 27 + segments > tail.size()) return "ends inside its header";
    size_t length = 27 + segments;
    for (size_t k = 0; k < segments; ++k) length += page[27 + k];
    if (at + length > tail.size()) return "ends inside it";
    if (at + length == tail.size() && !(page[5] & 0x04)) return "does not end the stream";
    return nullptr;
}

// Sound that the library holds as floating point (full scale 1). Read as
// 16-bit samples it would take full scale as 1 unless asked to scale the
// sound to its peak, which costs a read of the whole file first, puts the
// level line off by the peak, and clips whatever overshoot the rate
// conversion adds. It is read as it is and rounded here, to the
// recording's own full scale, once.
bool floating_point(int format)
{
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE || sub == SF_FORMAT_VORBIS ||
           sub == SF_FORMAT_OPUS;
}

// A float sample of full scale 1 as a 16-bit sample: rounded to the
// nearest, ties to even, louder than full scale clipped, NaN 0.
sample_t sample_of(float x)
{
    const float v = x * 32768.0f;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    if (!(v == v)) return 0;
    // Adding and taking away 1.5 * 2^23 rounds as the processor does.
    const float round = 12582912.0f;
    return static_cast<sample_t>(static_cast<int>((v + round) - round));
}

// A program that writes a WAV or AIFF file to a pipe cannot go back to
// put the sound's size into the header once it knows it: it declares one
// of 2 GB or more (arecord 0x7FFFFFFF bytes, sox 0x7FFFF000, ffmpeg
// 0xFFFFFFFF, sox's AIFF 0x7F000000 and more) and the sound goes on to the
// end of the stream. From a pipe such a size is taken for none: the sound
// ends where the stream does, which is no cut. (A side of a cassette at
// 48 kHz in stereo fills 2 GB in three hours.)
bool unknown_length(long long frames, const SF_INFO &info)
{
    const int width = raw_width(info.format & SF_FORMAT_SUBMASK);
    const long long bytes = frames * (width ? width : 2) * info.channels;
    return frames > 0 && bytes >= 0x7F000000LL;
}

class sound_file : public sound_reader {
public:
    sound_file(byte_input &in, const sndfile_api &api, SNDFILE *handle, const SF_INFO &info,
               long long declared_end)
        : in_(in), api_(api), handle_(handle), floating_(floating_point(info.format)),
          declared_end_(declared_end)
    {
        format_.rate = info.samplerate;
        format_.channels = info.channels;
        // The library's largest count stands for a length it does not know
        // (a FLAC stream of 0 total samples, as a pipe gets it).
        frames_ = info.frames == SF_COUNT_MAX ? -1 : info.frames;
        missing_bytes_ = missing_from_log(api, handle);
        opened_size_ = in.size;
        format_code_ = info.format;
        declared_data_ = declared_data(api, handle);
        if (in.size < 0 && unknown_length(frames_, info)) frames_ = -1;
        // The library ends its opening at the first byte of the sound.
        data_start_ = input_offset(in);
    }
    ~sound_file() override
    {
        if (handle_) api_.close(handle_);
    }
    sound_file(const sound_file &) = delete;
    sound_file &operator=(const sound_file &) = delete;

    bool next_run(sound_format &format) override
    {
        if (run_given_) return false;
        run_given_ = true;
        format = format_;
        return true;
    }
    size_t read(sample_t *out, size_t frames) override;
    bool rewind() override;
    sound_end end() const override { return end_; }
    const reader_outcome &outcome() const override { return said_; }

private:
    bool reopen_shrunk();
    // The bytes that the file holds: its size, or all that a pipe gave.
    long long held_bytes() const
    {
        return in_.size >= 0 ? in_.size : in_.start + static_cast<long long>(in_.end);
    }
    sf_count_t read_floats(sample_t *out, size_t frames);
    bool continue_past_size();

    byte_input &in_;
    const sndfile_api &api_;
    SNDFILE *handle_;
    bool floating_;                // read as floats
    std::vector<float> floats_;    // a chunk of them
    sound_format format_;
    bool run_given_ = false;
    long long frames_ = -1;        // as the file declares them; -1 if unknown
    long long frames_read_ = 0;
    long long missing_bytes_ = 0;  // sound the file declares but does not hold
    long long opened_size_ = -1;   // the file's size when it was opened
    bool reopened_ = false;        // opened again at the size it shrank to
    int format_code_ = 0;          // the library's SF_FORMAT_... of the file
    long long data_start_ = 0;     // the offset of the sound's first byte
    long long declared_data_ = -1; // a WAV sound chunk's declared size, -1 if none
    // Where the sound ends as a header that libsndfile does not check
    // declares it (container_header.h), -1 if none.
    long long declared_end_ = -1;
    input_window window_{nullptr, 0, 0};  // the sound past a 32-bit size, when read
    bool continued_ = false;
    sound_end end_ = END_NOT_YET;
    reader_outcome said_;
};

size_t sound_file::read(sample_t *out, size_t frames)
{
    if (end_ != END_NOT_YET) return 0;
    // From a pipe, no more than has come, or a few milliseconds: the
    // library's read waits until it has all that it was asked for, and the
    // sound is to go on as it comes.
    if (in_.size < 0) {
        const size_t frame_bytes = static_cast<size_t>(raw_width(format_code_ & SF_FORMAT_SUBMASK) * format_.channels);
        const size_t held = frame_bytes ? (in_.end - in_.pos) / frame_bytes : 0;
        frames = std::min(frames, std::max({held, static_cast<size_t>(format_.rate / 100), size_t(64)}));
    }
    const sf_count_t got = handle_ == nullptr ? 0 : floating_ ? read_floats(out, frames)
                                                : api_.readf_short(handle_, out, static_cast<sf_count_t>(frames));
    if (got > 0) {
        frames_read_ += got;
        return static_cast<size_t>(got);
    }
    // A file that lost its tail while it was read: the library may have
    // stopped at the first read that found nothing where the file's old size
    // promised bytes (FLAC does, before it hands out what it decoded), so it
    // reads the file again, as long as it now is, from where it was.
    if (in_.stream && in_.stream->interrupted()) {
        // Asked to stop: the sound ends here, and what the file declared
        // past here is not missing.
        end_ = END_OF_FILE;
        return 0;
    }
    const bool shrunk = opened_size_ >= 0 && in_.eof && input_offset(in_) < opened_size_;
    if (shrunk && !in_.error && !reopened_ && reopen_shrunk()) return read(out, frames);
    report &errors = said_.errors;
    if (in_.error) {
        fail_file(errors, "read", in_.name, in_.error);
        end_ = END_FAILED;
    } else if (handle_ && api_.error(handle_) != SF_ERR_NO_ERROR) {
        fail(errors, 1, MSG_SOUND_READ, in_.name.c_str(), api_.strerror(handle_));
        end_ = END_FAILED;
    } else if (shrunk || reopened_) {
        fail(errors, 1, MSG_SHRUNK, in_.name.c_str(), in_.size, opened_size_);
        end_ = END_CUT;
    } else if (frames_ > 0 && frames_read_ < frames_) {
        fail(errors, 1, MSG_CUT_SHORT_FRAMES, in_.name.c_str(), frames_ - frames_read_, frames_);
        end_ = END_CUT;
    } else if (missing_bytes_ > 0) {
        fail(errors, 1, MSG_CUT_SHORT_BYTES, in_.name.c_str(), missing_bytes_);
        end_ = END_CUT;
    } else if (declared_end_ > held_bytes()) {
        // libsndfile reads these to the end of the file, as far as it goes.
        fail(errors, 1, MSG_CUT_SHORT_BYTES, in_.name.c_str(), declared_end_ - held_bytes());
        end_ = END_CUT;
    } else if (continue_past_size()) {
        return read(out, frames);
    } else if (const char *cut = (format_code_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG ? ogg_cut(in_) : nullptr) {
        fail(errors, 1, MSG_CUT_OGG, in_.name.c_str(), cut);
        end_ = END_CUT;
    } else {
        end_ = END_OF_FILE;
    }
    return 0;
}

sf_count_t sound_file::read_floats(sample_t *out, size_t frames)
{
    const size_t C = static_cast<size_t>(format_.channels);
    if (floats_.size() < frames * C) floats_.resize(frames * C);
    const sf_count_t got = api_.readf_float(handle_, floats_.data(), static_cast<sf_count_t>(frames));
    for (size_t i = 0; i < static_cast<size_t>(got > 0 ? got : 0) * C; ++i) out[i] = sample_of(floats_[i]);
    return got;
}

// A plain WAV file of more than 4 GiB of sound cannot say its size in the
// 32 bits of its sound chunk: it says 0xFFFFFFFF, or the size wrapped past
// 32 bits. The library reads it only to the size it says; the sound goes
// on to the end of the file (a whole number of 4 GiB further, for a size
// that wrapped), and is read from there as raw samples of the same format,
// with a warning.
bool sound_file::continue_past_size()
{
    if (continued_ || in_.size < 0 || !handle_) return false;
    const int type = format_code_ & SF_FORMAT_TYPEMASK;
    const int sub = format_code_ & SF_FORMAT_SUBMASK;
    const long long frame_bytes = static_cast<long long>(raw_width(sub)) * format_.channels;
    if ((type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX) || frame_bytes == 0) return false;
    const long long data_start = data_start_;
    const long long data_end = data_start + frames_read_ * frame_bytes;
    const long long extra = in_.size - data_end;
    long long more = 0;
    if (declared_data_ == 0xFFFFFFFFLL)
        more = extra;
    else if (in_.size - data_start >= (1LL << 32))
        more = extra >> 32 << 32;
    more -= more % frame_bytes;
    if (more < frame_bytes) return false;
    continued_ = true;
    window_ = {&in_, data_end, more};
    SF_VIRTUAL_IO io = {window_length, window_seek, window_read, io_write, window_tell};
    SF_INFO info = {};
    info.samplerate = static_cast<int>(format_.rate);
    info.channels = format_.channels;
    info.format = SF_FORMAT_RAW | sub | SF_ENDIAN_LITTLE;
    if (!input_seek(in_, data_end)) return false;
    SNDFILE *rest = api_.open_virtual(&io, SFM_READ, &info, &window_);
    if (rest == nullptr) return false;
    api_.close(handle_);
    handle_ = rest;
    frames_ = -1;
    report_err(said_.warnings, MSG_WAV_PAST_SIZE, in_.name.c_str(), more);
    return true;
}

bool sound_file::reopen_shrunk()
{
    reopened_ = true;
    // The size now: the end that the byte input found.
    in_.size = in_.start + static_cast<long long>(in_.end);
    if (!input_seek(in_, 0)) return false;
    api_.close(handle_);
    SF_INFO info = {};
    SF_VIRTUAL_IO io = {io_length, io_seek, io_read, io_write, io_tell};
    handle_ = api_.open_virtual(&io, SFM_READ, &info, &in_);
    if (handle_ == nullptr) return false;
    if (frames_read_ > 0 && api_.seek(handle_, frames_read_, SEEK_SET) != frames_read_) {
        api_.close(handle_);
        handle_ = nullptr;
        return false;
    }
    return true;
}

bool sound_file::rewind()
{
    if (in_.size < 0 || !handle_ || continued_ || api_.seek(handle_, 0, SEEK_SET) != 0)
        return false;
    run_given_ = false;
    frames_read_ = 0;
    end_ = END_NOT_YET;
    said_ = reader_outcome();
    return true;
}

}  // namespace

const char SOUND_FILE_IS_MPEG[] = "MPEG audio is not read; convert it to WAV or FLAC";

std::unique_ptr<sound_reader> open_sound_file(byte_input &in, sound_libraries &libs,
                                              std::string &why)
{
    const sndfile_api *api = libs.sndfile(why);
    if (api == nullptr) return nullptr;
    if (looks_like_mpeg(in)) {
        why = SOUND_FILE_IS_MPEG;
        return nullptr;
    }
    // Only a file that libsndfile knows by its marker is given to it.
    const size_t have = input_peek(in, sizeof in.buffer);
    const unsigned char *first = in.buffer + in.pos;
    if (!sndfile_marker(first, have, in.size)) {
        why = in.error ? platform_reason(in.error) : "its first bytes are those of no kind of sound file that is read";
        return nullptr;
    }
    const long long declared_end = input_offset(in) == 0 ? declared_sound_end(first, have) : -1;
    SF_INFO info = {};
    // The library keeps a copy of the functions.
    SF_VIRTUAL_IO io = {io_length, io_seek, io_read, io_write, io_tell};
    SNDFILE *sf = api->open_virtual(&io, SFM_READ, &info, &in);
    if (sf == nullptr) {
        why = in.error ? platform_reason(in.error) : api->strerror(nullptr);
        return nullptr;
    }
    if (is_mpeg(info.format)) {
        api->close(sf);
        why = SOUND_FILE_IS_MPEG;
        return nullptr;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        api->close(sf);
        why = "no channel or no rate";
        return nullptr;
    }
    return std::make_unique<sound_file>(in, *api, sf, info, declared_end);
}

namespace {

// The library's sample format of `layout`, or 0 when it has none.
int raw_subformat(const raw_layout &layout)
{
    if (layout.encoding == RAW_FLOAT)
        return layout.bits == 32 ? SF_FORMAT_FLOAT : layout.bits == 64 ? SF_FORMAT_DOUBLE : 0;
    if (layout.encoding == RAW_UNSIGNED) return layout.bits == 8 ? SF_FORMAT_PCM_U8 : 0;
    switch (layout.bits) {
    case 8: return SF_FORMAT_PCM_S8;
    case 16: return SF_FORMAT_PCM_16;
    case 24: return SF_FORMAT_PCM_24;
    case 32: return SF_FORMAT_PCM_32;
    default: return 0;
    }
}

}  // namespace

const char *raw_layout_problem(const raw_layout &layout)
{
    if (raw_subformat(layout) != 0) return nullptr;
    if (layout.encoding == RAW_FLOAT) return "float samples have 32 or 64 bits";
    if (layout.encoding == RAW_UNSIGNED) return "unsigned samples are read with 8 bits only";
    return "signed samples have 8, 16, 24 or 32 bits";
}

std::unique_ptr<sound_reader> open_raw_sound(byte_input &in, sound_libraries &libs, const raw_layout &layout,
                                             std::string &why)
{
    const sndfile_api *api = libs.sndfile(why);
    if (api == nullptr) return nullptr;
    if (const char *problem = raw_layout_problem(layout)) {
        why = problem;
        return nullptr;
    }
    SF_INFO info = {};
    info.samplerate = layout.rate;
    info.channels = layout.channels;
    info.format = SF_FORMAT_RAW | raw_subformat(layout) | (layout.big_endian ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE);
    SF_VIRTUAL_IO io = {io_length, io_seek, io_read, io_write, io_tell};
    SNDFILE *sf = api->open_virtual(&io, SFM_READ, &info, &in);
    if (sf == nullptr) {
        why = in.error ? platform_reason(in.error) : api->strerror(nullptr);
        return nullptr;
    }
    return std::make_unique<sound_file>(in, *api, sf, info, -1);
}
