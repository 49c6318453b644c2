#include <memory>

#include "voc2tape.h"
#if TAPE_SOUND_LIBS
#include "sound_libs.h"
#endif

int main(int argc, char **argv)
{
    frame_files files;
    report r;
    if (frame_start(argc, argv, voc2tape_values, files, r)) {
#if TAPE_SOUND_LIBS
        loaded_sound_libraries libs;
        sound_libraries *provider = &libs;
#else
        sound_libraries *provider = nullptr;  // VOC files at the tape's rate alone
#endif
        auto source = std::make_unique<sound_source>();
        auto ws = std::make_unique<decode_workspace>();
        voc2tape_run(files, provider, *source, *ws, r);
    }
    return finish(r);
}
