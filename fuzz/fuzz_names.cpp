// Fuzz target: the file-name rules and the frame's names, on any two
// arguments (the input split at its first zero byte).
#include <cstddef>
#include <cstdint>
#include <string>

#include "dosname.h"
#include "frame.h"

namespace {

void check(bool ok)
{
    if (!ok) __builtin_trap();
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Nothing is cut: the parts put together again give the name back, less
// its leading blanks (and a separator that the merge adds after a bare
// "." or ".." directory).
void split_keeps_everything(const std::string &arg)
{
    name_parts parts;
    const int flags = dos_split(arg, parts);
    check(((flags & DOS_EXTENSION) != 0) == (!parts.ext.empty() && parts.ext[0] == '.'));
    check(((flags & DOS_FILENAME) != 0) == !parts.name.empty());
    check(parts.name.find_first_of("\\/") == std::string::npos);
    check(parts.ext.find_first_of("\\/") == std::string::npos);
    const size_t start = arg.find_first_not_of(' ');
    const std::string rest = start == std::string::npos ? "" : arg.substr(start);
    const std::string merged = dos_merge(parts);
    const std::string joined = parts.drive + parts.dir + parts.name + parts.ext;
    check(joined == rest);
    check(merged == rest || (merged.size() == rest.size() + 1 && is_separator(merged.back())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string all(reinterpret_cast<const char *>(data), size);
    const std::size_t zero = all.find('\0');
    const std::string input = all.substr(0, zero);
    const std::string output = zero == std::string::npos ? "" : all.substr(zero + 1);

    split_keeps_everything(input);
    split_keeps_everything(output);

    const program_values values = {"", "", "", "", ".CAS", ".VOC", nullptr, nullptr};
    file_names one = build_names(input.c_str(), nullptr, values);
    file_names two = build_names(input.c_str(), output.c_str(), values);
    // The input's name is the same with or without an output name.
    check(one.path == two.path && one.other_path == two.other_path);
    return 0;
}
