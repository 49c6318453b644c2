/*
 * Turns a command line into an open input and the name its output will have, for programs that
 * describe themselves in a program_values. frame_start does one run: frame_begin sets up the
 * platform, parses the options and checks the output folder, then frame_open works out the names
 * and opens the input. With an output folder, frame_open can be called once for each index below
 * input_count, after a single frame_begin. Results gather in command_line and frame_files. A false
 * return means stop, and the status in the report tells whether that is an error. The output
 * itself is not opened here, its name is only worked out and its folder tested.
 */
#include "frame.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dirent.h>
#endif

#include "dosname.h"
#include "messages.h"
#include "platform.h"

#ifndef TAPE_VERSION
// Printed by --version when the build defines no version.
#define TAPE_VERSION "unknown"
#endif

namespace {

// A name whose letters are all lower case gets its default extension in
// lower case (game -> game.cas); any other name in upper case.
bool all_lower(const std::string &name)
{
    // A name without a letter, such as "123", counts as not lower case.
    bool letter = false;
    for (unsigned char c : name) {
        if (std::isupper(c)) return false;
        if (std::islower(c)) letter = true;
    }
    return letter;
}

// With lower false the extension comes back as the table spells it. Nothing here raises it to
// upper case, so the upper-case form rests on the spelling in program_values.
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
    // The parts are a copy, so the caller's extension keeps its dot.
    if (parts.ext == ".") parts.ext.clear();
    return platform_name(dos_merge(parts));
}

// A name with neither a name nor an extension part names a folder
// ("tapes/", ".."): it is taken as it stands, with no extension added.
bool names_folder(const name_parts &parts) { return parts.name.empty() && parts.ext.empty(); }

// The last part of a name, after its folder.
size_t last_part(const std::string &name)
{
    // Where the separator is '\', a colon ends the folder too: in "C:game" the last part starts at
    // 2. Without a separator the whole name is the last part.
    const size_t sep = name.find_last_of(platform_separator() == '\\' ? "/\\:" : "/");
    return sep == std::string::npos ? 0 : sep + 1;
}

// What a folder's name is, also written with its separator at the end
// ("tapes/", which some systems do not look up).
file_kind folder_kind(std::string name)
{
    // "tapes//" becomes "tapes". A lone "/" stays, being the root, and so does the separator after
    // a colon, because "C:" alone means the current folder of that drive and not its root.
    while (name.size() > 1 && (name.back() == '/' || name.back() == platform_separator()) &&
           name[name.size() - 2] != ':')
        name.pop_back();
    return platform_kind(name);
}

// The files beside `path` whose name is its name with another extension,
// in order, as one text ("side A.flac, side A.wav"); empty if none.
std::string same_name_files(const std::string &path)
{
    // For "tapes/side A.cas" the folder is "tapes/" and the stem "side A". A dot before the last
    // part belongs to a folder, as in "old.tapes/side", and gives no stem to look for.
    const size_t at = last_part(path);
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < at) return "";
    const std::string folder = path.substr(0, at), stem = path.substr(at, dot - at);
    std::vector<std::string> found;
    const auto take = [&](const std::string &name) {
        // With the stem "side A" this takes "side A.wav" but neither "side A." (nothing after the
        // dot) nor "side A.wav.bak" (a second dot). The limit of 20 keeps the message short; it
        // counts in listing order, before the sort.
        if (found.size() < 20 && name.size() > stem.size() + 1 && name.compare(0, stem.size(), stem) == 0 &&
            name[stem.size()] == '.' && name.find('.', stem.size() + 1) == std::string::npos)
            found.push_back(folder + name);
    };
    // (The system's own listing: std::filesystem would bring a megabyte of
    // locales into the Windows programs.)
#ifdef _WIN32
    WIN32_FIND_DATAA entry;
    // The pattern only narrows the listing, since it also matches a name with no extension; take
    // makes the real test.
    const HANDLE list = FindFirstFileA((folder + stem + ".*").c_str(), &entry);
    if (list != INVALID_HANDLE_VALUE) {
        do
            take(entry.cFileName);
        while (FindNextFileA(list, &entry));
        FindClose(list);
    }
