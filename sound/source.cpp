#include "source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "messages.h"
#include "sniff.h"

namespace {

const double MIN_RATE = 2000, MAX_RATE = 1000000;
// More channels than this are no recording of a cassette (and 65535 of them
// would cost a gigabyte of buffers).
const int MAX_CHANNELS = 16;
const size_t RAW_FRAMES = 8192;
// Frames read at a time through the frozen stretches' cut.
const size_t CUT_FRAMES = 4096;
// Rates this close to the tape's are the tape's.
const double SAME_RATE = 1;

// Frames of the current run, in the run's own channels, frozen stretches
// taken out (frozen.h).
size_t read_reader(sound_source &s, sample_t *out, size_t frames)
{
    const size_t C = static_cast<size_t>(s.run.channels);
    for (;;) {
        if (s.cut_pos < s.cut_end) {
            const size_t n = std::min(frames, s.cut_end - s.cut_pos);
            std::copy(s.cut_out.begin() + static_cast<long>(s.cut_pos * C),
                      s.cut_out.begin() + static_cast<long>((s.cut_pos + n) * C), out);
            s.cut_pos += n;
            return n;
        }
        const size_t room = (CUT_FRAMES + static_cast<size_t>(s.frozen.longest)) * C;
        if (s.cut_in.size() < CUT_FRAMES * C) s.cut_in.resize(CUT_FRAMES * C);
        if (s.cut_out.size() < room) s.cut_out.resize(room);
        const size_t got = s.reader->read(s.cut_in.data(), CUT_FRAMES);
        s.cut_pos = 0;
        s.cut_end = got > 0 ? frozen_run(s.frozen, s.cut_in.data(), got, s.cut_out.data())
                            : frozen_flush(s.frozen, s.cut_out.data());
        if (got == 0 && s.cut_end == 0) return 0;
    }
}

// Moves to the next run; false when there is none.
bool next_run(sound_source &s)
{
    s.cut_pos = s.cut_end = 0;
    if (!s.reader->next_run(s.run)) return false;
    frozen_start(s.frozen, std::max(1, s.run.channels), s.run.rate, s.run.bits);
    return true;
}

// Frames of the current run with their channels matched to the file's
// (extra channels dropped, missing ones copied from the first), and mixed
// to one when the source mixes. Moves on to the next run while it has the
// same format; stops in front of one that has not (run_pending) and at the
// end (reader_done).
size_t read_run(sound_source &s, sample_t *out, size_t frames)
{
    for (;;) {
        if (s.run_pending) return 0;
        if (s.reader_done) return s.mixing ? mixer_tail(s.mx, out, frames) : 0;
        if (s.reader->silence_left() > 0) {
            // A silence block needs no conversion: the converter's rest
            // comes out in front of it, and the silence itself is handed
            // out at the tape's rate (a block of 7 bytes can declare
            // seconds of silence at a megahertz), or passed over.
            s.run_pending = true;
            s.silence_pending = true;
            return 0;
        }
        if (s.start_pending) {
            // After silence that was passed over (a run of silence alone):
            // on to the next run; sound gets its conversion set up first,
            // more silence none (not once for each silence block).
            if (!next_run(s)) {
                s.reader_done = true;
                return 0;
            }
            if (s.reader->silence_left() > 0) continue;
            s.start_pending = false;
            s.run_pending = true;
            return 0;
        }
        size_t n;
        const int have = s.run.channels, C = s.file_channels;
        if (have == C && !s.mixing) {
            n = read_reader(s, out, frames);
        } else {
            s.wide.resize(frames * static_cast<size_t>(have));
            n = read_reader(s, s.wide.data(), frames);
            const sample_t *frames_in = s.wide.data();
            if (have != C) {
                s.matched.resize(n * static_cast<size_t>(C));
                for (size_t f = 0; f < n; ++f)
                    for (int c = 0; c < C; ++c)
                        s.matched[f * C + c] = s.wide[f * have + (c < have ? c : 0)];
                frames_in = s.matched.data();
            }
            if (s.mixing)
                mixer_run(s.mx, frames_in, n, out);
            else
                std::copy(frames_in, frames_in + n * static_cast<size_t>(C), out);
        }
        if (n > 0) {
            s.silence_run = 0;
            return n;
        }
        const sound_format before = s.run;
        if (!next_run(s)) {
            s.reader_done = true;
            return s.mixing ? mixer_tail(s.mx, out, frames) : 0;
        }
        if (!same_format(before, s.run)) s.run_pending = true;
    }
}

// Sets up the conversion for the run that now begins. A rate below 2 kHz
// cannot carry the tape's 1.4 kHz, and one above 1 MHz is no recording:
// both are refused (a file declaring 1 Hz would otherwise be stretched
// 11,000 times).
bool start_run(sound_source &s)
{
    s.run_pending = false;
    if (s.run.rate < MIN_RATE || s.run.rate > MAX_RATE) {
        char why[120];
        std::snprintf(why, sizeof why, "a rate of %.0f Hz, outside %.0f to %.0f Hz", s.run.rate,
                      MIN_RATE, MAX_RATE);
        s.failure = why;
        s.end = END_FAILED;
        return false;
    }
    // The file's rate as the speed makes it: a recording that runs fast
    // is converted as if it had been sampled that much more slowly.
    const double rate = s.run.rate / s.speed;
    if (s.silence_pending) {
        s.silence_pending = false;
        s.silence_out =
            std::llround(static_cast<double>(s.reader->silence_left()) * TAPE_RATE / rate);
        s.reader->skip_silence();
        // Of a long silence only the first SILENCE_KEPT frames are handed out.
        const long long room = std::max(0LL, SILENCE_KEPT - s.silence_run);
        if (s.silence_out > room) {
            s.silence_skip += s.silence_out - room;
            s.silence_out = room;
        }
        s.silence_run += s.silence_out;
        // What follows the silence is mixed as after silence.
        if (s.mixing) mixer_start(s.mx, s.mx.mix, s.file_channels);
        if (s.silence_out > 0 || s.silence_skip > 0) {
            s.resampling = false;
            s.start_pending = s.silence_out == 0;
            return true;
        }
    }
    // Sound recorded at the tape's own rate is handed out as it is, also
    // where its file declares the rate in whole hertz (10,989 for 10,989.01).
    const bool tape_rate = s.speed == 1 && std::fabs(rate - TAPE_RATE) <= SAME_RATE;
    s.resampling = !tape_rate && rate != TAPE_RATE;
    if (!s.resampling) return true;
    // The frames wait here before their conversion (only then).
    const size_t raw_size = RAW_FRAMES * static_cast<size_t>(s.channels);
    if (s.raw.size() < raw_size) s.raw.resize(raw_size);
    sound_format f = s.run;
    f.rate = rate;
    f.channels = s.channels;
    std::string why;
    if (!resampler_start(s.rs, f, s.libs, why)) {
        s.failure = why;
        s.end = END_FAILED;
        return false;
    }
    return true;
}

}  // namespace

