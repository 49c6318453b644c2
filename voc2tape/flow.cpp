#include <cerrno>
#include <string>

#include "channels.h"
#include "decoder.h"
#include "messages.h"
#include "mono.h"
#include "source.h"
#include "voc2tape.h"

const program_values voc2tape_values = {
    "voc2tape",
    "\nThis tools reads a VOC file and converts it to a virtual tape for the Kestrin Emulator\n",
    "USAGE: VOC2TAPE vocfile[.VOC] [casfile[.CAS]]\n",
    "Reads VOC files and the sound files of libsndfile (WAV, AIFF, FLAC, Ogg and more),\n"
    "at any rate and with any number of channels; writes the virtual tape.\n",
    ".VOC",
    ".CAS",
};

namespace {

// The virtual tape file: bytes as decoded, and the first write error.
struct tape_output {
    FILE *file;
    int error = 0;
    long long bytes = 0;
};

void write_tape_byte(tape_output &t, unsigned value)
{
    if (t.error) return;
    if (std::fputc(static_cast<int>(value & 0xFF), t.file) == EOF)
        t.error = errno ? errno : EIO;
    else
        ++t.bytes;
}

void close_both(frame_files &files, tape_output &tape)
{
    std::fclose(files.datei);
    files.datei = nullptr;
    if (std::fclose(files.savedatei) != 0 && !tape.error) tape.error = errno ? errno : EIO;
    files.savedatei = nullptr;
}

}  // namespace

void voc2tape_run(frame_files &files, report &r, FILE *out, FILE *err)
{
    static sound_source source;
    source = sound_source();
    tape_output tape{files.savedatei};
    if (!source_open(source, files.datei, files.path, files.input_size, r)) {
        source_close(source);
        close_both(files, tape);
        return;
    }
    std::fputs(MSG_READING, out);

    static mono_source mono;
    mono_start(mono, &source);
    std::string channels_line;
    if (source.channels > 1) {
        const channel_mix mix = choose_channels(mono);
        channels_line = (mix.second < 0 ? "Channel: " : "Channels: ") +
                        mix_name(mix, source.channels, TAPE_RATE) + "\n";
        // Mixed before the rate conversion from the start again where the
        // file allows; else the kept seconds are mixed, then the rest.
        if (source_restart_mixed(source, mix))
            mono_drop_kept(mono);
        else
            mono_set_mix(mono, mix);
    }
    static decoder d;
    decoder_start(d, &mono, out);

    // Ends the run where the source failed: nothing more is written.
    auto source_failed = [&] { return d.ended && source.end == END_FAILED; };
    auto stop = [&] {
        source_close(source);
        close_both(files, tape);
        source_outcome(source, r, d.ended);
        if (tape.error) fail_file(r, "write", files.destpath, tape.error);
    };

    long long headercount;
    int bit = 1, lastbit;
    int high = 0;
    for (;;) {
        // Header search: 40 bits in a row, each unlike the one before.
        headercount = 0;
        lastbit = 1;
        while (!d.ended && headercount < 40) {
            bit = read_bit(d);
            if (bit != lastbit)
                ++headercount;
            else
                headercount = 0;
            lastbit = bit;
        }
        if (d.ended) {
            if (!source_failed()) fail(r, 1, MSG_NO_HEADER);
            return stop();
        }

        // Header lock: the window starts at the cell the search stopped in,
        // and seven decisions settle the level.
        refill_buffer(d, 11);
        high = 0;
        for (int i = 0; i < 7; ++i) bit = entscheidung(d, &high);
        headercount += 7;
        std::fputs(MSG_HEADER_DETECTED, out);
        if (!channels_line.empty()) {
            std::fputs(channels_line.c_str(), out);
            channels_line.clear();
        }

        // Header run: the bits alternate up to the last header bit (0) and
        // bit 7 of the sync byte (0); two equal 1s are a misread.
        lastbit = bit == 0 ? 1 : 0;
        while (!d.ended && bit != lastbit) {
            lastbit = bit;
            bit = entscheidung(d, &high);
            ++headercount;
        }
        if (source_failed()) return stop();
        if (bit == 0) break;
        std::fprintf(err, MSG_HEADER_ERROR, headercount);
    }
    std::fputs(MSG_PROGRAM_DATA, out);

    // Data: bit 7 of the sync byte was the decision that ended the run.
    int bitindex = 6;
    unsigned value = 0;
    bool fertig = false;
    while (!d.ended && !fertig && !tape.error) {
        value |= static_cast<unsigned>(entscheidung(d, &high)) << bitindex;
        if (--bitindex < 0) {
            write_tape_byte(tape, value);
            value = 0;
            bitindex = 7;
        }
        fertig = window_quiet(d);
    }
    if (source_failed()) return stop();
    // The byte in progress, with its undecided bits 0.
    write_tape_byte(tape, value);
    const bool reached_end = d.ended;
    stop();
    (void)reached_end;
    if (!tape.error) std::fprintf(out, MSG_BYTES_WRITTEN, tape.bytes);
}
