// Fuzz target: the VOC reader and the whole decoding flow on any input.
// The programs end through the standard exit on errors; here that exit
// jumps back, and the run counts as done.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "program.h"
#include "voc2tape.h"

namespace {

std::jmp_buf back;
int exit_status = 0;

void leave(int status)
{
    exit_status = status;
    std::longjmp(back, 1);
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
    FILE *in = std::tmpfile();
    FILE *out = std::tmpfile();
    if (!messages || !in || !out) {
        if (in) std::fclose(in);
        if (out) std::fclose(out);
        return 0;
    }
    if (size) std::fwrite(data, 1, size, in);
    std::rewind(in);

    set_exit_hook(leave);
    if (setjmp(back) == 0) {
        voc2tape_run(in, "fuzz.voc", out, "fuzz.cas", messages, messages);
        // The run closed both files.
    } else {
        if (exit_status != 1) __builtin_trap();  // only status 1 ends a failed run
        std::fclose(in);
        std::fclose(out);
    }
    set_exit_hook(nullptr);
    return 0;
}
