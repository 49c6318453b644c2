#include "tape2voc.h"

#include <cerrno>
#include <string>
#include <vector>

#include "encoder.h"
#include "messages.h"
#include "sound_writer.h"
#include "voc_writer.h"

const program_values tape2voc_values = {
    "tape2voc",
    "\nThis tools reads a virtual tape for the Kestrin Emulator and converts it to a VOC file \n",
    "USAGE: TAPE2VOC [options] casfile[.CAS] [vocfile[.VOC]]\n",
    "Writes the tape's signal as a VOC file (8-bit unsigned mono, 1,000,000/91 Hz), or\n"
    "as a WAV, AIFF or FLAC file of the same samples when the output name ends in\n"
    ".wav, .aif, .aiff or .flac.\n",
    ".CAS",
    ".VOC",
    nullptr,
    "Exit status:\n"
    "  0    the sound file is written\n"
    "  1    a wrong command line, a file that can't be read or written, an existing\n"
    "       file kept\n"
    "  255  closing the VOC file failed (the data may not all be on disk)\n",
};

namespace {

// What was read of the input.
struct input_result {
    long long total = 0;  // bytes
    int error = 0;        // errno of a failed read, 0 if none
};

// Reads the whole input into the signal; a failed read ends the tape there.
input_result send_input(FILE *input, tape_signal &signal)
{
    input_result result;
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

void tape2voc_convert(frame_files &files, report &r)
{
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
    const input_result input = send_input(files.input, signal);
    signal.end();

    if (kind == OUTPUT_VOC) {
        voc.finish();
    } else {
        std::string closing;
        if (!sound.close(closing) && sound_error.empty()) sound_error = closing;
        if (!sound_error.empty())
            fail(r, 1, MSG_CANT_DO, "write", files.destpath.c_str(), sound_error.c_str());
    }

    std::fclose(files.input);
    files.input = nullptr;
    if (input.error)
        fail_file(r, "read", files.path, input.error);
    else if (files.input_size >= 0 && input.total < files.input_size)
        fail(r, 1, MSG_SHRUNK, files.path.c_str(), input.total, files.input_size);
    if (voc.error()) fail_file(r, "write", files.destpath, voc.error());
    const int closed = std::fclose(files.output);
    files.output = nullptr;
    if (closed != 0 && !voc.error()) {
        fail_file(r, "write", files.destpath, errno);
        r.status = 255;
    }
}
