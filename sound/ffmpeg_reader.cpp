#include "ffmpeg_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ffmpeg_api.h"
#include "messages.h"
#include "platform.h"

namespace {

// FFmpeg reads through these, over the shared byte input.
int io_read(void *data, uint8_t *buffer, int size)
{
    byte_input &in = *static_cast<byte_input *>(data);
    const size_t n = input_read(in, buffer, static_cast<size_t>(size));
    if (n == 0) return in.error ? AVERROR(in.error) : AVERROR_EOF;
    return static_cast<int>(n);
}

int64_t io_seek(void *data, int64_t offset, int whence)
{
    byte_input &in = *static_cast<byte_input *>(data);
    if (whence & AVSEEK_SIZE) return in.size >= 0 ? in.size : AVERROR(ENOSYS);
    long long target = offset;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: break;
    case SEEK_CUR: target += input_offset(in); break;
    case SEEK_END:
        if (in.size < 0) return AVERROR(ENOSYS);
        target += in.size;
        break;
    default: return AVERROR(EINVAL);
    }
    if (target < 0 || !input_seek(in, target)) return AVERROR(EIO);
    return input_offset(in);
}

constexpr int IO_BUFFER = 1 << 16;

// The demuxers of the containers that is_ffmpeg_file hands over (MP3, MP4
// and its kin, ADTS AAC, AMR, Matroska and WebM, ASF), by FFmpeg's names. A
// file that FFmpeg takes for anything else is refused before its header is
// read: playlists, manifests and session descriptions (HLS, DASH, SDP,
// RTSP, concat lists) would open other files and the network.
const char ALLOWED_DEMUXERS[] = "mp3,mov,mp4,m4a,3gp,3g2,mj2,aac,amr,amrnb,amrwb,matroska,webm,asf";
// The only protocols the input may be read with; the input itself comes
// through our own reading functions, so none is ever asked for.
const char ALLOWED_PROTOCOLS[] = "file,pipe";

// True when one of the comma-separated names in `names` is in `list`.
bool listed(const char *names, const char *list)
{
    const std::string all = std::string(",") + list + ",";
    for (const char *p = names; p && *p;) {
        const char *comma = std::strchr(p, ',');
        const std::string one(p, comma ? static_cast<size_t>(comma - p) : std::strlen(p));
        if (!one.empty() && all.find("," + one + ",") != std::string::npos) return true;
        p = comma ? comma + 1 : nullptr;
    }
    return false;
}

// FFmpeg asks this for every further file or address that a container
// names (a segment, an external track, a reference): never opened.
int refuse_io_open(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **)
{
    return AVERROR(EPERM);
}

// What decoding the next frame gave.
enum decoded { DECODED_FRAME, DECODED_END };

class ffmpeg_reader : public sound_reader {
public:
    ffmpeg_reader(byte_input &in, const ffmpeg_api &av) : in_(in), av_(av) {}
    ~ffmpeg_reader() override { close(); }
    ffmpeg_reader(const ffmpeg_reader &) = delete;
    ffmpeg_reader &operator=(const ffmpeg_reader &) = delete;

    // Opens the input from its first byte and decodes its first frame;
    // false with the reason in `why`.
    bool open(std::string &why);

    bool next_run(sound_format &format) override;
    size_t read(sample_t *out, size_t frames) override;
    bool rewind() override;
    sound_end end() const override { return end_; }
    const reader_outcome &outcome() const override { return said_; }

private:
    void close();
    // A copy of `text` that FFmpeg frees with the context.
    char *copy_text(const char *text) const;
    std::string reason(int error) const;
    // The next decoded frame into frame_; DECODED_END once the sound has
    // ended (end_ says how).
    decoded decode();
    void finish(sound_end how, int error);
    // The frame in frame_ as 16-bit frames of the run, in pending_.
    bool convert();

    byte_input &in_;
    const ffmpeg_api &av_;
    AVFormatContext *format_ = nullptr;
    AVIOContext *io_ = nullptr;
    AVCodecContext *codec_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVFrame *frame_ = nullptr;
    SwrContext *swr_ = nullptr;
    int swr_format_ = -1;           // the sample format that swr_ converts from
    AVChannelLayout swr_layout_{};  // ... and its channels (order and number)
    int stream_ = -1;
    bool draining_ = false;         // the decoder has been told that the input ended
    int last_error_ = 0;            // FFmpeg's error that ended the sound, 0 for none
    long long packet_pos_ = -1;     // the byte where the last packet began, -1 if unknown
    long long packet_end_ = -1;     // ... and the byte after it
    // What the stream declares, to tell a cut file by: its length in
    // samples (-1 when the container has none, or only an estimate), the
    // samples that the decoder drops at its start (encoder delay), and the
    // samples decoded (at the first run's rate).
    long long declared_ = -1;
    long long skipped_ = 0;
    long long decoded_ = 0;

