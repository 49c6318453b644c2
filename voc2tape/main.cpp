#include "voc2tape.h"
#if TAPE_SOUND_LIBS
#include "sound_libs.h"
#endif

int main(int argc, char **argv)
{
#if TAPE_SOUND_LIBS
#if TAPE_FFMPEG && !defined(TAPE_LOAD_SOUND_LIBS)
    ffmpeg_linker = link_ffmpeg;
#endif
    loaded_sound_libraries libs;
    return voc2tape_main(argc, argv, &libs);
#else
    return voc2tape_main(argc, argv, nullptr);  // VOC files at the tape's rate alone
#endif
}
