// Fuzz target: the sound sources (the VOC reader, libsndfile, the
// resampler), the choices before decoding and the whole decoding core on
// any input, read from memory; the programs' bytes and the messages are
// dropped.
#include <cstddef>
#include <cstdint>

#include "byte_stream.h"
#include "wording.h"
#if TAPE_SOUND_LIBS
#include "sound_libs.h"
#endif

namespace {

// Takes the bytes and says nothing.
class discarding_output : public tape_output {
public:
    int write(const unsigned char *, size_t) override { return 0; }
    int finish() override { return 0; }
};

class discarding_listener : public decode_listener {
public:
    void message(message_kind, const std::string &) override {}
    program_target program_found(int number, long long, double) override
    {
        program_target target;
        target.output = &output_;
        target.name = "fuzz-" + std::to_string(number) + ".cas";
        return target;
    }
    void program_done(const program_summary &) override {}

private:
    discarding_output output_;
};

// What outlives one input: the libraries, the source and the workspace keep
// their room, as they would in a program that reads many recordings.
struct kept_state {
#if TAPE_SOUND_LIBS
    loaded_sound_libraries loaded;
    sound_libraries *libs = &loaded;
#else
    sound_libraries *libs = nullptr;  // VOC files at the tape's rate alone
#endif
    sound_source source;
    decode_workspace ws;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static kept_state *kept = new kept_state;
    memory_stream input(data, size);
    source_reset(kept->source);
    report r;
    discarding_listener listener;
    if (source_open(kept->source, input, "fuzz.voc", kept->libs, r))
        report_merge(r, decode_recording(kept->source, kept->ws, listener));
    source_close(kept->source);
    // The run ends with 0, 1 (an error) or 2 (a tape in doubt), and a run
    // that did not end with 0 says why.
    if (r.status != 0 && r.status != 1 && r.status != 2) __builtin_trap();
    if (r.status != 0 && r.out.empty() && r.err.empty()) __builtin_trap();
    return 0;
}
