#include "tape2voc.h"

int main(int argc, char **argv)
{
    FILE *datei = nullptr;
    FILE *savedatei = nullptr;
    file_names names;
    open_files(argc, argv, tape2voc_values, &datei, &savedatei, names);
    return tape2voc_convert(datei, names.path, savedatei, names.destpath);
}
