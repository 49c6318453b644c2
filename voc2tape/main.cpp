#include <memory>

#include "sound_libs.h"
#include "voc2tape.h"

int main(int argc, char **argv)
{
    frame_files files;
    report r;
    if (frame_start(argc, argv, voc2tape_values, files, r)) {
        loaded_sound_libraries libs;
        auto source = std::make_unique<sound_source>();
        auto ws = std::make_unique<decode_workspace>();
        voc2tape_run(files, &libs, *source, *ws, r);
    }
    return finish(r);
}