#else
    // An empty folder is listed as ".", but the names found are shown without it, as the user
    // typed them.
    if (DIR *list = opendir(folder.empty() ? "." : folder.c_str())) {
        while (const dirent *entry = readdir(list)) take(entry->d_name);
        closedir(list);
    }
#endif
    // The system lists files in no set order, so the sort makes the message the same on each run.
    std::sort(found.begin(), found.end());
    std::string text;
    for (const std::string &f : found) text += (text.empty() ? "" : ", ") + f;
    return text;
}

std::string lower(std::string text)
{
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The extension of the last part of `name`, with its dot, in lower case.
std::string extension_of(const std::string &name)
{
    const size_t at = last_part(name), dot = name.rfind('.');
    return dot == std::string::npos || dot < at ? "" : lower(name.substr(dot));
}

}  // namespace

// Names the output as if it were to stand beside the input, then keeps its last part and moves
// that into the folder: "in/side.wav" with the folder "out" gives "out/side" plus the output
// extension. The folder must not be empty, or the separator put in front would make the name start
// at the root.
file_names batch_names(const std::string &input, const std::string &folder,
                       const program_values &values)
{
    file_names names = build_names(input.c_str(), nullptr, values);
    const std::string own = names.destpath.substr(last_part(names.destpath));
    const char sep = platform_separator();
    const bool ends_in_sep = !folder.empty() && (folder.back() == '/' || folder.back() == sep);
    names.destpath = folder + (ends_in_sep ? "" : std::string(1, sep)) + own;
    return names;
}

// Without an output folder the names are one input and perhaps its output, so there is one run
// however many are given.
size_t input_count(const command_line &cl) { return cl.output_dir.empty() ? 1 : cl.names.size(); }

// Tests the folder a file would be written to, before work is spent on it. Standard output and
// names of KIND_OTHER pass without a look at the folder. The tests go from missing to not a folder
// to not writable, and the first that applies gives the reason.
bool output_folder_ready(const std::string &name, report &r)
{
    if (name == "-" || platform_kind(name) == KIND_OTHER) return true;
    const size_t at = last_part(name);
    // The folder part keeps its separator here ("out/"); folder_kind takes it off before asking
    // the system.
    const std::string folder = at == 0 ? "." : name.substr(0, at);
    const file_kind kind = folder_kind(folder);
    int err = 0;
    if (kind == KIND_MISSING)
        err = ENOENT;
    else if (kind != KIND_DIRECTORY)
        err = ENOTDIR;
    else if (!platform_writable(folder))
        err = EACCES;
    if (!err) return true;
    fail(r, 1, MSG_CANT_OPEN_WRITE, name.c_str(), platform_reason(err));
    return false;
}

