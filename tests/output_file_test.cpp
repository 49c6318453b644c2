/*
 * Drives output_open, output_close and output_discard against real files in a scratch folder, then
 * checks the bytes, names, messages and status they leave. A test_run holds what one run shares:
 * the overwrite rule, the typed answers, the captured questions and the report. An opened output
 * is ended by either close or discard; afterwards the tests look for the right contents under the
 * name and for no temporary beside it. Messages collect in the report across calls, so tests that
 * write several times compare the whole text in call order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "output_file.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// These differ in length as well as content (3 and 4 bytes), so a mixture of the two can't pass
// for either.
const bytes OLD = {'o', 'l', 'd'};
const bytes NEW = {'n', 'e', 'w', '!'};

// The names in the folder, temporaries included.
std::vector<std::string> listing(const scratch_dir &dir)
{
    std::vector<std::string> names;
    // This needs file("") to end in a slash: the parent_path of "/tmp/x/" is "/tmp/x", but that of
    // "/tmp/x" is "/tmp".
    for (const auto &e : fs::directory_iterator(fs::path(dir.file("")).parent_path()))
        names.push_back(e.path().filename().string());
    // A directory_iterator gives names in no specified order; sorting makes them comparable with a
    // fixed list. Capitals come before small letters, so "LINK.CAS" precedes "games".
    std::sort(names.begin(), names.end());
    return names;
}

// A run whose answers are the text `typed` (from a file, as a pipe gives
// them) and whose questions are kept in a file.
struct test_run {
    scratch_dir dir;
    answers typed;
    output_run run;
    FILE *question;
    report r;

    explicit test_run(overwrite_rule rule, const std::string &answer_text = "")
    {
        typed.from = std::tmpfile();
        std::fputs(answer_text.c_str(), typed.from);
        // Without the rewind, reading would start after the text just written and every answer
        // would look like end of file.
        std::rewind(typed.from);
        typed.owned = true;
        question = std::tmpfile();
        run.rule = rule;
        // run keeps the address of a sibling member, so a test_run has to be used where it was
        // built, not copied.
        run.answer = &typed;
        run.question = question;
    }
    ~test_run() { std::fclose(question); }

    std::string questions() const
    {
        std::string text;
        // Besides going back to the start, the rewind is what C requires between writing a stream
        // and reading it. Reading stops at the end, so later questions would still be appended.
        std::rewind(question);
        // c is an int so that a byte 0xFF stays distinct from EOF.
        for (int c; (c = std::fgetc(question)) != EOF;) text += static_cast<char>(c);
        return text;
    }

    // Opens `name`, writes `data` and closes it.
    output_result write(const std::string &name, const bytes &data)
    {
        output_file out;
        const output_result result = output_open(run, name, out, r);
        // Refused and kept outputs return here, with nothing written or closed. Past this point
        // any errno from output_close becomes OUTPUT_FAILED; a test that needs the number calls
        // output_close itself.
        if (result != OUTPUT_READY) return result;
        std::fwrite(data.data(), 1, data.size(), out.stream);
        return output_close(run, out, r) == 0 ? OUTPUT_READY : OUTPUT_FAILED;
    }
};

TEST(output_file, a_new_file_appears_only_when_complete)
{
    test_run t(OVERWRITE_ASK);
    const std::string name = t.dir.file("GAME.CAS");
    output_file out;
    ASSERT_EQ(output_open(t.run, name, out, t.r), OUTPUT_READY);
    // Until it is complete, only a hidden temporary beside it exists.
    EXPECT_FALSE(fs::exists(name));
    // An ASSERT, because the next line indexes the first name and must not run on an empty list.
    ASSERT_EQ(listing(t.dir).size(), 1u);
    EXPECT_EQ(listing(t.dir)[0][0], '.');
    EXPECT_EQ(fs::path(out.temporary).parent_path(), fs::path(name).parent_path());
    std::fwrite(NEW.data(), 1, NEW.size(), out.stream);
    ASSERT_EQ(output_close(t.run, out, t.r), 0);
    EXPECT_EQ(read_file(name), NEW);
    EXPECT_EQ(listing(t.dir), std::vector<std::string>{"GAME.CAS"});
    EXPECT_EQ(t.questions(), "");
    EXPECT_EQ(t.r.status, 0);
}

TEST(output_file, a_discarded_output_leaves_the_old_file_and_no_temporary)
{
    test_run t(OVERWRITE_ALWAYS);
    const std::string name = t.dir.file("GAME.CAS");
    write_file(name, OLD);
    output_file out;
    ASSERT_EQ(output_open(t.run, name, out, t.r), OUTPUT_READY);
    std::fwrite(NEW.data(), 1, NEW.size(), out.stream);
    output_discard(out);
    EXPECT_EQ(read_file(name), OLD);
    EXPECT_EQ(listing(t.dir), std::vector<std::string>{"GAME.CAS"});
    // And a new name is not left behind at all.
    ASSERT_EQ(output_open(t.run, t.dir.file("NEW.CAS"), out, t.r), OUTPUT_READY);
    // Discarded with nothing written and no old file: neither an empty NEW.CAS nor a temporary may
    // remain.
    output_discard(out);
    EXPECT_EQ(listing(t.dir), std::vector<std::string>{"GAME.CAS"});
}

TEST(output_file, a_replaced_file_keeps_its_permissions)
{
    test_run t(OVERWRITE_ALWAYS);
    const std::string name = t.dir.file("GAME.CAS");
    write_file(name, OLD);
    // 0640 is neither the 0644 of a new file under the common umask 022 nor the 0600 that mkstemp
    // gives, so it shows up only if the old mode was carried over.
    ASSERT_EQ(chmod(name.c_str(), 0640), 0);
    ASSERT_EQ(t.write(name, NEW), OUTPUT_READY);
    EXPECT_EQ(read_file(name), NEW);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    // The mask drops the file type: a regular file's st_mode here is 0100640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The question, its answers and the rules of -f and -n.
struct question_case {
    overwrite_rule rule;
    const char *typed;
    bool replaced;
    const char *questions;
};

// Only the first letter counts, in either case, and an empty line is a no. In the last two rows
// the typed answer contradicts the rule, so obeying it by mistake would flip the result.
const question_case question_cases[] = {
    {OVERWRITE_ASK, "y\n", true, "File {} already exists! Overwrite ? (y/n) \n"},
    {OVERWRITE_ASK, "Yes please\n", true, "File {} already exists! Overwrite ? (y/n) \n"},
    {OVERWRITE_ASK, "n\n", false, "File {} already exists! Overwrite ? (y/n) \n"},
    {OVERWRITE_ASK, "\n", false, "File {} already exists! Overwrite ? (y/n) \n"},
    // no answer at all is no
    {OVERWRITE_ASK, "", false, "File {} already exists! Overwrite ? (y/n) \n"},
    {OVERWRITE_ALWAYS, "n\n", true, ""},
    {OVERWRITE_NEVER, "y\n", false, ""},
};

std::string with_name(std::string text, const std::string &name)
{
    const size_t at = text.find("{}");
    // Rows that expect no question have no "{}" and come back unchanged.
    if (at != std::string::npos) text.replace(at, 2, name);
    return text;
}

class question_test : public testing::TestWithParam<question_case> {};

TEST_P(question_test, existing_file)
{
    const question_case &c = GetParam();
    test_run t(c.rule, c.typed);
    const std::string name = t.dir.file("GAME.CAS");
    write_file(name, OLD);
    EXPECT_EQ(t.write(name, NEW), c.replaced ? OUTPUT_READY : OUTPUT_KEPT);
    EXPECT_EQ(read_file(name), c.replaced ? NEW : OLD);
    EXPECT_EQ(t.questions(), with_name(c.questions, name));
    // Keeping the old file counts as an error in the status, even when the user chose it by
    // answering n.
    EXPECT_EQ(t.r.status, c.replaced ? 0 : 1);
    EXPECT_EQ(t.r.err, c.replaced ? "" : "Error: " + name +
                                             " already exists and is kept as it was, not overwritten!\n");
    EXPECT_EQ(listing(t.dir), std::vector<std::string>{"GAME.CAS"});
}

// Cases are numbered by their place in the table: existing_file/4 is the one with no answer at
// all. A row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(output_file, question_test, testing::ValuesIn(question_cases));

TEST(output_file, each_question_takes_its_own_line_of_answers)
{
    // The first answer is longer than one letter on purpose of the check: if only its "n" were
    // consumed, the second question would read "o" instead of "y".
    test_run t(OVERWRITE_ASK, "no, not this one\ny\n");
    for (const char *n : {"A.CAS", "B.CAS"}) write_file(t.dir.file(n), OLD);
    EXPECT_EQ(t.write(t.dir.file("A.CAS"), NEW), OUTPUT_KEPT);
    EXPECT_EQ(t.write(t.dir.file("B.CAS"), NEW), OUTPUT_READY);
    EXPECT_EQ(read_file(t.dir.file("A.CAS")), OLD);
    EXPECT_EQ(read_file(t.dir.file("B.CAS")), NEW);
}

TEST(output_file, a_symbolic_link_is_written_through)
{
    test_run t(OVERWRITE_ASK, "y\n");
    fs::create_directory(t.dir.file("games"));
    write_file(t.dir.file("games/GAME.CAS"), OLD);
    fs::create_symlink("games/GAME.CAS", t.dir.file("LINK.CAS"));
    EXPECT_EQ(t.write(t.dir.file("LINK.CAS"), NEW), OUTPUT_READY);
    // Renaming a temporary onto the link's own name would replace the link with a regular file;
    // this catches that.
    EXPECT_TRUE(fs::is_symlink(t.dir.file("LINK.CAS")));
    EXPECT_EQ(read_file(t.dir.file("games/GAME.CAS")), NEW);
    // listing doesn't descend, so this covers the link's folder, not games. The extra parentheses
    // keep the macro from splitting its arguments at the comma.
    EXPECT_EQ(listing(t.dir), (std::vector<std::string>{"LINK.CAS", "games"}));
    EXPECT_EQ(t.questions(), with_name("File {} already exists! Overwrite ? (y/n) \n",
                                       t.dir.file("LINK.CAS")));
}

TEST(output_file, a_dangling_link_is_asked_about_like_a_file)
{
    for (const char *typed : {"n\n", "y\n"}) {
        test_run t(OVERWRITE_ASK, typed);
        fs::create_symlink("NOWHERE.CAS", t.dir.file("LINK.CAS"));
        const bool yes = typed[0] == 'y';
        EXPECT_EQ(t.write(t.dir.file("LINK.CAS"), NEW), yes ? OUTPUT_READY : OUTPUT_KEPT);
        EXPECT_EQ(t.questions(), with_name("File {} already exists! Overwrite ? (y/n) \n",
                                           t.dir.file("LINK.CAS")));
        // exists follows links, so the target is checked by its own name: answering yes creates
        // it, answering no must not.
        EXPECT_EQ(fs::exists(t.dir.file("NOWHERE.CAS")), yes);
        EXPECT_TRUE(fs::is_symlink(t.dir.file("LINK.CAS")));
        if (yes) {
            EXPECT_EQ(read_file(t.dir.file("LINK.CAS")), NEW);
        }
    }
}

// The input, and every file of the run written before, under another
// name: refused before anything is asked or written.
TEST(output_file, no_output_is_the_input_or_an_earlier_output)
{
    enum { SYMLINK, HARD_LINK };
    for (int how : {SYMLINK, HARD_LINK}) {
        test_run t(OVERWRITE_ALWAYS);
        const std::string input = t.dir.file("IN.VOC"), first = t.dir.file("GAME.CAS");
        write_file(input, OLD);
        write_file(first, OLD);
        t.run.input = platform_id(input);
        // A symbolic link's target is resolved from the link's folder, so the bare filename is
        // enough; a hard link needs the full path.
        const auto link = [&](const std::string &to, const std::string &name) {
            if (how == SYMLINK)
                fs::create_symlink(fs::path(to).filename(), name);
            else
                fs::create_hard_link(to, name);
        };
        link(input, t.dir.file("IN.CAS"));
        link(first, t.dir.file("GAME-2.CAS"));
        EXPECT_EQ(t.write(t.dir.file("IN.CAS"), NEW), OUTPUT_FAILED);
        EXPECT_EQ(t.write(first, NEW), OUTPUT_READY);
        // If first was replaced by a rename, a hard link GAME-2.CAS still names the old file while
        // first names a new one. Both must be refused, here and on the next line.
        EXPECT_EQ(t.write(t.dir.file("GAME-2.CAS"), bytes{'2'}), OUTPUT_FAILED);
        EXPECT_EQ(t.write(first, bytes{'3'}), OUTPUT_FAILED);
        EXPECT_EQ(read_file(input), OLD);
        EXPECT_EQ(read_file(first), NEW);
        EXPECT_EQ(t.r.err,
                  "Error: " + t.dir.file("IN.CAS") + " is the input file itself, not overwritten!\n"
                  "Error: " + t.dir.file("GAME-2.CAS") + " is the same file as " + first +
                      ", written before in this run, not overwritten!\n"
                  "Error: " + first + " is the same file as " + first +
                      ", written before in this run, not overwritten!\n");
        EXPECT_EQ(t.r.status, 1);
    }
}

TEST(output_file, folders_and_missing_folders_are_refused)
{
    test_run t(OVERWRITE_ALWAYS);
    fs::create_directory(t.dir.file("adir"));
    EXPECT_EQ(t.write(t.dir.file("adir"), NEW), OUTPUT_FAILED);
    EXPECT_EQ(t.write(t.dir.file("nodir/OUT.CAS"), NEW), OUTPUT_FAILED);
    EXPECT_EQ(t.r.err, "Error: can't open " + t.dir.file("adir") + " for writing: Is a directory\n" +
                           "Error: can't open " + t.dir.file("nodir/OUT.CAS") +
                           " for writing: No such file or directory\n");
    // The missing folder must not have been created on the way.
    EXPECT_EQ(listing(t.dir), std::vector<std::string>{"adir"});
}

TEST(output_file, a_device_is_written_straight_and_its_failure_reported)
{
    // /dev/full exists, so a question would be answered n and the open below would not be ready.
    test_run t(OVERWRITE_ASK, "n\n");
    output_file out;
    ASSERT_EQ(output_open(t.run, "/dev/full", out, t.r), OUTPUT_READY);
    EXPECT_TRUE(out.temporary.empty());
    std::fwrite(NEW.data(), 1, NEW.size(), out.stream);
    // Four bytes normally fit in the stream's buffer, so fwrite seems to succeed and the device's
    // error appears only when closing flushes them.
    EXPECT_EQ(output_close(t.run, out, t.r), ENOSPC);
    EXPECT_EQ(t.r.err, "Error: can't write /dev/full: No space left on device\n");
    EXPECT_EQ(t.questions(), "");
}

TEST(output_file, a_failed_write_removes_the_temporary)
{
    test_run t(OVERWRITE_ALWAYS);
    const std::string name = t.dir.file("GAME.CAS");
    write_file(name, OLD);
    output_file out;
    ASSERT_EQ(output_open(t.run, name, out, t.r), OUTPUT_READY);
    // No write really fails here: the caller passes the error in, and output_close must report it,
    // return it and drop the temporary instead of completing the file.
    EXPECT_EQ(output_close(t.run, out, t.r, ENOSPC), ENOSPC);
    EXPECT_EQ(t.r.err, "Error: can't write " + name + ": No space left on device\n");
    EXPECT_EQ(read_file(name), OLD);
    EXPECT_EQ(listing(t.dir), std::vector<std::string>{"GAME.CAS"});
}

}  // namespace
