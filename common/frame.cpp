#include "frame.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "dosname.h"
#include "messages.h"
#include "platform.h"

#ifndef TAPE_VERSION
#define TAPE_VERSION "unknown"
#endif

namespace {

// A name whose letters are all lower case gets its default extension in
// lower case (game -> game.cas); any other name in upper case.
bool all_lower(const std::string &name)
{
    bool letter = false;
    for (unsigned char c : name) {
        if (std::isupper(c)) return false;
        if (std::islower(c)) letter = true;
    }
    return letter;
}

std::string in_case(const char *ext, bool lower)
{
    std::string out = ext;
    if (lower)
        for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The name that is opened. An extension that is the dot alone names the
// file without the dot, as on DOS ("GAME." is GAME).
std::string opened_name(name_parts parts)
{
    if (parts.ext == ".") parts.ext.clear();
    return platform_name(dos_merge(parts));
}

// A name with neither a name nor an extension part names a folder
// ("tapes/", ".."): it is taken as it stands, with no extension added.
bool names_folder(const name_parts &parts) { return parts.name.empty() && parts.ext.empty(); }

}  // namespace

file_names build_names(const char *input, const char *output, const program_values &values)
{
    file_names names;
    name_parts parts;
    int flags = dos_split(input, parts);
    if (names_folder(parts)) {
        names.path = platform_name(input);
    } else if (!(flags & DOS_EXTENSION)) {
        const bool lower = all_lower(parts.name);
        parts.ext = in_case(values.input_ext, lower);
        names.path = opened_name(parts);
        parts.ext = in_case(values.input_ext, !lower);
        names.other_path = opened_name(parts);
    } else {
        names.path = opened_name(parts);
    }

    if (output == nullptr) {
        // Beside the input, under the same name.
        if (names_folder(parts)) {
            names.destpath = names.path;
            return names;
        }
        parts.ext = in_case(values.output_ext, all_lower(parts.name));
    } else {
        flags = dos_split(output, parts);
        if (names_folder(parts)) {
            names.destpath = platform_name(output);
            return names;
        }
        if (!(flags & DOS_EXTENSION)) parts.ext = in_case(values.output_ext, all_lower(parts.name));
    }
    names.destpath = opened_name(parts);
    return names;
}

bool ask_overwrite(const std::string &name)
{
    std::printf(MSG_OVERWRITE, name.c_str());
    std::fflush(stdout);
    int ch;
    do
        ch = std::getchar();
    while (ch == '\r');
    // The rest of the line belongs to this answer.
    for (int c = ch; c != '\n' && c != EOF;) c = std::getchar();
    std::putchar('\n');
    std::fflush(stdout);
    return ch == 'y' || ch == 'Y';
}

bool open_input(const file_names &names, frame_files &files, report &r)
{
    files.path = names.path;
    file_kind kind = platform_kind(names.path);
    if (kind == KIND_MISSING && !names.other_path.empty() &&
        platform_kind(names.other_path) != KIND_MISSING) {
        files.path = names.other_path;
        kind = platform_kind(files.path);
    }
    if (kind != KIND_DIRECTORY) files.datei = std::fopen(files.path.c_str(), "rb");
    if (files.datei == nullptr) {
        fail(r, 1, MSG_CANT_OPEN_READ, names.path.c_str());
        return false;
    }
    files.input_size = platform_stream_size(files.datei);
    return true;
}

FILE *open_output(const std::string &destpath, const std::string &path, report &r)
{
    const file_kind kind = platform_kind(destpath);
    if (kind == KIND_DIRECTORY) {
        fail(r, 1, MSG_CANT_OPEN_WRITE, destpath.c_str());
        return nullptr;
    }
    // Writing the output would truncate the input before it is read.
    if (platform_same_file(path, destpath)) {
        fail(r, 1, MSG_SAME_FILE, destpath.c_str());
        return nullptr;
    }
    // The probe looks at the name's status only: opening a FIFO to see
    // whether it exists would wait for a writer.
    if (kind != KIND_MISSING && !ask_overwrite(destpath)) {
        if (r.status < 1) r.status = 1;
        return nullptr;
    }
    FILE *out = std::fopen(destpath.c_str(), "wb");
    if (out == nullptr) fail(r, 1, MSG_CANT_OPEN_WRITE, destpath.c_str());
    return out;
}

bool open_files(int argc, char **argv, const program_values &values, frame_files &files,
                report &r)
{
    // Options begin with "--"; everything else is a file name.
    const char *plain[2] = {nullptr, nullptr};
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strncmp(arg, "--", 2) == 0) {
            if (std::strcmp(arg, "--help") == 0) {
                report_out(r, "%s%s%s", values.banner, values.usage, values.formats);
                r.status = 0;
                return false;
            }
            if (std::strcmp(arg, "--version") == 0) {
                report_out(r, "%s %s\n", values.program, TAPE_VERSION);
                r.status = 0;
                return false;
            }
            report_out(r, "%s%s", values.banner, values.usage);
            fail(r, 1, MSG_UNKNOWN_OPTION, arg);
            return false;
        }
        if (count < 2) plain[count] = arg;
        ++count;
    }
    if (count < 1 || count > 2) {
        report_out(r, "%s%s", values.banner, values.usage);
        r.status = 1;
        return false;
    }

    const file_names names = build_names(plain[0], plain[1], values);
    if (!open_input(names, files, r)) return false;
    files.destpath = names.destpath;
    files.savedatei = open_output(files.destpath, files.path, r);
    if (files.savedatei == nullptr) {
        std::fclose(files.datei);
        files.datei = nullptr;
        return false;
    }
    return true;
}
