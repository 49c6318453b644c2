#include "voc2tape.h"

#include <cerrno>
#include <memory>

#include "decode.h"
#include "file_stream.h"
#include "messages.h"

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

// Places of doubt shown one by one; the rest are counted.
const size_t PLACES_SHOWN = 5;

// A program's file: the bytes go to the stream as they come.
class file_output : public tape_output {
public:
    // `closes`: finishing closes the stream (else it is flushed, and the
    // caller closes it).
    file_output(FILE *file, bool closes) : file_(file), closes_(closes) {}
    int write(const unsigned char *bytes, size_t n) override
    {
        if (std::fwrite(bytes, 1, n, file_) != n) return errno ? errno : EIO;
        return 0;
    }
    int finish() override
    {
        if (!closes_) return std::fflush(file_) != 0 ? (errno ? errno : EIO) : 0;
        const int closed = std::fclose(file_);
        file_ = nullptr;
        return closed != 0 ? (errno ? errno : EIO) : 0;
    }

private:
    FILE *file_;
    bool closes_;
};

// The command line's listener: progress and program lines on `out` and
// the header's complaints on `err` as they come; the doubtful places, and
// every other error, in the report that main prints at the end. The first
// program goes to the file that the frame opened, each further one to its
// own, asked about like the first.
class command_line_listener : public decode_listener {
public:
    command_line_listener(frame_files &files, report &r, FILE *out, FILE *err)
        : files_(files), r_(r), out_(out), err_(err), first_(files.output, false)
    {
    }

    void message(message_kind kind, const std::string &text) override
    {
        std::fputs(text.c_str(), kind == MESSAGE_WARNING ? err_ : out_);
    }

    program_target program_found(int number, long long, double) override
    {
        program_target target;
        target.name = program_name(files_.destpath, number);
        if (number == 1) {
            target.output = &first_;
            return target;
        }
        further_.reset();
        if (FILE *file = open_output(target.name, files_.path, files_.command.overwrite, r_)) {
            further_ = std::make_unique<file_output>(file, true);
            target.output = further_.get();
        }
        return target;
    }

    void program_done(const program_summary &p) override
    {
        if (p.number == 1 && p.output_error) first_failed_ = true;
        if (!p.complete) return;
        const size_t shown = p.places.size() < PLACES_SHOWN ? p.places.size() : PLACES_SHOWN;
        for (size_t i = 0; i < shown; ++i)
            report_err(r_, MSG_DOUBTFUL_PLACE, p.name.c_str(),
                       clock_time(p.places[i].at, p.rate).c_str());
        if (!p.places.empty())
            report_err(r_, MSG_DOUBTFUL_MORE, p.name.c_str(), p.doubtful_bits,
                       static_cast<long long>(p.places.size()));
    }

    // The first program's writing failed (and the run said so).
    bool first_failed() const { return first_failed_; }

private:
    frame_files &files_;
    report &r_;
    FILE *out_, *err_;
    file_output first_;
    std::unique_ptr<file_output> further_;
    bool first_failed_ = false;
};

}  // namespace

void voc2tape_run(frame_files &files, sound_libraries *libs, sound_source &source,
                  decode_workspace &ws, report &r, FILE *out, FILE *err)
{
    source_reset(source);
    file_stream input(files.input, files.input_size);
    bool decoded = false, first_failed = false;
    if (source_open(source, input, files.path, libs, r)) {
        command_line_listener listener(files, r, out, err);
        report_merge(r, decode_recording(source, ws, listener));
        decoded = true;
        first_failed = listener.first_failed();
    }
    source_close(source);
    std::fclose(files.input);
    files.input = nullptr;
    // The first program's stream was flushed when its program was done; a
    // failure to close it is told unless its writing failed already.
    const int closed = std::fclose(files.output);
    files.output = nullptr;
    if (decoded && closed != 0 && !first_failed) fail_file(r, "write", files.destpath, errno ? errno : EIO);
}
