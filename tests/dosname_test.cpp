/*
 * Checks how a file name is split into drive, folder, name and extension, how such parts are
 * joined again, and how a conversion's input and output names come from what the user typed.
 * Tables of cases feed dos_split, dos_merge and build_names, one test per row. Plain tests add
 * parts too long for a readable table and a program whose default extensions are the other way
 * round. No state passes between tests.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "dosname.h"
#include "frame.h"
#include "platform.h"

namespace {

// Test names from the case's own words: letters and digits kept, the rest '_'.
template <class T>
std::string case_name(const testing::TestParamInfo<T> &info)
{
    // The index keeps the names unique, as GoogleTest requires: tapes/GAME is the input of two
    // rows in names_cases. Row 1 of split_cases becomes 1_C__TAPES_GAME_CAS.
    std::string out = std::to_string(info.index) + "_";
    // The cast is for bytes such as \xC3, which are negative where char is signed; isalnum is
    // undefined for negative values other than EOF.
    for (const char *p = info.param.input; *p; ++p)
        out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return out;
}

struct split_case {
    const char *input;
    const char *drive, *dir, *name, *ext;
    int flags;
};

// Leading spaces are dropped, and the folder keeps its closing separator. The literal with
// \xC3\xBC is cut in two because a hex escape takes in all hex digits after it: the b and e of
// "ber" would join it.
const split_case split_cases[] = {
    {"GAME", "", "", "GAME", "", DOS_FILENAME},
    {"C:\\TAPES\\GAME.CAS", "C:", "\\TAPES\\", "GAME", ".CAS",
     DOS_DRIVE | DOS_DIRECTORY | DOS_FILENAME | DOS_EXTENSION},
    {"   tapes/old/x.y", "", "tapes/old/", "x", ".y",
     DOS_DIRECTORY | DOS_FILENAME | DOS_EXTENSION},
    {"a\\b/c", "", "a\\b/", "c", "", DOS_DIRECTORY | DOS_FILENAME},
    // the dot alone is an extension
    {"GAME.", "", "", "GAME", ".", DOS_FILENAME | DOS_EXTENSION},
    // nothing is cut: names, extensions and folders keep every character
    {"LONGFILENAME.CAS", "", "", "LONGFILENAME", ".CAS", DOS_FILENAME | DOS_EXTENSION},
    {"X.CASSETTE", "", "", "X", ".CASSETTE", DOS_FILENAME | DOS_EXTENSION},
    {"a.b.c", "", "", "a.b", ".c", DOS_FILENAME | DOS_EXTENSION},
    {"spiel_\xC3\xBC" "ber.cas", "", "", "spiel_\xC3\xBC" "ber", ".cas",
     DOS_FILENAME | DOS_EXTENSION},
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
    name_parts parts;
    EXPECT_EQ(dos_split(c.input, parts), c.flags);
    EXPECT_EQ(parts.drive, c.drive);
    EXPECT_EQ(parts.dir, c.dir);
    EXPECT_EQ(parts.name, c.name);
    EXPECT_EQ(parts.ext, c.ext);
}

INSTANTIATE_TEST_SUITE_P(names, split_test, testing::ValuesIn(split_cases),
                         case_name<split_case>);

TEST(split, folders_and_paths_longer_than_dos_allowed_are_kept)
{
    const std::string folder(200, 'd');
    name_parts parts;
    dos_split(folder + "/" + std::string(100, 'n') + ".tape", parts);
    EXPECT_EQ(parts.dir, folder + "/");
    EXPECT_EQ(parts.name, std::string(100, 'n'));
    EXPECT_EQ(parts.ext, ".tape");
    // 201 for the folder with its slash, 100 for the name and 5 for the extension with its dot
    // make 306: merging adds no second separator or dot.
    EXPECT_EQ(dos_merge(parts).size(), 200u + 1 + 100 + 5);
}

// case_name reads a member called input from its case type, so the label must keep that name.
struct merge_case {
    const char *input;  // for the test's name
    const char *drive, *dir, *name, *ext;
    const char *expected;
};

// A folder without a closing separator gets a backslash, and an extension without a dot gets one:
// TAPES, GAME and VOC give TAPES\GAME.VOC. An empty extension adds no dot, and nothing goes
// between a drive and a name.
const merge_case merge_cases[] = {
    {"drive_folder_name_ext", "C:", "\\TAPES\\", "GAME", ".VOC", "C:\\TAPES\\GAME.VOC"},
    {"separator_and_dot_added", "", "TAPES", "GAME", "VOC", "TAPES\\GAME.VOC"},
    {"slash_kept", "", "a/", "b", "", "a/b"},
    {"drive_only", "D:", "", "OUT", ".WAV", "D:OUT.WAV"},
    {"lone_dot", "", "", "GAME", ".", "GAME."},
    {"empty", "", "", "", "", ""},
};

class merge_test : public testing::TestWithParam<merge_case> {};

TEST_P(merge_test, joins_the_parts)
{
    const merge_case &c = GetParam();
    // The braces fill name_parts by position and so depend on the order of its fields.
    EXPECT_EQ(dos_merge({c.drive, c.dir, c.name, c.ext}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(names, merge_test, testing::ValuesIn(merge_cases),
                         case_name<merge_case>);

struct names_case {
    const char *input;
    const char *output;  // nullptr: one argument
    const char *path;    // DOS form; compared in the system's form
    const char *destpath;
    const char *other;   // the input tried next, or ""
};

const program_values cas_to_voc = {"", "", "", "", ".CAS", ".VOC", nullptr, nullptr};

// A closing dot means "no extension": it is removed and no default is added, so GAME. reads GAME,
// yet the output derived from it is still GAME.VOC. Input and output each choose the case of their
// default by their own name: TAPES/game with Out gives game.cas and Out.VOC. Only an input that
// got a default has a second name to try, with the extension in the other case.
const names_case names_cases[] = {
    {"GAME", nullptr, "GAME.CAS", "GAME.VOC", "GAME.cas"},
    {"C:\\TAPES\\GAME.CAS", nullptr, "C:\\TAPES\\GAME.CAS", "C:\\TAPES\\GAME.VOC", ""},
    {"tapes/GAME", nullptr, "tapes\\GAME.CAS", "tapes\\GAME.VOC", "tapes\\GAME.cas"},
    {"tapes/GAME", "OUT", "tapes\\GAME.CAS", "OUT.VOC", "tapes\\GAME.cas"},
    {"GAME", "D:\\OUT.WAV", "GAME.CAS", "D:\\OUT.WAV", "GAME.cas"},
    {"GAME.", nullptr, "GAME", "GAME.VOC", ""},
    {"GAME", "OUT.", "GAME.CAS", "OUT", "GAME.cas"},
    {"/dev/null.", "/dev/full.", "/dev/null", "/dev/full", ""},
    {"LONGFILENAME.CAS", nullptr, "LONGFILENAME.CAS", "LONGFILENAME.VOC", ""},
    {"X.CASSETTE", "Y.WAVEFORM", "X.CASSETTE", "Y.WAVEFORM", ""},
    {"  GAME", nullptr, "GAME.CAS", "GAME.VOC", "GAME.cas"},
    // lower-case names get lower-case extensions; a folder's case does not count
    {"game", nullptr, "game.cas", "game.voc", "game.CAS"},
    {"TAPES/game", "Out", "TAPES\\game.cas", "Out.VOC", "TAPES\\game.CAS"},
    {"game2", "out_1", "game2.cas", "out_1.voc", "game2.CAS"},
    {"123", nullptr, "123.CAS", "123.VOC", "123.cas"},
    // a name that is a folder gets no extension
    {"tapes/", "out/", "tapes\\", "out\\", ""},
};

class names_test : public testing::TestWithParam<names_case> {};

TEST_P(names_test, default_extensions_and_places)
{
    const names_case &c = GetParam();
    const file_names names = build_names(c.input, c.output, cas_to_voc);
    EXPECT_EQ(names.path, platform_name(c.path));
    EXPECT_EQ(names.destpath, platform_name(c.destpath));
    EXPECT_EQ(names.other_path, platform_name(c.other));
}

INSTANTIATE_TEST_SUITE_P(frame, names_test, testing::ValuesIn(names_cases),
                         case_name<names_case>);

TEST(names, the_other_program_swaps_the_defaults)
{
    const program_values voc_to_cas = {"", "", "", "", ".VOC", ".CAS", nullptr, nullptr};
    const file_names names = build_names("SONG", nullptr, voc_to_cas);
    // Compared without platform_name, since these names hold no folder to convert.
    EXPECT_EQ(names.path, "SONG.VOC");
    EXPECT_EQ(names.destpath, "SONG.CAS");
}

}  // namespace