// Recognizes a recording by its first bytes and returns its kind with the article, ready for a
// message, or null. The n bytes may be fewer than a signature needs.
const char *recording_signature(const unsigned char *b, size_t n)
{
    // The length check comes first, so memcmp does not read past n. A length of 0 means that of
    // the text by strlen, which fits as long as a signature holds no zero byte; one that does must
    // be passed with its length.
    const auto is = [&](size_t at, const char *text, size_t len = 0) {
        if (!len) len = std::strlen(text);
        return n >= at + len && std::memcmp(b + at, text, len) == 0;
    };
    if (is(0, "Creative Voice File\x1a")) return "a VOC";
    // All four containers also need "WAVE" at byte 8, so a RIFF file of another kind, such as an
    // AVI, is not taken for a WAV.
    if ((is(0, "RIFF") || is(0, "RIFX") || is(0, "RF64") || is(0, "BW64")) && is(8, "WAVE")) return "a WAV";
    if (is(0, "riff") && n >= 16) return "a W64";
    if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"))) return "an AIFF";
    if (is(0, "fLaC")) return "a FLAC";
    if (is(0, "OggS")) return "an Ogg";
    if (is(0, ".snd")) return "an AU";
    if (is(0, "NIST_1A")) return "a NIST";
    if (is(0, "caff")) return "a CAF";
    if (is(0, "ID3")) return "an MP3";
    if (is(4, "ftyp")) return "an MP4";
    if (is(0, "#!AMR")) return "an AMR";
    if (is(0, "\x1a\x45\xdf\xa3")) return "a Matroska";
    if (is(0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11")) return "an ASF";
    // An MP3 or ADTS frame's sync word.
    if (n >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0) return "an MP3 or AAC";
    return nullptr;
}

// Sets first to the file's first byte, or to -1 when the name is no regular file, cannot be opened
// or is empty. Other kinds are not opened, because bytes read from a pipe here would be lost to
// the later reader.
const char *file_recording_signature(const std::string &name, int &first)
{
    first = -1;
    if (platform_kind(name) != KIND_REGULAR) return nullptr;
    FILE *f = std::fopen(name.c_str(), "rb");
    if (!f) return nullptr;
    unsigned char head[64];
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (n) first = head[0];
    return recording_signature(head, n);
}

std::string recording_extension(const std::string &name)
{
    static const char *const known[] = {".voc", ".wav", ".wave", ".rf64", ".w64", ".flac", ".aif", ".aiff",
                                        ".aifc", ".ogg", ".oga", ".opus", ".mp3", ".m4a", ".mp4", ".3gp",
                                        ".aac", ".amr", ".mka", ".webm", ".wma", ".au", ".snd", ".caf"};
    // Compared in lower case but returned as typed: "Side.WAV" gives ".WAV". Lowering keeps the
    // length, so that length counted from the end finds the original spelling.
    const std::string ext = extension_of(name);
    for (const char *k : known)
        if (ext == k) return name.substr(name.size() - ext.size());
    return "";
}

std::string tape_extension(const std::string &name)
{
    // The 4 is the length of ".cas"; "GAME.CAS" gives ".CAS".
    return extension_of(name) == ".cas" ? name.substr(name.size() - 4) : "";
}

// Gives an input of a batch an output name that no earlier input has taken, and warns when it had
// to change. Names are compared in lower case, so "GAME.CAS" and "game.cas" clash, as they would
// on a file system that ignores case.
std::string batch_claim(batch_claims &b, const std::string &name, const std::string &input, report &r)
{
    const auto owner = [&](const std::string &n) -> const std::string * {
        const std::string key = lower(n);
        for (const auto &c : b.claimed)
            if (c.first == key) return &c.second;
        return nullptr;
    };
    std::string chosen = name;
    const std::string *first = owner(name);
    if (first) {
        const size_t dot = name.rfind('.');
        const bool has_ext = dot != std::string::npos && dot >= last_part(name);
        const std::string stem = has_ext ? name.substr(0, dot) : name, ext = has_ext ? name.substr(dot) : "";
        // A third "side.cas" finds "side_2.cas" claimed as well and becomes "side_3.cas". A later
        // input whose own name is "side_2.cas" becomes "side_2_2.cas".
        for (int k = 2; owner(chosen); ++k) chosen = stem + "_" + std::to_string(k) + ext;
        report_err(r, MSG_NAME_TAKEN, input.c_str(), name.c_str(), chosen.c_str(), name.c_str(),
                   first->c_str());
    }
    // The claim is added after the message, because growing the list may move the entry that first
    // points into. The changed name is claimed, not the one asked for.
    b.claimed.emplace_back(lower(chosen), input);
    return chosen;
}

// Works out the names from the text alone, without looking at the disk. path is the input to try
// first and other_path, when set, the same name with its extension in the other case. A null
// output means the output goes beside the input.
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
        // "OUT" merely fills the place of the input, and the path built from it is dropped; the
        // output name gets its default extension by the usual rules.
        names.destpath = output == nullptr ? "-" : build_names("OUT", output, values).destpath;
        return names;
    }
    name_parts parts;
    int flags = dos_split(input, parts);
    if (names_folder(parts)) {
        names.path = platform_name(input);
    } else if (!(flags & DOS_EXTENSION)) {
        // With an input_ext of ".CAS", "game" gives the path "game.cas" and the other path
        // "game.CAS"; "GAME" gives them the other way round. open_input turns to the second when
        // the first is missing.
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
        // The parts still hold the input's drive, folder and name, so replacing the extension is
        // enough.
        parts.ext = in_case(values.output_ext, all_lower(parts.name));
    } else {
        // The split replaces the input's parts, so an output name without a folder does not
        // inherit the input's folder, and the case of its extension follows its own letters.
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

// Standard input is let go but not closed. Clearing the pointer makes a second call harmless.
void close_input(frame_files &files)
{
    if (files.input && !files.input_is_stdin) std::fclose(files.input);
    files.input = nullptr;
}

// Opens the input and fills in its path, size and id. On failure it reports the reason and leaves
// files.input as it was, so files must come in with a null input: a directory is never opened, and
// the null is what marks it as failed.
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
    // The other spelling is taken only when it exists. If both are missing, the first stays, and
    // the message names that one.
    if (kind == KIND_MISSING && !names.other_path.empty() &&
        platform_kind(names.other_path) != KIND_MISSING) {
        files.path = names.other_path;
        kind = platform_kind(files.path);
    }
    // Cleared so that an old value is not reported; if it is still 0 after a failure, the reason
    // falls back to ENOENT. A directory is kept from fopen because some systems open one for
    // reading and fail only at the first read.
    errno = 0;
    if (kind != KIND_DIRECTORY) files.input = std::fopen(files.path.c_str(), "rb");
    if (files.input == nullptr) {
        const int err = kind == KIND_DIRECTORY || folder_kind(files.path) == KIND_DIRECTORY ? EISDIR
                        : errno                                                        ? errno
                                                                                       : ENOENT;
        // A name given without its extension: the files of that name with
        // another one, which may be what was meant ("side A" for "side A.wav").
        const std::string others =
            kind == KIND_MISSING && !names.other_path.empty() ? same_name_files(names.path) : "";
        const std::string why = others.empty() ? platform_reason(err)
                                               : formatted(MSG_OTHER_RECORDINGS, platform_reason(err), others.c_str());
        fail(r, 1, MSG_CANT_OPEN_READ, names.path.c_str(), why.c_str());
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
    {OPTION_OUTPUT_DIR, 'o', "output-dir", "DIR",
     "every name is an input; the outputs of each go into DIR"},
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
    // The first match wins, so the frame's options come before the program's own, and those before
    // help and version. An entry with id 0 ends a table, and a program without options may leave
    // its table null.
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
            // Blanks stand in for a missing short form, so that "--version" starts in the same
            // column as the "--force" of "-f, --force".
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

// Fills cl from the arguments; options and names may be mixed in any order. False means the run
// ends here, with status 0 after help or version and 1 for a wrong command line. Arguments are
// handled from left to right, so an unknown option before -h is refused, and what follows -h is
// not looked at.
bool parse_command_line(int argc, char **argv, const program_values &values, command_line &cl,
                        report &r)
{
    cl = command_line();
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is a name, the standard stream, and so is an empty argument.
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
        // Each round takes one option. "-fq" needs two rounds, while a long option or an attached
        // value uses up the argument.
        size_t at = 1;
        while (at < arg.size()) {
            const option_spec *o;
            std::string shown, value;
            bool has_value = false;
            if (is_long) {
                // In "--output-dir=DIR" the '=' is at 12, so the name is the 10 characters from 2.
                // Without '=' the count is npos and takes the rest. Names must match in full;
                // shortened ones are unknown.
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
                // An option without a short form has '\0' here, which no character of an argument
                // can equal.
                o = find_option(values, [&](const option_spec &s) { return s.short_name == c; });
                // The rest of the argument is the value of an option that takes one.
                if (o && o->value && at < arg.size()) {
                    // "-oDIR" and "-qoDIR" both give "DIR". An '=' is not skipped after a short
                    // option: "-o=DIR" gives "=DIR".
                    has_value = true;
                    value = arg.substr(at);
                    at = arg.size();
                }
            }
            if (o == nullptr) return refuse(r, values, MSG_UNKNOWN_OPTION, shown);
            // The next argument is taken as the value whatever it looks like, even with a '-' in
            // front, and the outer loop then passes over it.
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
                // A later -n changes overwrite but not this flag, so after "-f -n" force is still
                // true.
                cl.force = true;
                cl.overwrite = OVERWRITE_ALWAYS;
                break;
            case OPTION_QUIET:
                cl.quiet = true;
                break;
            case OPTION_OUTPUT_DIR:
                cl.output_dir = value;
                break;
            case OPTION_NO_CLOBBER:
                // The last of -f and -n counts for the question.
                cl.overwrite = OVERWRITE_NEVER;
                break;
            default:
                // The program's own options are kept in the order given, repeats included, for
                // option_value and option_values to search.
                cl.given.emplace_back(o->id, value);
            }
        }
    }
    if (cl.names.empty()) {
        report_err(r, "%s%s", values.banner, values.usage);
        r.status = 1;
        return false;
    }
    // Without an output folder a third name has no meaning, and the message shows it.
    if (cl.output_dir.empty() && cl.names.size() > 2) return refuse(r, values, MSG_TOO_MANY_NAMES, cl.names[2]);
    if (!cl.output_dir.empty())
        for (const std::string &name : cl.names)
            if (name == "-") return refuse(r, values, MSG_OUTPUT_DIR_ONLY, "- (standard input)");
    return true;
}

// An option that takes no value is stored with an empty text, so the test is for a null pointer,
// not for an empty value.
bool option_given(const command_line &cl, int id) { return option_value(cl, id) != nullptr; }

// The last one given wins. The pointer leads into cl.given and holds only while cl lives and that
// list is unchanged.
const std::string *option_value(const command_line &cl, int id)
{
    const std::string *last = nullptr;
    for (const auto &g : cl.given)
        if (g.first == id) last = &g.second;
    return last;
}

// Returns -1 for anything but plain digits within the range, so low should not be negative. Signs
// and blanks are refused. Nine digits at most keep the sum to 999,999,999, which fits a 32-bit
// long without overflow.
long whole_number(const std::string &text, long low, long high)
{
    if (text.empty() || text.size() > 9) return -1;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n >= low && n <= high ? n : -1;
}

std::vector<std::string> option_values(const command_line &cl, int id)
{
    std::vector<std::string> all;
    for (const auto &g : cl.given)
        if (g.first == id) all.push_back(g.second);
    return all;
}

// Does what is needed once per run, before any input is opened. After a true return cl holds at
// least one name, and an output folder, if given, exists and can be written to.
bool frame_begin(int argc, char **argv, const program_values &values, command_line &cl,
                 report &r)
{
    platform_start();
    platform_catch_signals();
    if (!parse_command_line(argc, argv, values, cl, r)) return false;
    if (!cl.output_dir.empty()) {
        // The folder is there and takes files, before any input is read.
        const file_kind kind = folder_kind(cl.output_dir);
        const int err = kind == KIND_MISSING ? ENOENT : kind != KIND_DIRECTORY ? ENOTDIR
                        : !platform_writable(cl.output_dir) ? EACCES : 0;
        if (err) {
            fail(r, 1, MSG_NOT_A_FOLDER, cl.output_dir.c_str(), platform_reason(err));
            return false;
        }
    }
    return true;
}

// Opens input k and sets the name of its output. k counts only with an output folder and must then
// be below input_count; otherwise the first name is the input and the second, if there, the
// output.
bool frame_open(const command_line &cl, size_t k, const program_values &values,
                frame_files &files, report &r)
{
    files.command = cl;
    const std::vector<std::string> &plain = cl.names;
    const file_names names =
        !cl.output_dir.empty() ? batch_names(plain[k], cl.output_dir, values)
                               : build_names(plain[0].c_str(), plain.size() > 1 ? plain[1].c_str() : nullptr, values);
    files.destpath = names.destpath;
    if (!open_input(names, files, r)) {
        // A failed input goes by the name that was tried first, the same one the error message
        // shows.
        files.path = names.path == "-" ? "standard input" : names.path;
        return false;
    }
    files.destpath = names.destpath;
    return true;
}

bool frame_start(int argc, char **argv, const program_values &values, frame_files &files,
                 report &r)
{
    // This may be local because frame_open copies it into files.command.
    command_line cl;
    return frame_begin(argc, argv, values, cl, r) && frame_open(cl, 0, values, files, r);
}
