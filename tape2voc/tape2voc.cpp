#include "tape2voc.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoder.h"
#include "messages.h"
#include "output_file.h"
#include "platform.h"
#include "sound_libs.h"
#include "sound_writer.h"
#include "voc_writer.h"

namespace {

enum { OPTION_RATE = OPTION_PROGRAM, OPTION_LEAD, OPTION_ANY_SIZE, OPTION_SOUND_AS_TAPE };

const option_spec tape2voc_options[] = {
    {OPTION_RATE, 'r', "rate", "HZ",
     "rate of a WAV, AIFF or FLAC file, 8000 to 192000 (44100)"},
    {OPTION_LEAD, '\0', "lead", "SECONDS", "silence before the signal, 0 to 60 (0)"},
    {OPTION_ANY_SIZE, '\0', "any-size", nullptr, "a tape of more than 16 MiB too"},
    {OPTION_SOUND_AS_TAPE, '\0', "sound-as-tape", nullptr,
     "send the bytes of an input that is a sound file as a tape"},
    {0, '\0', nullptr, nullptr, nullptr},
};

}  // namespace

const program_values tape2voc_values = {
    "tape2voc",
    "\nThis tools reads a virtual tape for the Kestrin Emulator and converts it to a VOC file \n",
    "USAGE: TAPE2VOC [options] casfile[.CAS] [vocfile[.VOC]]\n",
    "Writes the tape's signal as a VOC file (8-bit unsigned mono, 1,000,000/91 Hz), or\n"
    "as a WAV, AIFF or FLAC file when the output name ends in .wav, .aif, .aiff or\n"
    ".flac: 16-bit mono at 44,100 Hz, or at the rate of --rate (--rate 10989 gives\n"
    "the VOC file's own 8-bit samples). The name - is standard input or standard\n"
    "output (VOC). With -o DIR every name is a tape, each written as DIR/NAME.VOC.\n"
    "A tape that begins as a sound file does (VOC, WAV, AIFF, FLAC, Ogg, MP3, ...) is\n"
    "refused unless --sound-as-tape is given; a name ending in .CAS is never\n"
    "written, and an existing file that begins as a tape never replaced, even -f.\n",
    ".CAS",
    ".VOC",
    tape2voc_options,
    "Exit status:\n"
    "  0  the sound file is written\n"
    "  1  a wrong command line, a file that can't be read or written (the output is\n"
    "     then left as it was), an existing file kept, a tape that is a sound file\n"
    "A tape that is empty, a text or an image, or whose first byte is not the sync\n"
    "byte 0x66 is converted with a warning (status 0).\n",
};

namespace {

// What was read of the input.
struct input_result {
    long long total = 0;  // bytes
    int error = 0;        // errno of a failed read, 0 if none
    bool too_large = false;  // it went on past the largest tape
};

// Reads the whole input into the signal, after the `head` already read;
// a failed read ends the tape there.
input_result send_input(FILE *input, const std::vector<unsigned char> &head, tape_signal &signal,
                        long long most)
{
    input_result result;
    result.total = static_cast<long long>(head.size());
    signal.put(head.data(), head.size());
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        if (most >= 0 && result.total > most) {
            result.too_large = true;
            return result;
        }
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), input);
        if (n == 0) {
            if (std::ferror(input)) result.error = errno ? errno : EIO;
            return result;
        }
        result.total += static_cast<long long>(n);
        signal.put(buffer.data(), n);
    }
}

}  // namespace

bool read_settings(const command_line &cl, tape2voc_settings &settings, report &r)
{
    settings = tape2voc_settings();
    if (const std::string *rate = option_value(cl, OPTION_RATE)) {
        settings.rate = whole_number(*rate, 8000, 192000);
        if (settings.rate < 0) {
            fail(r, 1, MSG_BAD_RATE, rate->c_str());
            return false;
        }
        const file_names names =
            !cl.output_dir.empty()
                ? batch_names(cl.names[0], cl.output_dir, tape2voc_values)
                : build_names(cl.names[0].c_str(), cl.names.size() > 1 ? cl.names[1].c_str() : nullptr,
                              tape2voc_values);
        if (output_kind_of(names.destpath) == OUTPUT_VOC && settings.rate != TAPE_FILE_RATE) {
            fail(r, 1, MSG_RATE_OF_VOC, names.destpath.c_str());
            return false;
        }
    }
    if (const std::string *lead = option_value(cl, OPTION_LEAD)) {
        char *end = nullptr;
        const double seconds = std::strtod(lead->c_str(), &end);
        const bool number = !lead->empty() && std::isdigit(static_cast<unsigned char>((*lead)[0]));
        if (!number || *end != '\0' || !(seconds >= 0 && seconds <= 60)) {
            fail(r, 1, MSG_BAD_LEAD, lead->c_str());
            return false;
        }
        settings.lead = lead_samples(seconds);
    }
    if (option_given(cl, OPTION_ANY_SIZE)) settings.most_input = -1;
    return true;
}