void source_reset(sound_source &s)
{
    // Their contents do not matter, only their room.
    std::vector<sample_t> raw = std::move(s.raw), wide = std::move(s.wide),
                          matched = std::move(s.matched), cut_in = std::move(s.cut_in),
                          cut_out = std::move(s.cut_out);
    std::vector<float> converted = std::move(s.rs.converted);
    resampler_stop(s.rs);
    s = sound_source();
    s.raw = std::move(raw);
    s.wide = std::move(wide);
    s.matched = std::move(matched);
    s.cut_in = std::move(cut_in);
    s.cut_out = std::move(cut_out);
    s.rs.converted = std::move(converted);
}

namespace {

// The source over `s.reader`, whose first run now begins.
bool begin(sound_source &s, const std::string &name, sound_libraries *libs, report &r)
{
    s.libs = libs;
    s.run = sound_format();
    // The channels are those of the first run; the sound may have none.
    if (next_run(s))
        s.file_channels = s.channels = s.run.channels;
    else
        s.reader_done = true;
    if (s.channels > MAX_CHANNELS) {
        char why[80];
        std::snprintf(why, sizeof why, "%d channels, more than %d", s.channels, MAX_CHANNELS);
        fail(r, 1, MSG_NOT_SOUND, name.c_str(), why);
        return false;
    }
    if (!s.reader_done && !start_run(s)) {
        fail(r, 1, MSG_RESAMPLE, name.c_str(), s.failure.c_str());
        return false;
    }
    return true;
}

// The reader of a headerless input, laid out as `s.raw_input` says.
std::unique_ptr<sound_reader> open_raw(sound_source &s, sound_libraries *libs, report &r)
{
    const char *name = s.in.name.c_str();
    const size_t have = input_peek(s.in, 1);
    if (s.in.error) {
        fail_file(r, "read", s.in.name, s.in.error);
        return nullptr;
    }
    std::string why = "this build reads VOC files alone";
    std::unique_ptr<sound_reader> reader;
    if (have == 0) {
        why = "the file is empty";
    } else if (libs) {
#if TAPE_SOUND_LIBS
        reader = open_raw_sound(s.in, *libs, *s.raw_input, why);
#endif
    }
    if (!reader) fail(r, 1, MSG_NOT_RAW, name, why.c_str());
    return reader;
}

}  // namespace

