#include "sound_libs.h"
#include "tape2voc.h"

int main(int argc, char **argv)
{
    frame_files files;
    report r;
    loaded_sound_libraries libraries;
    if (frame_start(argc, argv, tape2voc_values, files, r)) tape2voc_run(files, libraries, r);
    return finish(r);
}
