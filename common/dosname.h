// File names by the rules of DOS: a name is split into drive, directory,
// name and extension, each cut to its DOS limit, and merged back.
#ifndef COMMON_DOSNAME_H
#define COMMON_DOSNAME_H

// Buffer sizes, terminating zero included.
enum {
    DOS_MAXDRIVE = 3,  // "C:"
    DOS_MAXDIR = 66,   // up to 65 characters, ending in a separator
    DOS_MAXFILE = 9,   // up to 8 characters
    DOS_MAXEXT = 5,    // up to 4 characters, the dot included
    DOS_MAXPATH = 81   // 2 + 65 + 1 + 8 + 4 characters
};

// Flags returned by dos_split, added up.
enum {
    DOS_WILDCARDS = 1,  // the name or extension holds '*' or '?'
    DOS_EXTENSION = 2,  // an extension was found (also the dot alone)
    DOS_FILENAME = 4,   // the name is not empty
    DOS_DIRECTORY = 8,  // the directory is not empty
    DOS_DRIVE = 16      // a drive is given
};

// Splits `path` into the four parts; each output buffer must have the size
// named above. Leading blanks are skipped and at most 80 characters are used.
// '\' and '/' both end a directory. Returns the flags.
int dos_split(const char *path, char *drive, char *dir, char *name, char *ext);

// Merges the four parts into `path` (DOS_MAXPATH bytes): "D:" + dir + '\'
// (unless dir already ends in a separator) + name + ext (a dot is put in
// front of an extension that lacks one).
void dos_merge(char *path, const char *drive, const char *dir, const char *name,
               const char *ext);

#endif
