// File names with the parts and separators of DOS names, as long as the
// system allows: a name is split into drive, directory, name and extension
// and merged back. Nothing is cut.
#ifndef COMMON_DOSNAME_H
#define COMMON_DOSNAME_H

#include <string>

// Flags returned by dos_split, added up.
enum {
    DOS_WILDCARDS = 1,  // the name or extension holds '*' or '?'
    DOS_EXTENSION = 2,  // an extension was found (also the dot alone)
    DOS_FILENAME = 4,   // the name is not empty
    DOS_DIRECTORY = 8,  // the directory is not empty
    DOS_DRIVE = 16      // a drive is given
};

struct name_parts {
    std::string drive;  // "C:" or empty
    std::string dir;    // up to and including the last '\' or '/'
    std::string name;
    std::string ext;    // from the last dot of the last component, the dot included
};

// Splits `path` into its parts; leading blanks are skipped. '\' and '/'
// both end a directory; "." and ".." as the last component are
// directories. Returns the flags.
int dos_split(const std::string &path, name_parts &parts);

// Merges the parts: "D:" + dir + '\' (unless dir already ends in a
// separator) + name + ext (a dot is put in front of an extension that lacks one).
std::string dos_merge(const name_parts &parts);

#endif
