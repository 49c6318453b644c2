/*
 * Runs only once the files open; finish(r) gives the exit status either way.
 */
#include "voc2tape.h"

int main(int argc, char **argv)
{
    frame_files files;
    report r;
    if (open_files(argc, argv, voc2tape_values, files, r)) voc2tape_run(files, r);
    return finish(r);
}
