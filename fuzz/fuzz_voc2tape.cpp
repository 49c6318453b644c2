// Fuzz target: the sound sources (the VOC reader, libsndfile, the
// resampler), the channel choice and the whole decoding flow on any input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform.h"
#include "sound_libs.h"
#include "voc2tape.h"

namespace {

// A folder of this process's own for the files of the second and further
// programs of an input (the first goes to the null device).
struct folder_of_this_process {
    std::string name;
    ~folder_of_this_process()
    {
        std::error_code ec;
        if (!name.empty()) std::filesystem::remove_all(name, ec);
    }
};

const std::string &scratch_folder()
{
    static folder_of_this_process kept;
    std::string &folder = kept.name;
    if (folder.empty()) {
        std::error_code ec;
        const auto base = std::filesystem::temp_directory_path(ec);
        for (int i = 0; folder.empty(); ++i) {
            const auto candidate = base / ("fuzz_voc2tape_" + std::to_string(i));
            if (std::filesystem::create_directory(candidate, ec)) folder = candidate.string();
            if (i > 100000) std::abort();
        }
    }
    return folder;
}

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
    files.input = std::tmpfile();
    // The first program's bytes are not looked at: the null device takes
    // them (a scratch file per run costs more than a short run itself).
    files.output = std::fopen("/dev/null", "wb");
    if (!messages || !files.input || !files.output) {
        if (files.input) std::fclose(files.input);
        if (files.output) std::fclose(files.output);
        return 0;
    }
    if (size) std::fwrite(data, 1, size, files.input);
    std::rewind(files.input);
    files.path = "fuzz.voc";
    files.destpath = scratch_folder() + "/fuzz.cas";
    files.input_size = platform_stream_size(files.input);

    report r;
    static loaded_sound_libraries libs;
    voc2tape_run(files, &libs, r, messages, messages);
    // The run closes both files, ends with 0, 1 (an error) or 2 (a tape in
    // doubt), and a run that did not end with 0 says why.
    if (files.input || files.output) __builtin_trap();
    if (r.status != 0 && r.status != 1 && r.status != 2) __builtin_trap();
    if (r.status != 0 && r.out.empty() && r.err.empty()) __builtin_trap();
    // The files of further programs go, so that no run finds one and asks.
    for (int k = 2;; ++k) {
        const std::string name = scratch_folder() + "/fuzz-" + std::to_string(k) + ".cas";
        if (std::remove(name.c_str()) != 0) break;
    }
    return 0;
}
