#include "frame.h"

#include <cerrno>
#include <cstring>

#include "platform.h"
#include "program.h"

namespace {

// Merges the parts into the name that is opened. An extension that is the
// dot alone names the file without the dot, as on DOS ("GAME." is GAME).
void opened_name(char *out, const char *drive, const char *dir,
                 const char *name, const char *ext)
{
    char merged[DOS_MAXPATH];
    dos_merge(merged, drive, dir, name, std::strcmp(ext, ".") == 0 ? "" : ext);
    platform_name(merged, out);
}

}  // namespace

void build_names(const char *input, const char *output,
                 const program_values &values, file_names &names)
{
    char drive[DOS_MAXDRIVE], dir[DOS_MAXDIR], name[DOS_MAXFILE], ext[DOS_MAXEXT];

    int flags = dos_split(input, drive, dir, name, ext);
    if (!(flags & DOS_EXTENSION)) std::strcpy(ext, values.input_ext);
    opened_name(names.path, drive, dir, name, ext);

    if (output == nullptr) {
        // Beside the input, under the same name.
        std::strcpy(ext, values.output_ext);
    } else {
        flags = dos_split(output, drive, dir, name, ext);
        if (!(flags & DOS_EXTENSION)) std::strcpy(ext, values.output_ext);
    }
    opened_name(names.destpath, drive, dir, name, ext);
}

void open_files(int argc, char **argv, const program_values &values,
                FILE **datei, FILE **savedatei, file_names &names)
{
    if (argc < 2 || argc > 3) {
        std::fputs(values.banner, stdout);
        std::fputs(values.usage, stdout);
        program_exit(1);
    }
    build_names(argv[1], argc == 3 ? argv[2] : nullptr, values, names);

    *datei = std::fopen(names.path, "rb");
    if (*datei == nullptr) {
        std::fprintf(stderr, "Error: can't open %s for reading!\n", names.path);
        program_exit(1);
    }

    // Writing the output would truncate the input before it is read.
    if (platform_same_file(names.path, names.destpath)) {
        std::fprintf(stderr, "Error: %s is the input file itself, not overwritten!\n",
                     names.destpath);
        program_exit(1);
    }

    FILE *probe = std::fopen(names.destpath, "rb");
    if (probe != nullptr) {
        std::fclose(probe);
        std::printf("File %s already exists! Overwrite ? (y/n) ", names.destpath);
        std::fflush(stdout);
        int ch;
        do
            ch = std::getchar();
        while (ch == '\r');
        std::putchar('\n');
        if (ch != 'y' && ch != 'Y') program_exit(1);
    }

    *savedatei = std::fopen(names.destpath, "wb");
    if (*savedatei == nullptr) {
        std::fprintf(stderr, "Error: can't open %s for writing!\n", names.destpath);
        program_exit(1);
    }
}
