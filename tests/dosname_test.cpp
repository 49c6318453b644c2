#include <gtest/gtest.h>

#include <string>

#include "dosname.h"
#include "frame.h"
#include "platform.h"

namespace {

struct split_case {
    const char *input;
    const char *drive, *dir, *name, *ext;
    int flags;
};

const split_case split_cases[] = {
    {"GAME", "", "", "GAME", "", DOS_FILENAME},
    {"C:\\TAPES\\GAME.CAS", "C:", "\\TAPES\\", "GAME", ".CAS",
     DOS_DRIVE | DOS_DIRECTORY | DOS_FILENAME | DOS_EXTENSION},
    {"   tapes/old/x.y", "", "tapes/old/", "x", ".y",
     DOS_DIRECTORY | DOS_FILENAME | DOS_EXTENSION},
    {"a\\b/c", "", "a\\b/", "c", "", DOS_DIRECTORY | DOS_FILENAME},
    // the dot alone is an extension
    {"GAME.", "", "", "GAME", ".", DOS_FILENAME | DOS_EXTENSION},
    // parts past their limits are cut
    {"LONGFILENAME.CAS", "", "", "LONGFILE", ".CAS", DOS_FILENAME | DOS_EXTENSION},
    {"X.CASSETTE", "", "", "X", ".CAS", DOS_FILENAME | DOS_EXTENSION},
    // a dot inside the directory starts no extension
    {"v1.2/GAME", "", "v1.2/", "GAME", "", DOS_DIRECTORY | DOS_FILENAME},
    // "." and ".." as the last component are folders
    {"..", "", "..", "", "", DOS_DIRECTORY},
    {"tapes/.", "", "tapes/.", "", "", DOS_DIRECTORY},
    {"A:..", "A:", "..", "", "", DOS_DRIVE | DOS_DIRECTORY},
    {"*.CAS", "", "", "*", ".CAS", DOS_WILDCARDS | DOS_FILENAME | DOS_EXTENSION},
    {"GAME.C?S", "", "", "GAME", ".C?S", DOS_WILDCARDS | DOS_FILENAME | DOS_EXTENSION},
    {"C:", "C:", "", "", "", DOS_DRIVE},
    {".CAS", "", "", "", ".CAS", DOS_EXTENSION},
    {"", "", "", "", "", 0},
    {"/", "", "/", "", "", DOS_DIRECTORY},
};

class split_test : public testing::TestWithParam<split_case> {};

TEST_P(split_test, parts_and_flags)
{
    const split_case &c = GetParam();
    char drive[DOS_MAXDRIVE], dir[DOS_MAXDIR], name[DOS_MAXFILE], ext[DOS_MAXEXT];
    EXPECT_EQ(dos_split(c.input, drive, dir, name, ext), c.flags);
    EXPECT_STREQ(drive, c.drive);
    EXPECT_STREQ(dir, c.dir);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(ext, c.ext);
}

INSTANTIATE_TEST_SUITE_P(dos_rules, split_test, testing::ValuesIn(split_cases));

TEST(split, uses_at_most_80_characters_and_cuts_the_directory_at_65)
{
    char drive[DOS_MAXDRIVE], dir[DOS_MAXDIR], name[DOS_MAXFILE], ext[DOS_MAXEXT];
    // 79 characters of folder, then "/NAME.EXT": the name lies past character 80.
    const std::string folder(79, 'd');
    dos_split((folder + "/NAME.EXT").c_str(), drive, dir, name, ext);
    EXPECT_EQ(std::string(dir), std::string(65, 'd'));
    EXPECT_STREQ(name, "");  // the name lay past character 80

    // 70 characters of folder and a short name: the name survives, the folder is cut.
    const std::string shorter(70, 'e');
    dos_split((shorter + "/AB.C").c_str(), drive, dir, name, ext);
    EXPECT_EQ(std::string(dir), std::string(65, 'e'));
    EXPECT_STREQ(name, "AB");
    EXPECT_STREQ(ext, ".C");
}

struct merge_case {
    const char *drive, *dir, *name, *ext;
    const char *expected;
};

const merge_case merge_cases[] = {
    {"C:", "\\TAPES\\", "GAME", ".VOC", "C:\\TAPES\\GAME.VOC"},
    {"", "TAPES", "GAME", "VOC", "TAPES\\GAME.VOC"},
    {"", "a/", "b", "", "a/b"},
    {"D:", "", "OUT", ".WAV", "D:OUT.WAV"},
    {"", "", "GAME", ".", "GAME."},
    {"", "", "", "", ""},
};

class merge_test : public testing::TestWithParam<merge_case> {};

TEST_P(merge_test, joins_the_parts)
{
    const merge_case &c = GetParam();
    char path[DOS_MAXPATH];
    dos_merge(path, c.drive, c.dir, c.name, c.ext);
    EXPECT_STREQ(path, c.expected);
}

INSTANTIATE_TEST_SUITE_P(dos_rules, merge_test, testing::ValuesIn(merge_cases));

TEST(merge, parts_beyond_their_limits_are_cut_at_80_characters)
{
    const std::string longdir(200, 'x');
    char path[DOS_MAXPATH];
    dos_merge(path, "C:", longdir.c_str(), "NAME", ".EXT");
    EXPECT_EQ(std::string(path).size(), 80u);
}

struct names_case {
    const char *input;
    const char *output;  // nullptr: one argument
    const char *path;      // DOS form; compared in the system's form
    const char *destpath;
};

const program_values cas_to_voc = {"", "", ".CAS", ".VOC"};

const names_case names_cases[] = {
    {"GAME", nullptr, "GAME.CAS", "GAME.VOC"},
    {"C:\\TAPES\\GAME.CAS", nullptr, "C:\\TAPES\\GAME.CAS", "C:\\TAPES\\GAME.VOC"},
    {"tapes/GAME", nullptr, "tapes\\GAME.CAS", "tapes\\GAME.VOC"},
    {"tapes/GAME", "OUT", "tapes\\GAME.CAS", "OUT.VOC"},
    {"GAME", "D:\\OUT.WAV", "GAME.CAS", "D:\\OUT.WAV"},
    {"GAME.", nullptr, "GAME", "GAME.VOC"},
    {"GAME", "OUT.", "GAME.CAS", "OUT"},
    {"/dev/null.", "/dev/full.", "/dev/null", "/dev/full"},
    {"LONGFILENAME.CAS", nullptr, "LONGFILE.CAS", "LONGFILE.VOC"},
    {"X.CASSETTE", "Y.WAVEFORM", "X.CAS", "Y.WAV"},
    {"  GAME", nullptr, "GAME.CAS", "GAME.VOC"},
};

class names_test : public testing::TestWithParam<names_case> {};

TEST_P(names_test, default_extensions_and_places)
{
    const names_case &c = GetParam();
    file_names names;
    build_names(c.input, c.output, cas_to_voc, names);
    char path[DOS_MAXPATH], destpath[DOS_MAXPATH];
    platform_name(c.path, path);
    platform_name(c.destpath, destpath);
    EXPECT_STREQ(names.path, path);
    EXPECT_STREQ(names.destpath, destpath);
}

INSTANTIATE_TEST_SUITE_P(frame, names_test, testing::ValuesIn(names_cases));

TEST(names, the_other_program_swaps_the_defaults)
{
    const program_values voc_to_cas = {"", "", ".VOC", ".CAS"};
    file_names names;
    build_names("SONG", nullptr, voc_to_cas, names);
    EXPECT_STREQ(names.path, "SONG.VOC");
    EXPECT_STREQ(names.destpath, "SONG.CAS");
}

}  // namespace
