#include "tape2voc.h"

int main(int argc, char **argv)
{
    frame_files files;
    report r;
    if (frame_start(argc, argv, tape2voc_values, files, r)) tape2voc_run(files, r);
    return finish(r);
}
