#include "tape2voc.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "encoder.h"
#include "messages.h"
#include "output_file.h"
#include "sound_writer.h"
#include "voc_writer.h"

const program_values tape2voc_values = {
    "tape2voc",
    "\nThis tools reads a virtual tape for the Kestrin Emulator and converts it to a VOC file \n",
    "USAGE: TAPE2VOC [options] casfile[.CAS] [vocfile[.VOC]]\n",
    "Writes the tape's signal as a VOC file (8-bit unsigned mono, 1,000,000/91 Hz), or\n"
    "as a WAV, AIFF or FLAC file of the same samples when the output name ends in\n"
    ".wav, .aif, .aiff or .flac. The name - is standard input or standard output (VOC).\n"
    "A tape that begins as a sound file does (VOC, WAV, AIFF, FLAC, Ogg) is refused\n"
    "unless -f is given.\n",
    ".CAS",
    ".VOC",
    nullptr,
    "Exit status:\n"
    "  0  the sound file is written\n"
    "  1  a wrong command line, a file that can't be read or written (the output is\n"
    "     then left as it was), an existing file kept, a tape that is a sound file\n",
};

namespace {

// What was read of the input.
struct input_result {
    long long total = 0;  // bytes
    int error = 0;        // errno of a failed read, 0 if none
};

// Reads the whole input into the signal, after the `head` already read;
// a failed read ends the tape there.
input_result send_input(FILE *input, const std::vector<unsigned char> &head, tape_signal &signal)
{
    input_result result;
    result.total = static_cast<long long>(head.size());
    signal.put(head.data(), head.size());
    std::vector<unsigned char> buffer(65536);
    for (;;) {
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

void tape2voc_convert(frame_files &files, const std::vector<unsigned char> &head, output_run &run,
                      output_file &out, report &r)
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
    } else if (const sndfile_api *api = sndfile_library(sound_error)) {
        sound.open(*api, files.output, kind);
    }
    sample_sink &sink = kind == OUTPUT_VOC ? static_cast<sample_sink &>(voc) : sound;

    tape_signal signal(sink);
    signal.begin();
    const input_result input = send_input(files.input, head, signal);
    signal.end();

    if (kind == OUTPUT_VOC) {
        voc.finish();
    } else {
        std::string closing;
        if (!sound.close(closing) && sound_error.empty()) sound_error = closing;
        if (!sound_error.empty())
            fail(r, 1, MSG_CANT_DO, "write", files.destpath.c_str(), sound_error.c_str());
    }

    if (!files.input_is_stdin) std::fclose(files.input);
    files.input = nullptr;
    if (input.error)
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

// The sound file that the first bytes of a tape say it is ("a WAV"), or
// nullptr: a recording given where a tape is asked for (arguments swapped)
// would become a signal of its bytes.
const char *sound_signature(const std::vector<unsigned char> &head)
{
    const auto is = [&](size_t at, const char *text) {
        const size_t n = std::strlen(text);
        return head.size() >= at + n && std::memcmp(head.data() + at, text, n) == 0;
    };
    if (is(0, "Creative Voice File\x1a")) return "a VOC";
    if ((is(0, "RIFF") || is(0, "RIFX") || is(0, "RF64")) && is(8, "WAVE")) return "a WAV";
    if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"))) return "an AIFF";
    if (is(0, "fLaC")) return "a FLAC";
    if (is(0, "OggS")) return "an Ogg";
    return nullptr;
}

}  // namespace

void tape2voc_run(frame_files &files, report &r)
{
    // The input is read and checked before an output is made.
    std::vector<unsigned char> head(4096);
    head.resize(std::fread(head.data(), 1, head.size(), files.input));
    const char *sound = sound_signature(head);
    if (sound && !files.command.force) {
        fail(r, 1, MSG_TAPE_IS_SOUND, files.path.c_str(), sound);
        if (!files.input_is_stdin) std::fclose(files.input);
        files.input = nullptr;
        return;
    }

    answers typed;
    answers_choose(typed, files.input_id, files.input_is_stdin);
    output_run run;
    run.rule = files.command.overwrite;
    run.input = files.input_id;
    run.answer = &typed;
    output_file out;
    if (output_open(run, files.destpath, out, r) != OUTPUT_READY) {
        if (!files.input_is_stdin) std::fclose(files.input);
        files.input = nullptr;
        return;
    }
    if (out.standard) platform_binary(stdout);
    tape2voc_convert(files, head, run, out, r);
}