void tape2voc_convert(frame_files &files, const std::vector<unsigned char> &head,
                      const tape2voc_settings &settings, sound_libraries &libraries,
                      output_run &run, output_file &out, report &r)
{
    const size_t errors_before = r.err.size();  // a failure adds its message
    files.output = out.stream;
    files.destpath = out.name;
    const output_kind kind = output_kind_of(files.destpath);
    voc_writer voc(files.output);
    sound_writer sound;
    std::string sound_error;
    if (kind == OUTPUT_VOC) {
        voc.start();
    } else if (const sndfile_api *api = libraries.sndfile(sound_error)) {
        sound.open(*api, files.output, kind, settings.rate, settings.rf64);
    }
    sample_sink &sink = kind == OUTPUT_VOC ? static_cast<sample_sink &>(voc) : sound;

    tape_signal signal(sink);
    signal.begin(settings.lead);
    const input_result input = send_input(files.input, head, signal, settings.most_input);
    signal.end();

    if (kind == OUTPUT_VOC) {
        voc.finish();
    } else {
        std::string closing;
        if (!sound.close(closing) && sound_error.empty()) sound_error = closing;
        if (!sound_error.empty())
            fail(r, 1, MSG_CANT_DO, "write", files.destpath.c_str(), sound_error.c_str());
    }

    close_input(files);
    if (input.too_large)
        fail(r, 1, MSG_TAPE_TOO_LARGE, files.path.c_str(), settings.most_input >> 20);
    else if (input.error)
        fail_file(r, "read", files.path, input.error);
    else if (files.input_size >= 0 && input.total < files.input_size)
        fail(r, 1, MSG_SHRUNK, files.path.c_str(), input.total, files.input_size);
    if (voc.error()) fail_file(r, "write", files.destpath, voc.error());
    // A failure on the way leaves the file that was there as it was. The
    // output is completed while the writer, whose buffer the stream uses,
    // still lives.
    if (r.err.size() == errors_before)
        output_close(run, out, r);
    else
        output_discard(out);
    files.output = nullptr;
}

namespace {

// What a tape's first bytes say it is when it is a known kind of file that
// is no tape ("a JPEG image", "a text"), or nullptr. (A tape begins with
// its sync byte 0x66, after any header bytes 0xAA.)
const char *other_kind(const std::vector<unsigned char> &head, size_t first)
{
    const auto is = [&](const char *text, size_t n) {
        return head.size() >= n && std::memcmp(head.data(), text, n) == 0;
    };
    if (is("\xff\xd8\xff", 3)) return "a JPEG image";
    if (is("\x89PNG", 4)) return "a PNG image";
    if (is("GIF8", 4)) return "a GIF image";
    if (is("%PDF", 4)) return "a PDF document";
    if (is("PK\x03\x04", 4)) return "a ZIP archive";
    if (is("\x1f\x8b", 2)) return "a gzip file";
    if (is("\x7f" "ELF", 4) || is("MZ", 2)) return "a program";
    // Text: no byte but printable ones, tabs and line ends (and UTF-8's).
    if (head[first] == 0x66) return nullptr;
    for (unsigned char c : head)
        if (c < 0x20 ? c != '\t' && c != '\n' && c != '\r' : c == 0x7F) return nullptr;
    return "a text";
}

// Warns where the input is not a tape as the emulator writes it: empty, a
// known kind of file that is no tape, or a first byte that is not the sync
// byte. It is converted as any tape is all the same (its first byte sent as
// 0x66), with status 0: the sound is what the tape's bytes make.
void warn_of_input(const frame_files &files, const std::vector<unsigned char> &head, report &r)
{
    if (head.empty()) {
        report_err(r, MSG_EMPTY_TAPE, files.path.c_str());
        return;
    }
    size_t first = 0;
    while (first < head.size() && head[first] == 0xAA) ++first;
    if (first == head.size()) return;  // header bytes alone so far
    if (const char *kind = other_kind(head, first))
        report_err(r, MSG_NOT_A_TAPE, files.path.c_str(), kind);
    else if (head[first] != 0x66)
        report_err(r, MSG_NO_SYNC_BYTE, files.path.c_str(), head[first]);
}

// The output name as a sound file's: its extension .VOC.
std::string as_sound_name(const std::string &name, const std::string &ext)
{
    const bool lower = ext.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos;
    return name.substr(0, name.size() - ext.size()) + (lower ? ".voc" : ".VOC");
}

// False, with the reason, where the output would replace a tape, or write
// a sound into a tape's name: both, even with -f (arguments swapped would
// lose the tape); or where its folder cannot take it.
bool output_kind_allowed(const frame_files &files, report &r)
{
    if (files.destpath == "-") return true;
    const std::string ext = tape_extension(files.destpath);
    if (!ext.empty()) {
        const std::string meant = "tape2voc " + files.path + " " + as_sound_name(files.destpath, ext);
        fail(r, 1, MSG_RECORDING_INTO_TAPE_NAME, files.destpath.c_str(), ext.c_str(), meant.c_str());
        return false;
    }
    // A file that begins as a tape does (the sync byte, a header byte).
    int first = -1;
    if (!file_recording_signature(files.destpath, first) && (first == 0x66 || first == 0xAA)) {
        fail(r, 1, MSG_HOLDS_TAPE, files.destpath.c_str(), first);
        return false;
    }
    return output_folder_ready(files.destpath, r);
}

// The bytes of sound that a WAV or AIFF file of the tape will hold, from
// what was read of it (`head`) and its size when known (-1 if not).
long long sound_size(const std::vector<unsigned char> &head, long long input_size,
                     const tape2voc_settings &settings)
{
    size_t leading = 0;  // 0xAA bytes, which are not sent: where more follow, at most this
    while (leading < head.size() && head[leading] == HEADER_BYTE) ++leading;
    const long long size =
        std::max(input_size, static_cast<long long>(head.size()));
    return sound_data_bytes(signal_length(size - static_cast<long long>(leading), settings.lead),
                            settings.rate);
}

// The sizes in a WAV or AIFF file's header are written when it is begun
// and have 32 bits (but RF64's): the size of the sound must be known
// first. A tape of unknown size (a pipe) is read ahead into `head` until
// its end or until it is too large. False, with the message, for an AIFF
// file that cannot hold it.
bool plan_size(frame_files &files, std::vector<unsigned char> &head, tape2voc_settings &settings,
               report &r)
{
    const output_kind kind = output_kind_of(files.destpath);
    if (kind != OUTPUT_WAV && kind != OUTPUT_AIFF) return true;
    // Room for the header and its chunks besides the samples.
    const long long limit = settings.size_limit - 256;
    if (files.input_size < 0) {
        std::vector<unsigned char> more(65536);
        while (sound_size(head, -1, settings) <= limit) {
            const size_t n = std::fread(more.data(), 1, more.size(), files.input);
            if (n == 0) break;
            head.insert(head.end(), more.begin(), more.begin() + static_cast<long>(n));
        }
    }
    const long long bytes = sound_size(head, files.input_size, settings);
    if (bytes <= limit) return true;
    if (kind == OUTPUT_WAV) {
        settings.rf64 = true;
        return true;
    }
    fail(r, 1, MSG_TOO_LARGE_FOR_AIFF, files.destpath.c_str(), files.path.c_str());
    return false;
}

}  // namespace

