// Fuzz target: the DOS file-name rules and the frame's names, on any two
// arguments (the input split at its first zero byte).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dosname.h"
#include "frame.h"

namespace {

void check(bool ok)
{
    if (!ok) __builtin_trap();
}

void split_within_limits(const char *arg)
{
    char drive[DOS_MAXDRIVE], dir[DOS_MAXDIR], name[DOS_MAXFILE], ext[DOS_MAXEXT];
    const int flags = dos_split(arg, drive, dir, name, ext);
    check(std::strlen(drive) <= 2 && std::strlen(dir) <= 65 && std::strlen(name) <= 8 &&
          std::strlen(ext) <= 4);
    check(((flags & DOS_EXTENSION) != 0) == (ext[0] == '.'));
    check(((flags & DOS_FILENAME) != 0) == (name[0] != '\0'));
    char path[DOS_MAXPATH];
    dos_merge(path, drive, dir, name, ext);
    check(std::strlen(path) <= 80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string all(reinterpret_cast<const char *>(data), size);
    const std::size_t zero = all.find('\0');
    const std::string input = all.substr(0, zero);
    const std::string output = zero == std::string::npos ? "" : all.substr(zero + 1);

    split_within_limits(input.c_str());
    split_within_limits(output.c_str());

    const program_values values = {"", "", ".CAS", ".VOC"};
    file_names names;
    build_names(input.c_str(), nullptr, values, names);
    check(std::strlen(names.path) <= 80 && std::strlen(names.destpath) <= 80);
    build_names(input.c_str(), output.c_str(), values, names);
    check(std::strlen(names.path) <= 80 && std::strlen(names.destpath) <= 80);
    return 0;
}
