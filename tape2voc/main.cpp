/*
 * Converts only if open_files succeeds; finish's result becomes the exit status.
 */
#include "tape2voc.h"

int main(int argc, char **argv)
{
    frame_files files;
    report r;
    if (open_files(argc, argv, tape2voc_values, files, r)) tape2voc_convert(files, r);
    return finish(r);
}