bool source_open(sound_source &s, byte_stream &stream, const std::string &name,
                 sound_libraries *libs, report &r)
{
    input_start(s.in, stream, name);
    s.owned = s.raw_input ? open_raw(s, libs, r) : open_reader(s.in, libs, r);
    if (!s.owned) return false;
    s.reader = s.owned.get();
    return begin(s, name, libs, r);
}

bool source_open_live(sound_source &s, byte_stream &stream, const std::string &name,
                      sound_libraries *libs, report &r, replay_reader::listener heard)
{
    input_start(s.in, stream, name);
    s.owned = s.raw_input ? open_raw(s, libs, r) : open_reader(s.in, libs, r);
    if (!s.owned) return false;
    s.live = std::make_unique<replay_reader>(*s.owned, LIVE_KEPT_SECONDS, LIVE_KEPT_SAMPLES, std::move(heard));
    s.reader = s.live.get();
    return begin(s, name, libs, r);
}

bool source_open_reader(sound_source &s, sound_reader &reader, const std::string &name,
                        sound_libraries *libs, report &r)
{
    s.in.name = name;
    s.reader = &reader;
    return begin(s, name, libs, r);
}

size_t source_read(sound_source &s, sample_t *out, size_t frames)
{
    const size_t C = static_cast<size_t>(s.channels);
    size_t done = 0;
    while (done < frames && s.end == END_NOT_YET) {
        if (s.resampling) {
            if (s.raw_pos == s.raw_end) {
                s.raw_pos = 0;
                s.raw_end = read_run(s, s.raw.data(), RAW_FRAMES);
            }
            const bool stalled = s.raw_pos == s.raw_end;
            size_t used = 0;
            const size_t got = resampler_process(
                s.rs, stalled ? nullptr : s.raw.data() + s.raw_pos * C, s.raw_end - s.raw_pos,
                &used, out + done * C, frames - done);
            s.raw_pos += used;
            done += got;
            if (stalled && got == 0) {
                // Drained: on to the next format, or the end.
                resampler_stop(s.rs);
                s.resampling = false;
                if (s.reader_done) break;
                start_run(s);
            }
            continue;
        }
        if (s.silence_out > 0) {
            const size_t n = static_cast<size_t>(
                std::min<long long>(s.silence_out, static_cast<long long>(frames - done)));
            std::fill(out + done * C, out + (done + n) * C, static_cast<sample_t>(0));
            done += n;
            s.silence_out -= static_cast<long long>(n);
            if (s.silence_out == 0) start_run(s);  // what follows is converted again
            continue;
        }
        if (s.silence_skip > 0) {
            s.gaps.emplace_back(s.handed + static_cast<long long>(done), s.silence_skip);
            s.silence_skip = 0;
        }
        const size_t n = read_run(s, out + done * C, frames - done);
        done += n;
        if (n > 0) continue;
        if (s.reader_done) break;
        start_run(s);
    }
    if (done < frames && s.end == END_NOT_YET && s.reader_done) {
        const sound_end reader_end = s.reader->end();
        s.end = reader_end == END_NOT_YET ? END_OF_FILE : reader_end;
    }
    s.handed += static_cast<long long>(done);
    return done;
}

long long source_recording_frame(const sound_source &s, long long frame)
{
    long long at = frame;
    for (const auto &gap : s.gaps)
        if (gap.first <= frame) at += gap.second;
    return at;
}

bool source_restart_mixed(sound_source &s, const channel_mix &mix, double speed)
{
    if (!s.reader->rewind()) return false;
    s.reader_done = !next_run(s);
    resampler_stop(s.rs);
    s.resampling = false;
    s.run_pending = false;
    s.raw_pos = s.raw_end = 0;
    s.silence_pending = false;
    s.silence_out = s.silence_skip = s.silence_run = 0;
    s.start_pending = false;
    s.handed = 0;
    s.gaps.clear();
    s.end = END_NOT_YET;
    s.mixing = true;
    s.speed = speed;
    mixer_start(s.mx, mix_at_rate(mix, TAPE_RATE, s.run.rate), s.file_channels);
    s.channels = 1;
    if (!s.reader_done) start_run(s);
    return true;
}

void source_outcome(const sound_source &s, report &r, bool reached_end)
{
    const reader_outcome &said = s.reader->outcome();
    r.err += said.warnings.err;
    if (!reached_end) return;
    const report &from = said.errors;
    r.out += from.out;
    r.err += from.err;
    if (from.status > r.status) r.status = from.status;
    if (!s.failure.empty()) fail(r, 1, MSG_RESAMPLE, s.in.name.c_str(), s.failure.c_str());
}

void source_close(sound_source &s)
{
    resampler_stop(s.rs);
    s.reader = nullptr;
    s.live.reset();
    s.owned.reset();
}
