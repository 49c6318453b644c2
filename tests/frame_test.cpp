/*
 * Checks the command line parser: which arguments it accepts, which it refuses and with what
 * message, and what help and version print. Each test hands its arguments to parse, which builds
 * an argv for a made-up program and returns the parser's verdict, its report and the filled
 * command_line together. Accepted and refused lines are tables run row by row; the texts are
 * compared whole, so a change of wording in the parser must be made here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "frame.h"

namespace {

// A program with options of each kind: a short and long one with a value, a
// long one with a value that may repeat, and a short and long flag.
enum { RATE = OPTION_PROGRAM, TAKE, LOUD };
// '\0' stands for no short form and a null value name for a flag that takes no value. The row
// without names ends the list, which is passed on as a bare pointer with no length.
const option_spec test_options[] = {
    {RATE, 'r', "rate", "HZ", "the rate"},
    {TAKE, '\0', "take", "FILE", "another take"},
    {LOUD, 'l', "loud", nullptr, "say more"},
    {0, '\0', nullptr, nullptr, nullptr},
};
// The texts are short markers, so that the tests can tell where each one lands in the output.
const program_values test_values = {"test", "BANNER\n", "USAGE: TEST [options] in [out]\n",
                                    "FORMATS\n", ".CAS", ".VOC", test_options, "STATUSES\n"};

// When go_on is false the program is to end with the status in r, whether after help (0) or after
// a wrong line (1).
struct parsed {
    bool go_on;
    report r;
    command_line cl;
};

// Takes the arguments by value because the parser wants writable char pointers. The program's name
// goes in before any pointer is taken: a later insert could move the strings and leave argv
// dangling.
parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "test");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    parsed p;
    p.go_on = parse_command_line(static_cast<int>(argv.size()), argv.data(), test_values, p.cl, p.r);
    return p;
}

using given_list = std::vector<std::pair<int, std::string>>;

// In given, each option of the program stands as its code and value, in the order typed, with an
// empty value for a flag. The shared -f and -n do not appear there; they show in overwrite and
// force.
struct accepted_case {
    std::vector<std::string> args;
    std::vector<std::string> names;
    overwrite_rule overwrite;
    bool force;
    given_list given;
};

// In -lr44100 the l is a flag, so reading goes on to r, which takes a value and gets the rest,
// 44100. An option that needs a value takes the next argument even if it begins with a dash, as in
// --rate -5, while --rate= gives an empty value and leaves GAME as a name.
const accepted_case accepted_cases[] = {
    // plain names as before, one or two
    {{"GAME"}, {"GAME"}, OVERWRITE_ASK, false, {}},
    {{"GAME", "OUT"}, {"GAME", "OUT"}, OVERWRITE_ASK, false, {}},
    // short and long forms, before, between and after the names
    {{"-f", "GAME"}, {"GAME"}, OVERWRITE_ALWAYS, true, {}},
    {{"GAME", "--no-clobber", "OUT"}, {"GAME", "OUT"}, OVERWRITE_NEVER, false, {}},
    {{"GAME", "OUT", "-l"}, {"GAME", "OUT"}, OVERWRITE_ASK, false, {{LOUD, ""}}},
    // the last of -f and -n decides the question; -f still counts as force
    {{"-f", "-n", "GAME"}, {"GAME"}, OVERWRITE_NEVER, true, {}},
    {{"-n", "--force", "GAME"}, {"GAME"}, OVERWRITE_ALWAYS, true, {}},
    // several short options in one argument, a value attached or next
    {{"-fl", "GAME"}, {"GAME"}, OVERWRITE_ALWAYS, true, {{LOUD, ""}}},
    {{"-lr44100", "GAME"}, {"GAME"}, OVERWRITE_ASK, false, {{LOUD, ""}, {RATE, "44100"}}},
    {{"-r", "48000", "GAME"}, {"GAME"}, OVERWRITE_ASK, false, {{RATE, "48000"}}},
    {{"--rate=22050", "GAME"}, {"GAME"}, OVERWRITE_ASK, false, {{RATE, "22050"}}},
    {{"--rate", "-5", "GAME"}, {"GAME"}, OVERWRITE_ASK, false, {{RATE, "-5"}}},
    {{"--rate=", "GAME"}, {"GAME"}, OVERWRITE_ASK, false, {{RATE, ""}}},
    // a repeated option keeps every value in order
    {{"--take", "a.wav", "GAME", "--take=b.wav"}, {"GAME"}, OVERWRITE_ASK, false,
     {{TAKE, "a.wav"}, {TAKE, "b.wav"}}},
    // "-" is a name; after "--" everything is
    {{"-", "-"}, {"-", "-"}, OVERWRITE_ASK, false, {}},
    {{"-f", "--", "-n", "--help"}, {"-n", "--help"}, OVERWRITE_ALWAYS, true, {}},
    {{"--", "--"}, {"--"}, OVERWRITE_ASK, false, {}},
};

class accepted_test : public testing::TestWithParam<accepted_case> {};

TEST_P(accepted_test, options_and_names)
{
    const accepted_case &c = GetParam();
    const parsed p = parse(c.args);
    // Stops here if the line was refused, and shows the parser's message, since the checks below
    // would only repeat the failure.
    ASSERT_TRUE(p.go_on) << p.r.err;
    EXPECT_EQ(p.r.status, 0);
    EXPECT_EQ(p.r.out, "");
    EXPECT_EQ(p.r.err, "");
    EXPECT_EQ(p.cl.names, c.names);
    EXPECT_EQ(p.cl.overwrite, c.overwrite);
    EXPECT_EQ(p.cl.force, c.force);
    EXPECT_EQ(p.cl.given, c.given);
}

INSTANTIATE_TEST_SUITE_P(frame, accepted_test, testing::ValuesIn(accepted_cases));

struct refused_case {
    std::vector<std::string> args;
    const char *error;  // after the banner and the usage
};

// The message names just the part at fault: z out of -fz, and --verbose without its =3. Rows with
// an empty error are lines without any file name, where the usage alone is the answer.
const refused_case refused_cases[] = {
    {{"-z", "GAME"}, "Error: unknown option -z!\n"},
    {{"-fz", "GAME"}, "Error: unknown option -z!\n"},
    {{"--verbose", "GAME"}, "Error: unknown option --verbose!\n"},
    {{"--verbose=3", "GAME"}, "Error: unknown option --verbose!\n"},
    // no prefix of a long option is taken for it
    {{"--forc", "GAME"}, "Error: unknown option --forc!\n"},
    {{"GAME", "-r"}, "Error: option -r needs a value!\n"},
    {{"GAME", "--take"}, "Error: option --take needs a value!\n"},
    {{"--force=yes", "GAME"}, "Error: option --force takes no value!\n"},
    {{}, ""},
    {{"A", "B", "C"},
     "Error: C is a third file name: give the input and the output's name, or -o FOLDER before many "
     "inputs!\n"},
    {{"-o", "OUT", "A", "-"}, "Error: - (standard input) goes with one input, not with -o!\n"},
    {{"-f"}, ""},
};

class refused_test : public testing::TestWithParam<refused_case> {};

TEST_P(refused_test, usage_and_reason_on_standard_error)
{
    const refused_case &c = GetParam();
    const parsed p = parse(c.args);
    EXPECT_FALSE(p.go_on);
    EXPECT_EQ(p.r.status, 1);
    EXPECT_EQ(p.r.out, "");
    EXPECT_EQ(p.r.err, std::string("BANNER\nUSAGE: TEST [options] in [out]\n") + c.error);
}

INSTANTIATE_TEST_SUITE_P(frame, refused_test, testing::ValuesIn(refused_cases));

TEST(frame_help, lists_every_option_the_formats_and_the_statuses)
{
    for (const char *arg : {"-h", "--help"}) {
        // Help wins over what follows, even a wrong option.
        const parsed p = parse({arg, "--bogus"});
        EXPECT_FALSE(p.go_on);
        EXPECT_EQ(p.r.status, 0);
        EXPECT_EQ(p.r.err, "");
        // The program's own options stand between the shared ones, after -o and before -h. An
        // option without a short form is indented so that the long names and descriptions stay in
        // their columns.
        EXPECT_EQ(p.r.out,
                  "BANNER\nUSAGE: TEST [options] in [out]\n\nOptions:\n"
                  "  -f, --force          replace existing files without asking\n"
                  "  -n, --no-clobber     never replace an existing file (it is kept; the status is 1)\n"
                  "  -q, --quiet          no progress or report lines (warnings and errors stay)\n"
                  "  -o, --output-dir DIR every name is an input; the outputs of each go into DIR\n"
                  "  -r, --rate HZ        the rate\n"
                  "      --take FILE      another take\n"
                  "  -l, --loud           say more\n"
                  "  -h, --help           print this help and end (status 0)\n"
                  "      --version        print the version and end (status 0)\n"
                  "  --                   end of the options: all that follows are file names\n"
                  "\nFORMATS\n\nSTATUSES\n");
    }
}

TEST(frame_help, version)
{
    const parsed p = parse({"GAME", "--version"});
    EXPECT_FALSE(p.go_on);
    EXPECT_EQ(p.r.status, 0);
    // Built from TAPE_VERSION, so a new version needs no change here. The name GAME before the
    // option does not keep it from ending the run.
    EXPECT_EQ(p.r.out, std::string("test ") + TAPE_VERSION + "\n");
}

TEST(frame_options, quiet_is_an_option_of_both_programs)
{
    EXPECT_TRUE(parse({"-q", "GAME"}).cl.quiet);
    EXPECT_TRUE(parse({"GAME", "--quiet"}).cl.quiet);
    EXPECT_FALSE(parse({"GAME"}).cl.quiet);
}

TEST(frame_options, values_of_options_given)
{
    // Mixes two repeated options and both ways to attach a value: -r 1 and then -r2.
    const parsed p = parse({"--take", "a", "-r", "1", "--take", "b", "-r2", "GAME"});
    ASSERT_TRUE(p.go_on);
    EXPECT_TRUE(option_given(p.cl, RATE));
    EXPECT_FALSE(option_given(p.cl, LOUD));
    // An assertion that ends the test, because the next line dereferences the pointer.
    ASSERT_NE(option_value(p.cl, RATE), nullptr);
    // Of several values the last one counts: 2, not 1. option_values below gives them all, in
    // order and without those of other options.
    EXPECT_EQ(*option_value(p.cl, RATE), "2");
    EXPECT_EQ(option_value(p.cl, LOUD), nullptr);
    EXPECT_EQ(option_values(p.cl, TAKE), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
