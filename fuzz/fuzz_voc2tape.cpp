// Fuzz target: the sound sources (the VOC reader, libsndfile, the
// resampler), the channel choice and the whole decoding flow on any input.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform.h"
#include "voc2tape.h"

namespace {

// One scratch file takes the messages of every run, written over each time.
FILE *message_sink()
{
    static FILE *sink = std::tmpfile();
    if (sink) std::rewind(sink);
    return sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FILE *messages = message_sink();
    frame_files files;
    files.datei = std::tmpfile();
    files.savedatei = std::tmpfile();
    if (!messages || !files.datei || !files.savedatei) {
        if (files.datei) std::fclose(files.datei);
        if (files.savedatei) std::fclose(files.savedatei);
        return 0;
    }
    if (size) std::fwrite(data, 1, size, files.datei);
    std::rewind(files.datei);
    files.path = "fuzz.voc";
    files.destpath = "fuzz.cas";
    files.input_size = platform_stream_size(files.datei);

    report r;
    voc2tape_run(files, r, messages, messages);
    // The run closes both files, ends with 0, 1 (an error) or 2 (a tape in
    // doubt), and a run that did not end with 0 says why.
    if (files.datei || files.savedatei) __builtin_trap();
    if (r.status != 0 && r.status != 1 && r.status != 2) __builtin_trap();
    if (r.status != 0 && r.out.empty() && r.err.empty()) __builtin_trap();
    return 0;
}
