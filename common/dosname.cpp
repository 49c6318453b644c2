#include "dosname.h"

#include <cstring>

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Copies at most `limit` characters of [begin, end) into `out` and ends it.
void copy_cut(char *out, const char *begin, const char *end, size_t limit)
{
    size_t n = static_cast<size_t>(end - begin);
    if (n > limit) n = limit;
    std::memcpy(out, begin, n);
    out[n] = '\0';
}

bool has_wildcard(const char *s)
{
    return std::strpbrk(s, "*?") != nullptr;
}

}  // namespace

int dos_split(const char *path, char *drive, char *dir, char *name, char *ext)
{
    while (*path == ' ') ++path;
    size_t len = std::strlen(path);
    if (len > DOS_MAXPATH - 1) len = DOS_MAXPATH - 1;
    const char *p = path;
    const char *end = path + len;

    const char *drive_end = p;
    if (len >= 2 && p[1] == ':') drive_end = p + 2;
    copy_cut(drive, p, drive_end, DOS_MAXDRIVE - 1);

    // The directory runs up to and including the last separator.
    const char *last = drive_end;
    for (const char *q = drive_end; q < end; ++q)
        if (is_separator(*q)) last = q + 1;

    // "." and ".." as the last component are directories, not names.
    const size_t tail = static_cast<size_t>(end - last);
    const bool dots = (tail == 1 && last[0] == '.') ||
                      (tail == 2 && last[0] == '.' && last[1] == '.');
    const char *dir_end = dots ? end : last;
    copy_cut(dir, drive_end, dir_end, DOS_MAXDIR - 1);

    const char *dot = nullptr;
    if (!dots)
        for (const char *q = last; q < end; ++q)
            if (*q == '.') dot = q;
    const char *name_end = dot ? dot : end;
    copy_cut(name, dir_end, dots ? dir_end : name_end, DOS_MAXFILE - 1);
    if (dot)
        copy_cut(ext, dot, end, DOS_MAXEXT - 1);
    else
        ext[0] = '\0';

    int flags = 0;
    if (has_wildcard(name) || has_wildcard(ext)) flags |= DOS_WILDCARDS;
    if (dot) flags |= DOS_EXTENSION;
    if (name[0]) flags |= DOS_FILENAME;
    if (dir[0]) flags |= DOS_DIRECTORY;
    if (drive[0]) flags |= DOS_DRIVE;
    return flags;
}

void dos_merge(char *path, const char *drive, const char *dir, const char *name,
               const char *ext)
{
    // Parts within their limits always fit; anything longer is cut at the
    // size of `path`.
    size_t n = 0;
    auto put = [&](char c) {
        if (n < DOS_MAXPATH - 1) path[n++] = c;
    };
    auto put_all = [&](const char *s) {
        while (*s) put(*s++);
    };
    if (drive[0]) {
        put(drive[0]);
        put(':');
    }
    if (dir[0]) {
        put_all(dir);
        if (!is_separator(dir[std::strlen(dir) - 1])) put('\\');
    }
    put_all(name);
    if (ext[0]) {
        if (ext[0] != '.') put('.');
        put_all(ext);
    }
    path[n] = '\0';
}