void tape2voc_run(frame_files &files, sound_libraries &libraries, report &r, long long limit)
{
    tape2voc_settings settings;
    if (!read_settings(files.command, settings, r)) {
        close_input(files);
        return;
    }
    if (limit > 0) settings.size_limit = limit;
    // A name of standard output (/dev/stdout.) is written as standard
    // output is, straight: a file renamed over it would leave standard
    // output unlinked.
    if (files.destpath != "-" && output_is_standard(files.destpath)) files.destpath = "-";
    // The input is read and checked before an output is made.
    std::vector<unsigned char> head(4096);
    head.resize(std::fread(head.data(), 1, head.size(), files.input));
    // A pipe or a device is read ahead to the largest tape, so that one
    // that goes on past it (/dev/zero) is refused before any output is made.
    if (settings.most_input >= 0 && files.input_size < 0) {
        std::vector<unsigned char> more(65536);
        while (static_cast<long long>(head.size()) <= settings.most_input) {
            const size_t n = std::fread(more.data(), 1, more.size(), files.input);
            if (n == 0) break;
            head.insert(head.end(), more.begin(), more.begin() + static_cast<long>(n));
        }
    }
    if (settings.most_input >= 0 &&
        std::max(files.input_size, static_cast<long long>(head.size())) > settings.most_input) {
        fail(r, 1, MSG_TAPE_TOO_LARGE, files.path.c_str(), settings.most_input >> 20);
        close_input(files);
        return;
    }
    const char *sound = recording_signature(head.data(), head.size());
    if (sound && !option_given(files.command, OPTION_SOUND_AS_TAPE)) {
        fail(r, 1, MSG_TAPE_IS_SOUND, files.path.c_str(), sound);
        close_input(files);
        return;
    }
    if (!output_kind_allowed(files, r)) {
        close_input(files);
        return;
    }
    if (!sound) warn_of_input(files, head, r);
    if (!plan_size(files, head, settings, r)) {
        close_input(files);
        return;
    }


    answers typed;
    output_run run;
    output_run_start(run, typed, files);
    output_file out;
    if (output_open(run, files.destpath, out, r) != OUTPUT_READY) {
        close_input(files);
        return;
    }
    // libsndfile completes a sound file's header at its end, where it
    // goes back to the start: a pipe would get the header twice.
    if (output_kind_of(files.destpath) != OUTPUT_VOC && platform_tell(out.stream) < 0) {
        fail(r, 1, MSG_SOUND_FILE_TO_STREAM, files.destpath.c_str());
        output_discard(out);
        close_input(files);
        return;
    }
    tape2voc_convert(files, head, settings, libraries, run, out, r);
}
