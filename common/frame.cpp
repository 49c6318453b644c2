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
    // "-" is a standard stream; a standard input without an output name
    // goes to the standard output.
    const bool input_standard = std::strcmp(input, "-") == 0;
    if (output != nullptr && std::strcmp(output, "-") == 0) {
        names = build_names(input, nullptr, values);
        names.destpath = "-";
        return names;
    }
    if (input_standard) {
        names.path = "-";
        names.destpath = output == nullptr ? "-" : build_names("OUT", output, values).destpath;
        return names;
    }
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

void close_input(frame_files &files)
{
    if (files.input && !files.input_is_stdin) std::fclose(files.input);
    files.input = nullptr;
}

bool open_input(const file_names &names, frame_files &files, report &r)
{
    if (names.path == "-") {
        files.path = "standard input";
        files.input = stdin;
        files.input_is_stdin = true;
        platform_binary(stdin);
        files.input_size = platform_stream_size(stdin);
        files.input_id = platform_stream_id(stdin);
        return true;
    }
    files.path = names.path;
    file_kind kind = platform_kind(names.path);
    if (kind == KIND_MISSING && !names.other_path.empty() &&
        platform_kind(names.other_path) != KIND_MISSING) {
        files.path = names.other_path;
        kind = platform_kind(files.path);
    }
    if (kind != KIND_DIRECTORY) files.input = std::fopen(files.path.c_str(), "rb");
    if (files.input == nullptr) {
        fail(r, 1, MSG_CANT_OPEN_READ, names.path.c_str());
        return false;
    }
    files.input_size = platform_stream_size(files.input);
    files.input_id = platform_stream_id(files.input);
    return true;
}

namespace {

// The options of both programs.
const option_spec frame_options[] = {
    {OPTION_FORCE, 'f', "force", nullptr, "replace existing files without asking"},
    {OPTION_NO_CLOBBER, 'n', "no-clobber", nullptr,
     "never replace an existing file (it is kept; the status is 1)"},
    {OPTION_QUIET, 'q', "quiet", nullptr, "no progress or report lines (warnings and errors stay)"},
    {0, '\0', nullptr, nullptr, nullptr},
};
const option_spec info_options[] = {
    {OPTION_HELP, 'h', "help", nullptr, "print this help and end (status 0)"},
    {OPTION_VERSION, '\0', "version", nullptr, "print the version and end (status 0)"},
    {0, '\0', nullptr, nullptr, nullptr},
};

// The entry that `match` accepts, in the frame's tables or the program's.
template <class Match>
const option_spec *find_option(const program_values &values, Match match)
{
    for (const option_spec *table : {frame_options, values.options, info_options})
        for (const option_spec *o = table; o && o->id; ++o)
            if (match(*o)) return o;
    return nullptr;
}

// "  -f, --force          replace ..." for --help.
void describe_options(report &r, const program_values &values)
{
    report_out(r, "\nOptions:\n");
    for (const option_spec *table : {frame_options, values.options, info_options})
        for (const option_spec *o = table; o && o->id; ++o) {
            std::string forms = o->short_name ? std::string("-") + o->short_name : "  ";
            if (o->long_name) forms += std::string(o->short_name ? ", --" : "  --") + o->long_name;
            if (o->value) forms += std::string(" ") + o->value;
            report_out(r, "  %-20s %s\n", forms.c_str(), o->help);
        }
    report_out(r, "  %-20s %s\n", "--", "end of the options: all that follows are file names");
}

void help(report &r, const program_values &values)
{
    report_out(r, "%s%s", values.banner, values.usage);
    describe_options(r, values);
    report_out(r, "\n%s", values.formats);
    if (values.statuses) report_out(r, "\n%s", values.statuses);
    r.status = 0;
}

// A wrong command line: the banner and the usage, then why.
bool refuse(report &r, const program_values &values, const char *message, const std::string &arg)
{
    report_err(r, "%s%s", values.banner, values.usage);
    fail(r, 1, message, arg.c_str());
    return false;
}

}  // namespace

bool parse_command_line(int argc, char **argv, const program_values &values, command_line &cl,
                        report &r)
{
    cl = command_line();
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            cl.names.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        // The options in this argument: one long one, or one or more short ones.
        const bool is_long = arg[1] == '-';
        size_t at = 1;
        while (at < arg.size()) {
            const option_spec *o;
            std::string shown, value;
            bool has_value = false;
            if (is_long) {
                const size_t equals = arg.find('=');
                const std::string name =
                    arg.substr(2, equals == std::string::npos ? equals : equals - 2);
                shown = "--" + name;
                o = find_option(values, [&](const option_spec &s) {
                    return s.long_name && name == s.long_name;
                });
                if (equals != std::string::npos) {
                    has_value = true;
                    value = arg.substr(equals + 1);
                }
                at = arg.size();
            } else {
                const char c = arg[at++];
                shown = std::string("-") + c;
                o = find_option(values, [&](const option_spec &s) { return s.short_name == c; });
                // The rest of the argument is the value of an option that takes one.
                if (o && o->value && at < arg.size()) {
                    has_value = true;
                    value = arg.substr(at);
                    at = arg.size();
                }
            }
            if (o == nullptr) return refuse(r, values, MSG_UNKNOWN_OPTION, shown);
            if (o->value && !has_value) {
                if (i + 1 == argc) return refuse(r, values, MSG_OPTION_NEEDS_VALUE, shown);
                value = argv[++i];
            } else if (!o->value && has_value) {
                return refuse(r, values, MSG_OPTION_TAKES_NO_VALUE, shown);
            }
            switch (o->id) {
            case OPTION_HELP:
                help(r, values);
                return false;
            case OPTION_VERSION:
                report_out(r, "%s %s\n", values.program, TAPE_VERSION);
                r.status = 0;
                return false;
            case OPTION_FORCE:
                cl.force = true;
                cl.overwrite = OVERWRITE_ALWAYS;
                break;
            case OPTION_QUIET:
                cl.quiet = true;
                break;
            case OPTION_NO_CLOBBER:
                // The last of -f and -n counts for the question.
                cl.overwrite = OVERWRITE_NEVER;
                break;
            default:
                cl.given.emplace_back(o->id, value);
            }
        }
    }
    if (cl.names.empty() || cl.names.size() > 2) {
        report_err(r, "%s%s", values.banner, values.usage);
        r.status = 1;
        return false;
    }
    return true;
}

bool option_given(const command_line &cl, int id) { return option_value(cl, id) != nullptr; }

const std::string *option_value(const command_line &cl, int id)
{
    const std::string *last = nullptr;
    for (const auto &g : cl.given)
        if (g.first == id) last = &g.second;
    return last;
}

std::vector<std::string> option_values(const command_line &cl, int id)
{
    std::vector<std::string> all;
    for (const auto &g : cl.given)
        if (g.first == id) all.push_back(g.second);
    return all;
}

bool frame_start(int argc, char **argv, const program_values &values, frame_files &files,
                 report &r)
{
    platform_start();
    platform_catch_signals();
    if (!parse_command_line(argc, argv, values, files.command, r)) return false;
    const std::vector<std::string> &plain = files.command.names;
    const file_names names =
        build_names(plain[0].c_str(), plain.size() > 1 ? plain[1].c_str() : nullptr, values);
    if (!open_input(names, files, r)) return false;
    files.destpath = names.destpath;
    return true;
}
