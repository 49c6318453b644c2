#include "voc2tape.h"

int main(int argc, char **argv)
{
    FILE *datei = nullptr;
    FILE *savedatei = nullptr;
    file_names names;
    open_files(argc, argv, voc2tape_values, &datei, &savedatei, names);
    return voc2tape_run(datei, names.path, savedatei, names.destpath);
}
