/*
 * Cuts a file name at its last separator and last dot, and joins such parts again. Both directions
 * work on strings alone and never ask the system whether the name exists. The flags that splitting
 * returns let build_names tell a missing extension from a given one and fill it in before merging.
 */
#include "dosname.h"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_wildcard(const std::string &s) { return s.find_first_of("*?") != std::string::npos; }

}  // namespace

int dos_split(const std::string &whole, name_parts &parts)
{
    const size_t start = whole.find_first_not_of(' ');
    const std::string path = start == std::string::npos ? std::string() : whole.substr(start);

    size_t drive_end = 0;
    // Any character in front of the colon passes for a drive letter.
    if (path.size() >= 2 && path[1] == ':') drive_end = 2;
    parts.drive = path.substr(0, drive_end);

    // The directory runs up to and including the last separator.
    size_t last = drive_end;
    for (size_t i = drive_end; i < path.size(); ++i)
        if (is_separator(path[i])) last = i + 1;

    // "." and ".." as the last component are directories, not names.
    const std::string tail = path.substr(last);
    const bool dots = tail == "." || tail == "..";
    const size_t dir_end = dots ? path.size() : last;
    parts.dir = path.substr(drive_end, dir_end - drive_end);

    // The last dot decides: "a.tar.gz" gives "a.tar" and ".gz", and ".x" gives an empty name.
    const size_t dot = dots ? std::string::npos : tail.rfind('.');
    if (dots) {
        parts.name.clear();
        parts.ext.clear();
    } else if (dot == std::string::npos) {
        parts.name = tail;
        parts.ext.clear();
    } else {
        parts.name = tail.substr(0, dot);
        parts.ext = tail.substr(dot);
    }

    int flags = 0;
    if (has_wildcard(parts.name) || has_wildcard(parts.ext)) flags |= DOS_WILDCARDS;
    if (dot != std::string::npos) flags |= DOS_EXTENSION;
    if (!parts.name.empty()) flags |= DOS_FILENAME;
    if (!parts.dir.empty()) flags |= DOS_DIRECTORY;
    if (!parts.drive.empty()) flags |= DOS_DRIVE;
    return flags;
}

std::string dos_merge(const name_parts &parts)
{
    std::string path;
    if (!parts.drive.empty()) {
        // Just the first character counts, so "D" and "D:" both give "D:".
        path += parts.drive[0];
        path += ':';
    }
    if (!parts.dir.empty()) {
        path += parts.dir;
        // A directory ".." comes out as "..\".
        if (!is_separator(parts.dir.back())) path += '\\';
    }
    path += parts.name;
    if (!parts.ext.empty()) {
        if (parts.ext[0] != '.') path += '.';
        path += parts.ext;
    }
    return path;
}
