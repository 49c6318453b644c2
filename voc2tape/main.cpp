#include "sound_libs.h"
#include "voc2tape.h"

int main(int argc, char **argv)
{
    frame_files files;
    report r;
    loaded_sound_libraries libs;
    if (open_files(argc, argv, voc2tape_values, files, r)) voc2tape_run(files, &libs, r);
    return finish(r);
}