    sound_format run_;              // the run being handed out
    bool started_ = false;          // the first run was handed out
    bool frame_waiting_ = false;    // frame_ holds a frame not yet converted (of the next run)
    std::vector<sample_t> pending_; // converted frames not yet handed out
    size_t pending_pos_ = 0;        // in samples
    sound_end end_ = END_NOT_YET;
    reader_outcome said_;
};

std::string ffmpeg_reader::reason(int error) const
{
    char text[256];
    if (av_.strerror(error, text, sizeof text) != 0)
        std::snprintf(text, sizeof text, "error %d", error);
    return text;
}

char *ffmpeg_reader::copy_text(const char *text) const
{
    const size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(av_.malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

void ffmpeg_reader::close()
{
    if (swr_) av_.resampler_free(&swr_);
    if (frame_) av_.frame_free(&frame_);
    if (packet_) av_.packet_free(&packet_);
    if (codec_) av_.codec_free(&codec_);
    if (format_) av_.close_input(&format_);
    if (io_) {
        // FFmpeg may have put another buffer in place of ours.
        av_.free(io_->buffer);
        io_->buffer = nullptr;
        av_.io_free(&io_);
    }
    swr_format_ = -1;
    swr_layout_ = AVChannelLayout{};
}

bool ffmpeg_reader::open(std::string &why)
{
    if (!input_seek(in_, 0)) {
        why = in_.error ? platform_reason(in_.error) : "it cannot be read from its start";
        return false;
    }
    unsigned char *buffer = static_cast<unsigned char *>(av_.malloc(IO_BUFFER));
    if (buffer == nullptr) {
        why = reason(AVERROR(ENOMEM));
        return false;
    }
    // A pipe cannot seek: without a seek function FFmpeg reads it as a stream.
    io_ = av_.io_alloc(buffer, IO_BUFFER, 0, &in_, io_read, nullptr,
                       in_.size >= 0 ? io_seek : nullptr);
    format_ = av_.format_alloc();
    packet_ = av_.packet_alloc();
    frame_ = av_.frame_alloc();
    if (io_ == nullptr || format_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
        if (io_ == nullptr) av_.free(buffer);
        why = reason(AVERROR(ENOMEM));
        return false;
    }
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;  // ours: closed here, not by FFmpeg
    format_->io_open = refuse_io_open;
    format_->format_whitelist = copy_text(ALLOWED_DEMUXERS);
    format_->protocol_whitelist = copy_text(ALLOWED_PROTOCOLS);
    if (format_->format_whitelist == nullptr || format_->protocol_whitelist == nullptr) {
        why = reason(AVERROR(ENOMEM));
        return false;
    }
    // What kind of file FFmpeg takes it for, from its first bytes: one of
    // the containers above, or it is not read.
    const AVInputFormat *kind = nullptr;
    int error = av_.probe_input(io_, &kind, "", nullptr, 0, 0);
    if (error < 0 || kind == nullptr) {
        why = in_.error ? platform_reason(in_.error) : reason(error < 0 ? error : AVERROR_INVALIDDATA);
        return false;
    }
    if (!listed(kind->name, ALLOWED_DEMUXERS)) {
        why = std::string("FFmpeg reads it as \"") + kind->name +
              "\", which is no recording: playlists, manifests and stream descriptions are not read";
        return false;
    }
    error = av_.open_input(&format_, nullptr, kind, nullptr);  // frees format_ on failure
    if (error >= 0) error = av_.find_stream_info(format_, nullptr);
    const AVCodec *decoder = nullptr;
    if (error >= 0) {
        error = av_.find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (error == AVERROR_STREAM_NOT_FOUND) {
            why = "no sound in it";
            return false;
        }
    }
    if (error < 0) {
        why = in_.error ? platform_reason(in_.error) : reason(error);
        return false;
    }
    stream_ = error;
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (static_cast<int>(i) != stream_) format_->streams[i]->discard = AVDISCARD_ALL;
    codec_ = av_.codec_alloc(decoder);
    error = codec_ ? av_.codec_parameters(codec_, format_->streams[stream_]->codecpar)
                   : AVERROR(ENOMEM);
    if (error >= 0) error = av_.codec_open(codec_, decoder, nullptr);
    if (error < 0) {
        why = reason(error);
        return false;
    }
    const AVStream &stream = *format_->streams[stream_];
    if (format_->duration_estimation_method == AVFMT_DURATION_FROM_STREAM &&
        stream.duration != AV_NOPTS_VALUE && stream.duration > 0 && codec_->sample_rate > 0)
        declared_ = static_cast<long long>(static_cast<long double>(stream.duration) *
                                           stream.time_base.num * codec_->sample_rate /
                                           stream.time_base.den);
    // The first sound decides the first run; a file that gives none is no
    // recording (a stream of noise that looks like MPEG frames).
    if (decode() != DECODED_FRAME) {
        why = in_.error ? platform_reason(in_.error) : last_error_ ? reason(last_error_)
                                                                   : "no sound in it";
        return false;
    }
    if (frame_->ch_layout.nb_channels < 1 || frame_->sample_rate < 1) {
        why = "no channel or no rate";
        return false;
    }
    run_.rate = frame_->sample_rate;
    run_.channels = frame_->ch_layout.nb_channels;
    frame_waiting_ = true;
    return true;
}

void ffmpeg_reader::finish(sound_end how, int error)
{
    end_ = how;
    last_error_ = error;
    report &errors = said_.errors;
    const char *name = in_.name.c_str();
    if (in_.stream && in_.stream->interrupted()) {
        // Stopped on request: the sound ends here.
        end_ = END_OF_FILE;
        return;
    }
    if (how == END_OF_FILE) {
        // A file that shrank while it was read ends early, as at its end;
        // one cut short ends before the length its container declares (less
        // the encoder's delay and at most a frame of its padding).
        const long long slack = codec_->frame_size > 0 ? codec_->frame_size : 2048;
        const long long missing = declared_ - skipped_ - decoded_;
        if (in_.size >= 0 && in_.eof && input_offset(in_) < in_.size) {
            fail(errors, 1, MSG_SHRUNK, name, input_offset(in_), in_.size);
            end_ = END_CUT;
        } else if (declared_ > 0 && missing > slack) {
            fail(errors, 1, MSG_CUT_SHORT_FRAMES, name, missing, declared_);
            end_ = END_CUT;
        }
    } else if (in_.error) {
        fail_file(errors, "read", in_.name, in_.error);
        end_ = END_FAILED;
    } else if (in_.size >= 0 && packet_end_ >= in_.size && declared_ > decoded_ + skipped_) {
        // The last packet, which the container points to, runs past the end
        // of the file.
        fail(errors, 1, MSG_CUT_SHORT_FRAMES, name, declared_ - skipped_ - decoded_, declared_);
    } else {
        fail(errors, 1, MSG_DAMAGED_SOUND, name,
             packet_pos_ >= 0 ? packet_pos_ : input_offset(in_), reason(error).c_str());
    }
}

decoded ffmpeg_reader::decode()
{
    for (;;) {
        int error = av_.receive_frame(codec_, frame_);
        if (error >= 0) {
            if (frame_->sample_rate == codec_->sample_rate) decoded_ += frame_->nb_samples;
            return DECODED_FRAME;
        }
        if (error == AVERROR_EOF) {
            finish(END_OF_FILE, 0);
            return DECODED_END;
        }
        if (error != AVERROR(EAGAIN)) {
            finish(END_CUT, error);
            return DECODED_END;
        }
        // The decoder wants more of the stream.
        error = av_.read_frame(format_, packet_);
        if (error == AVERROR_EOF && !in_.error) {
            draining_ = true;
            error = av_.send_packet(codec_, nullptr);
        } else if (error >= 0) {
            if (packet_->stream_index != stream_) {
                av_.packet_unref(packet_);
                continue;
            }
            packet_pos_ = packet_->pos;
            packet_end_ = packet_->pos >= 0 ? packet_->pos + packet_->size : -1;
            size_t size = 0;
            const uint8_t *skip =
                av_.packet_side_data(packet_, AV_PKT_DATA_SKIP_SAMPLES, &size);
            if (skip && size >= 4)
                skipped_ += static_cast<long long>(skip[0] | skip[1] << 8 | skip[2] << 16 |
                                                   static_cast<uint32_t>(skip[3]) << 24);
            error = av_.send_packet(codec_, packet_);
            av_.packet_unref(packet_);
        }
        if (error < 0 && !(draining_ && error == AVERROR_EOF)) {
            finish(END_CUT, error);
            return DECODED_END;
        }
    }
}

bool ffmpeg_reader::convert()
{
    AVFrame &f = *frame_;
    const size_t count = static_cast<size_t>(f.nb_samples);
    const int channels = f.ch_layout.nb_channels;
    pending_.resize(count * static_cast<size_t>(channels));
    pending_pos_ = 0;
    if (f.format == AV_SAMPLE_FMT_S16) {
        std::memcpy(pending_.data(), f.data[0], pending_.size() * sizeof(sample_t));
        return true;
    }
    // Other sample formats (float, planar, 32-bit) through libswresample, at
    // the frame's own rate: floats beyond full scale are clipped.
    const bool same_layout = swr_layout_.nb_channels == f.ch_layout.nb_channels &&
                             swr_layout_.order == f.ch_layout.order &&
                             (swr_layout_.order != AV_CHANNEL_ORDER_NATIVE ||
                              swr_layout_.u.mask == f.ch_layout.u.mask);
    if (swr_ == nullptr || swr_format_ != f.format || !same_layout) {
        if (swr_) av_.resampler_free(&swr_);
        int error = av_.resampler_alloc(&swr_, &f.ch_layout, AV_SAMPLE_FMT_S16, f.sample_rate,
                                  &f.ch_layout, static_cast<AVSampleFormat>(f.format),
                                  f.sample_rate, 0, nullptr);
        if (error >= 0) error = av_.resampler_init(swr_);
        if (error < 0) {
            finish(END_CUT, error);
            return false;
        }
        swr_format_ = f.format;
        swr_layout_ = f.ch_layout;
        swr_layout_.opaque = nullptr;
        if (swr_layout_.order == AV_CHANNEL_ORDER_CUSTOM) swr_layout_.u.map = nullptr;
    }
    uint8_t *out = reinterpret_cast<uint8_t *>(pending_.data());
    const int made = av_.resampler_convert(swr_, &out, f.nb_samples,
                                     const_cast<const uint8_t **>(f.extended_data), f.nb_samples);
    if (made < 0) {
        finish(END_CUT, made);
        return false;
    }
    pending_.resize(static_cast<size_t>(made) * static_cast<size_t>(channels));
    return true;
}

bool ffmpeg_reader::next_run(sound_format &format)
{
    if (!started_) {
        started_ = true;
        format = run_;
        return true;
    }
    // A frame of another rate or number of channels waits: its run begins.
    if (end_ != END_NOT_YET || !frame_waiting_) return false;
    run_.rate = frame_->sample_rate;
    run_.channels = frame_->ch_layout.nb_channels;
    format = run_;
    return true;
}

size_t ffmpeg_reader::read(sample_t *out, size_t frames)
{
    const size_t channels = static_cast<size_t>(run_.channels);
    for (;;) {
        if (pending_pos_ < pending_.size()) {
            const size_t n = std::min(frames, (pending_.size() - pending_pos_) / channels);
            std::copy_n(pending_.data() + pending_pos_, n * channels, out);
            pending_pos_ += n * channels;
            return n;
        }
        if (end_ != END_NOT_YET) return 0;
        if (!frame_waiting_) {
            if (decode() != DECODED_FRAME) return 0;
            frame_waiting_ = true;
        }
        if (frame_->sample_rate != run_.rate || frame_->ch_layout.nb_channels != run_.channels)
            return 0;  // the run is used up; the frame begins the next
        frame_waiting_ = false;
        if (frame_->nb_samples < 1 || frame_->ch_layout.nb_channels < 1) continue;
        if (!convert()) return 0;
    }
}

bool ffmpeg_reader::rewind()
{
    // Decoded anew from the first byte: the same frames as the first time.
    if (in_.size < 0) return false;
    close();
    stream_ = -1;
    draining_ = false;
    last_error_ = 0;
    packet_pos_ = -1;
    packet_end_ = -1;
    declared_ = -1;
    skipped_ = 0;
    decoded_ = 0;
    started_ = false;
    frame_waiting_ = false;
    pending_.clear();
    pending_pos_ = 0;
    end_ = END_NOT_YET;
    said_ = reader_outcome();
    std::string why;
    if (!open(why)) {
        end_ = END_FAILED;
        fail(said_.errors, 1, MSG_SOUND_READ, in_.name.c_str(), why.c_str());
    }
    return true;
}

bool starts(const unsigned char *first, size_t n, size_t at, const char *text, size_t length)
{
    return n >= at + length && std::memcmp(first + at, text, length) == 0;
}

}  // namespace

bool is_ffmpeg_file(const unsigned char *first, size_t n)
{
    if (starts(first, n, 0, "ID3", 3)) return true;                     // MP3 (or AAC) with a tag
    if (n >= 2 && first[0] == 0xFF && (first[1] & 0xE0) == 0xE0) return true;  // MPEG audio, ADTS
    if (starts(first, n, 4, "ftyp", 4)) return true;                    // .m4a .mp4 .3gp .mov
    if (starts(first, n, 0, "#!AMR", 5)) return true;
    if (starts(first, n, 0, "\x1A\x45\xDF\xA3", 4)) return true;        // Matroska, WebM
    if (starts(first, n, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8)) return true;  // ASF (WMA)
    return false;
}

std::unique_ptr<sound_reader> open_ffmpeg_file(byte_input &in, sound_libraries &libs,
                                               std::string &why)
{
    const ffmpeg_api *av = libs.ffmpeg(why);
    if (av == nullptr) return nullptr;
    auto reader = std::make_unique<ffmpeg_reader>(in, *av);
    if (!reader->open(why)) {
        // An MP4 file whose index lies at its end needs the file itself.
        if (in.size < 0) why += "; from a pipe, some files cannot be read: give the file itself";
        return nullptr;
    }
    return reader;
}
