#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "channels.h"
#include "decoder.h"
#include "file_stream.h"
#include "messages.h"
#include "mono.h"
#include "source.h"
#include "speed.h"
#include "voc2tape.h"

const program_values voc2tape_values = {
    "voc2tape",
    "\nThis tools reads a VOC file and converts it to a virtual tape for the Kestrin Emulator\n",
    "USAGE: VOC2TAPE [options] vocfile[.VOC] [casfile[.CAS]]\n",
    "Reads VOC files and the sound files of libsndfile (WAV, AIFF, FLAC, Ogg and more),\n"
    "at any rate and with any number of channels; writes one virtual tape for each\n"
    "program found (GAME.CAS, GAME-2.CAS, ...).\n",
    ".VOC",
    ".CAS",
    nullptr,
    "Exit status:\n"
    "  0  every program is written, and no bit was in doubt\n"
    "  1  a wrong command line, a file that can't be read or written, an existing\n"
    "     file kept, an input that is not a recording or is cut short, no tape header\n"
    "  2  a tape was written, but parts of it may be wrong or missing (the warnings\n"
    "     on standard error say where)\n",
};

namespace {

// The last 8 bits of the tape header (0xAA) and the sync byte (0x66): the
// data begin after this pattern, so that a header bit misread by noise
// costs nothing and never shifts the tape.
const unsigned SYNC_PATTERN = 0xAA66;
// The header run gives up when its bits have not alternated for this many
// decisions and the sync pattern has not come.
const int HEADER_LOST_AFTER = 16;
// The data end where the decisions stop being sure: at the first of a
// stretch with this many unsure ones (before 8 sure ones in a row came).
const int END_UNSURE = 24;
const int SURE_AGAIN = 8;
// A stretch of bits with the lengths of bit cells (a cell between 5 and 12
// samples) this long, with no tape header in it, is tape signal that the
// decoder cannot read: a program cut in the middle.
const int SIGNAL_WITHOUT_HEADER = 400;
// Places of doubt shown one by one; the rest are counted.
const int PLACES_SHOWN = 5;
// A recording off by more than this is converted back to the nominal speed
// (the decisions themselves follow a few percent).
const double SPEED_CORRECTED = 0.03;

// "1:23.4": minutes, seconds and tenths in the recording, whose signal the
// decoder reads at `rate` samples a second.
std::string clock_time(long long samples, double rate)
{
    const long long tenths = std::llround(static_cast<double>(samples) * 10.0 / rate);
    char text[40];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

// Where the k-th program goes: the output name with "-k" before its
// extension (GAME.CAS, GAME-2.CAS, GAME-3.CAS).
std::string program_name(const std::string &first, int k)
{
    if (k == 1) return first;
    const size_t slash = first.find_last_of("\\/");
    const size_t dot = first.rfind('.');
    const size_t at = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                          ? first.size()
                          : dot;
    return first.substr(0, at) + "-" + std::to_string(k) + first.substr(at);
}

enum header_result { HEADER_FOUND, HEADER_NONE };

// What the header search saw besides headers.
struct search_watch {
    int valid_run = 0;               // bits in a row with the length of a cell
    long long lost_signal_at = -1;   // the first tape signal without a header, or -1
    long long run_from = 0;
};

// The header search, the lock and the header run up to the sync pattern.
// On HEADER_FOUND the window stands at the first cell after the sync byte
// and *start is where the header's alternating bits began.
header_result find_program(decoder &d, int &high, long long &start, search_watch &watch,
                           FILE *out, FILE *err, std::string &channels_line)
{
    for (;;) {
        // Header search: 40 bits in a row, each unlike the one before.
        long long headercount = 0;
        int lastbit = 1, bit = 1;
        long long alternating_from = samples_read(d);
        while (!d.ended && headercount < 40) {
            const long long before = samples_read(d);
            bit = read_bit(d);
            const long long length = samples_read(d) - before;
            if (bit != lastbit) {
                if (headercount == 0) alternating_from = before;
                ++headercount;
            } else {
                headercount = 0;
            }
            lastbit = bit;
            // Cells of tape signal that lead to no header.
            if (length >= 5 && length <= 12) {
                if (watch.valid_run++ == 0) watch.run_from = before;
                if (watch.valid_run >= SIGNAL_WITHOUT_HEADER && headercount < 40 &&
                    watch.lost_signal_at < 0)
                    watch.lost_signal_at = watch.run_from;
            } else {
                watch.valid_run = 0;
            }
        }
        if (d.ended) return HEADER_NONE;
        watch.valid_run = 0;
        start = alternating_from;

        // Header lock: the window starts at the cell the search stopped in,
        // and seven decisions settle the level. The tape's swing is the
        // classifier's measure of it.
        d.tape_swing = (d.up - d.lo) >> 1;
        advance(d, 11);
        high = 0;
        unsigned pattern = 0;
        for (int i = 0; i < 7; ++i) pattern = pattern << 1 | static_cast<unsigned>(decide_bit(d, &high));
        headercount += 7;
        std::fputs(MSG_HEADER_DETECTED, out);
        if (!channels_line.empty()) {
            std::fputs(channels_line.c_str(), out);
            channels_line.clear();
        }

        // Header run: up to the sync pattern, while the bits alternate.
        int since_alternating = 0;
        while (!d.ended) {
            pattern = (pattern << 1 | static_cast<unsigned>(decide_bit(d, &high))) & 0xFFFF;
            ++headercount;
            if (pattern == SYNC_PATTERN) return HEADER_FOUND;
            if ((pattern & 0xFF) == 0xAA || (pattern & 0xFF) == 0x55)
                since_alternating = 0;
            else if (++since_alternating > HEADER_LOST_AFTER)
                break;
        }
        if (d.ended && d.source->source && source_end(*d.source->source) == END_FAILED) return HEADER_NONE;
        // A signal that ends right after the sync byte leaves its last bit
        // (a 0) undecided: the pattern without it is the sync all the same.
        if (d.ended && (pattern & 0x7FFF) == SYNC_PATTERN >> 1) return HEADER_FOUND;
        std::fprintf(err, MSG_HEADER_ERROR, headercount);
    }
}

// Where a program's bytes go: to its file (or nowhere, for a program that
// is not written), all but those that may still be dropped; those wait in
// `pending`. So memory does not grow with the tape.
struct tape_sink {
    FILE *file = nullptr;
    std::vector<unsigned char> pending;
    long long written = 0;  // bytes out of `pending` already
    int error = 0;          // errno of the first write that failed
};

long long sink_size(const tape_sink &t) { return t.written + static_cast<long long>(t.pending.size()); }

void sink_flush(tape_sink &t)
{
    if (t.file && !t.error && !t.pending.empty() &&
        std::fwrite(t.pending.data(), 1, t.pending.size(), t.file) != t.pending.size())
        t.error = errno ? errno : EIO;
    t.written += static_cast<long long>(t.pending.size());
    t.pending.clear();
}

// One program's data, as decoded.
struct program_data {
    tape_sink tape;
    long long start = 0, end = 0;  // in samples
    bool recording_ended = false;  // the data ran to the end of the recording
    long long doubtful_bits = 0;
    std::vector<long long> doubtful_places;
    long long places = 0;
    long long last_doubt = 0;
    bool lost = false;             // the data ended where the signal could no longer be read
    double speed_percent = 0, level_dbfs = 0;
};

// True when the window holds a cell boundary between two flat halves: the
// middle of the cell's second half (entries 5 and 6) and of the next cell's
// first half (9 and 10) each lie at one level, and the two levels are far
// apart for that. Tape signal, also filtered or off speed, is so; hiss,
// whose steps are as large as its spread, is not.
bool halves_flat(const sample_t *w)
{
    const int before = w[5] + w[6], after = w[9] + w[10];
    const int step = before > after ? before - after : after - before;  // twice the step
    const int a = w[5] > w[6] ? w[5] - w[6] : w[6] - w[5];
    const int b = w[9] > w[10] ? w[9] - w[10] : w[10] - w[9];
    return step >= 4 * (a > b ? a : b);
}

// Counts `bits` doubtful bits at `at`; doubts within 32 cells of the last
// one belong to the same place.
void note_doubt(program_data &p, long long at, long long bits)
{
    p.doubtful_bits += bits;
    if (p.places == 0 || at - p.last_doubt > 32 * 8) {
        if (p.places++ < PLACES_SHOWN) p.doubtful_places.push_back(at);
    }
    p.last_doubt = at;
}

// The data loop: decisions into bytes, from bit 7 of the byte after the
// sync byte, until the recording or the tape signal ends. The bytes begin
// with the sync byte and end with the byte in progress.
void decode_data(decoder &d, int &high, program_data &p)
{
    p.tape.pending.assign(1, 0x66);
    if (d.ended) {
        // The sync byte itself was the byte in progress.
        p.end = samples_read(d);
        p.recording_ended = true;
        p.level_dbfs = 20.0 * std::log10(d.tape_swing / 32768.0);
        return;
    }
    unsigned value = 0;
    int bitindex = 7;
    const long long data_from = samples_read(d);
    long long cells = 0;
    // A stretch of unsure decisions: where it began, and the bytes then.
    long long suspect_from = -1;
    long long kept_bytes = 0;
    unsigned kept_value = 0;
    int kept_bitindex = 7;
    int unsure = 0, sure_streak = 0;
    long long unsure_swing = 0;  // summed over the unsure decisions of the stretch
    bool ended_by_signal = false;
    int previous_swing = d.tape_swing;

    while (!d.ended) {
        const int bit = decide_bit(d, &high);
        ++cells;
        const bool judged = !d.ended;  // a window that reached past the end is not judged
        // Where the level steps by more than 8 dB from one cell to the next
        // (the edge of a dropout or a click), the window may have moved off
        // the cells.
        const bool stepped = 2 * d.last_swing > 5 * previous_swing ||
                             2 * previous_swing > 5 * d.last_swing;
        if (judged) previous_swing = d.last_swing;
        // A clear cell is tape signal with a plain bit: the common case
        // takes the short way.
        const bool quiet = judged && window_quiet(d);
        const bool clear = judged && !quiet && cell_clear(d);
        if (clear && !stepped && suspect_from < 0) {
            d.tape_swing += (d.last_swing - d.tape_swing) / 64;
            value |= static_cast<unsigned>(bit) << bitindex;
            if (--bitindex < 0) {
                p.tape.pending.push_back(static_cast<unsigned char>(value));
                value = 0;
                bitindex = 7;
                // Out to the file while no stretch is in doubt.
                if (p.tape.pending.size() >= 4096) sink_flush(p.tape);
            }
            continue;
        }
        // Any other cell is looked at closely.
        const long long at = samples_read(d) - d.last_shift;
        const bool sure = clear || (judged && !quiet && cell_found(d) &&
                                    halves_flat(decided_window(d)));
        const bool plain = clear || bit_plain(d);
        if (sure && (!plain || stepped)) note_doubt(p, at, 1);
        if (judged && !sure) {
            sure_streak = 0;
            if (suspect_from < 0) {
                suspect_from = at;
                kept_bytes = sink_size(p.tape);
                kept_value = value;
                kept_bitindex = bitindex;
                unsure = 0;
                unsure_swing = 0;
            }
            ++unsure;
            unsure_swing += d.last_swing;
        } else if (sure) {
            d.tape_swing += (d.last_swing - d.tape_swing) / 64;
            if (suspect_from >= 0 && ++sure_streak >= SURE_AGAIN) {
                // The signal came back: the unsure decisions were doubtful.
                note_doubt(p, suspect_from, unsure);
                suspect_from = -1;
            }
        }
        value |= static_cast<unsigned>(bit) << bitindex;
        if (--bitindex < 0) {
            p.tape.pending.push_back(static_cast<unsigned char>(value));
            value = 0;
            bitindex = 7;
        }
        if (suspect_from >= 0 && unsure >= END_UNSURE) {
            ended_by_signal = true;
            break;
        }
    }
    p.recording_ended = !ended_by_signal;
    if (suspect_from >= 0) {
        // The signal ended where the unsure decisions began, unless it went
        // on as loud as the tape: then the decoder lost it there, and what
        // follows may be missing.
        if (unsure_swing > static_cast<long long>(unsure) * d.tape_swing / 4) {
            note_doubt(p, suspect_from, unsure);
            p.lost = true;
        }
        p.tape.pending.resize(static_cast<size_t>(kept_bytes - p.tape.written));
        value = kept_value;
        bitindex = kept_bitindex;
        p.end = suspect_from;
        if (ended_by_signal) p.recording_ended = false;
    } else {
        p.end = samples_read(d);
    }
    (void)bitindex;
    p.tape.pending.push_back(static_cast<unsigned char>(value));

    const double cell = cells ? static_cast<double>(samples_read(d) - data_from) / cells : 8;
    p.speed_percent = (8.0 / cell - 1.0) * 100.0;
    // The level: the tape's swing as the sure cells measured it.
    const double swing = d.tape_swing;
    p.level_dbfs = swing > 0 ? 20.0 * std::log10(swing / 32768.0) : -99.9;
}

}  // namespace

void voc2tape_run(frame_files &files, sound_libraries *libs, report &r, FILE *out, FILE *err)
{
    static sound_source source;
    source_reset(source);
    int write_error = 0;
    auto close_both = [&] {
        if (files.input) std::fclose(files.input);
        files.input = nullptr;
        if (files.output && std::fclose(files.output) != 0 && !write_error)
            write_error = errno ? errno : EIO;
        files.output = nullptr;
    };
    file_stream input(files.input, files.input_size);
    if (!source_open(source, input, files.path, libs, r)) {
        source_close(source);
        close_both();
        return;
    }
    std::fputs(MSG_READING, out);

    static mono_source mono;
    mono_start(mono, &source);
    std::string channels_line;
    channel_mix mix;  // the first channel alone
    double speed = 0;  // measured on the first header of the kept frames
    if (source.channels > 1) {
        mix = choose_channels(mono);
        channels_line = (mix.second < 0 ? "Channel: " : "Channels: ") +
                        mix_name(mix, source.channels, TAPE_RATE) + "\n";
        static std::vector<sample_t> mixed;
        mono_mix_kept(mono, mix, mixed);
        speed = header_speed(mixed.data(), mixed.size());
    } else {
        for (size_t frames = FIRST_FRAMES;; frames = KEPT_FRAMES) {
            mono_keep(mono, frames);
            speed = header_speed(mono.kept.data(), mono.kept.size());
            if (speed > 0 || frames == KEPT_FRAMES || source_end(source) != END_NOT_YET) break;
        }
    }
    const bool off_speed = speed > 0 && std::fabs(speed - 1) > SPEED_CORRECTED;
    // Mixed before the rate conversion, and at the nominal speed, from the
    // start again where the file allows; else the kept seconds are mixed,
    // then the rest. A single channel of a sound that is all kept is taken
    // from the kept frames as it is: reading it again would give the same
    // samples.
    const bool all_kept = source_end(source) != END_NOT_YET && mix.second < 0;
    double stretch = 1;  // how much longer the decoder's signal is than the recording
    if ((off_speed || (source.channels > 1 && !all_kept)) &&
        source_restart_mixed(source, mix, off_speed ? speed : 1)) {
        mono_drop_kept(mono);
        if (off_speed) stretch = speed;
    } else if (source.channels > 1) {
        mono_set_mix(mono, mix);
    }
    const double rate = TAPE_RATE * stretch;
    // A recording whose header reads poorly may have been AC-coupled.
    restore_start(mono.restore, choose_restoration(mono));
    static decoder d;
    decoder_start(d, &mono, out);

    search_watch watch;
    int programs = 0;
    bool doubt = false;
    int high = 0;
    for (;;) {
        long long start = 0;
        if (find_program(d, high, start, watch, out, err, channels_line) != HEADER_FOUND) break;
        // The first program goes to the file that the frame opened; each
        // further one to its own, asked about like the first.
        const std::string name = program_name(files.destpath, programs + 1);
        FILE *file = programs == 0 ? files.output : open_output(name, files.path, files.command.overwrite, r);
        std::fputs(MSG_PROGRAM_DATA, out);
        static program_data p;
        p = program_data();
        p.start = start;
        p.tape.file = file;
        decode_data(d, high, p);
        ++programs;

        const bool failed = d.ended && source_end(source) == END_FAILED;
        if (failed) p.tape.pending.pop_back();  // the reader stopped the run: no byte in progress
        sink_flush(p.tape);
        int error = p.tape.error;
        if (file) {
            if (programs == 1) {
                if (!error && std::fflush(file) != 0) error = errno ? errno : EIO;
                write_error = error;
            } else if (std::fclose(file) != 0 && !error) {
                error = errno ? errno : EIO;
            }
            if (error && programs > 1) fail_file(r, "write", name, error);
        }
        if (failed || error) break;
        const char *why = p.lost ? "signal lost" : p.recording_ended ? "end of the recording"
                                                                      : "end of the signal";
        const long long count = sink_size(p.tape);
        std::fprintf(out, MSG_BYTES_WRITTEN, count);
        if (file)
            std::fprintf(out, MSG_PROGRAM, programs, count, name.c_str(),
                         clock_time(p.start, rate).c_str(), clock_time(p.end, rate).c_str(), why);
        else
            std::fprintf(out, MSG_PROGRAM_SKIPPED, programs, count, clock_time(p.start, rate).c_str(),
                         clock_time(p.end, rate).c_str(), why);
        // The speed of the recording: the decoder's times that of the
        // conversion back to the nominal speed.
        const double speed_percent =
            stretch == 1 ? p.speed_percent : (1 + p.speed_percent / 100) * stretch * 100 - 100;
        std::fprintf(out, MSG_SPEED_LEVEL, speed_percent, p.level_dbfs);
        for (long long place : p.doubtful_places)
            report_err(r, MSG_DOUBTFUL_PLACE, name.c_str(), clock_time(place, rate).c_str());
        if (p.places > 0) {
            report_err(r, MSG_DOUBTFUL_MORE, name.c_str(), p.doubtful_bits, p.places);
            doubt = true;
        }
        if (d.ended) break;
    }

    source_outcome(source, r, d.ended);
    source_close(source);
    close_both();
    if (write_error) fail_file(r, "write", files.destpath, write_error);
    if (source_end(source) == END_FAILED && d.ended) return;
    if (programs == 0) {
        fail(r, 1, MSG_NO_HEADER);
        return;
    }
    if (watch.lost_signal_at >= 0) {
        report_err(r, MSG_NO_HEADER_SIGNAL, clock_time(watch.lost_signal_at, rate).c_str());
        doubt = true;
    }
    if (doubt) fail(r, 2, MSG_MAY_BE_WRONG);
}
