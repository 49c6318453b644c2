// The few things that differ between the systems the programs run on. Only
// platform.cpp asks the system anything beyond the standard C library.
#ifndef COMMON_PLATFORM_H
#define COMMON_PLATFORM_H

#include <cstdio>
#include <string>

// The folder separator of the system: '\' on Windows, '/' elsewhere.
char platform_separator();

// `name` with both '\' and '/' replaced by the system's separator.
std::string platform_name(const std::string &name);

enum file_kind {
    KIND_MISSING,    // nothing of that name (or it cannot be looked at)
    KIND_DIRECTORY,
    KIND_REGULAR,
    KIND_OTHER       // a device, a FIFO, a socket
};

// What `name` is, from its status; the file is not opened.
file_kind platform_kind(const std::string &name);

// True when both names exist and are the same file (a link, another
// spelling): compared by identity, not by name.
bool platform_same_file(const std::string &a, const std::string &b);

// Which file a name or a stream is: its device and inode (on Windows, its
// volume and file index). Two ids that are known and equal are one file.
struct file_id {
    bool known = false;
    unsigned long long device = 0, inode = 0;
    // (POSIX) the time of its last change of status, in nanoseconds: an
    // inode that was freed and given to another file (another run's) has a
    // new one. 0 where it is not known.
    long long changed = 0;
    bool operator==(const file_id &o) const
    {
        return known && o.known && device == o.device && inode == o.inode;
    }
    // The same file, and not changed since (neither renamed, linked nor
    // written): never another file that got its inode.
    bool same_version(const file_id &o) const
    {
        return *this == o && (changed == 0 || o.changed == 0 || changed == o.changed);
    }
};
file_id platform_id(const std::string &name);      // through links; unknown if missing
file_id platform_stream_id(FILE *stream);
file_id platform_standard_id(int fd);              // 0, 1, 2: the standard streams

// What the name itself is, links not followed: KIND_OTHER for a symbolic link
// as for a device; `*link` tells a link apart.
file_kind platform_name_kind(const std::string &name, bool *link);
// Where a symbolic link leads, through every link in a row, also when the
// last one names nothing (a dangling link); the name itself when it is no
// link; "" when the links never end (a loop) or are more than the system
// follows.
std::string platform_link_end(const std::string &name);
// True when the file exists and may be written by this process.
bool platform_writable(const std::string &name);

// Opens fds 0, 1 and 2 on the null device where they are closed, so that no
// file the program opens becomes a standard stream; on Windows the console
// shows the programs' UTF-8 text as it is. Call first thing in main.
void platform_start();

// Makes a standard stream carry bytes as they are (Windows translates line
// ends in text mode); nothing elsewhere.
void platform_binary(FILE *stream);

// True when the stream is a terminal.
bool platform_terminal(FILE *stream);
// The controlling terminal, opened for reading answers; nullptr if none.
FILE *platform_open_terminal();

// Temporary files that must go when the program is stopped by a signal.
// platform_catch_signals installs a handler of every signal whose default
// action ends the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
// SIGALRM, SIGUSR1, SIGXCPU and the rest; on Windows SIGINT, SIGTERM,
// SIGBREAK and SIGABRT) that removes every temporary registered, then ends
// the program by the same signal. A signal ignored at start stays ignored,
// one that another handler took at start (a sanitizer's) stays with it; a
// write past the file-size limit fails as a write instead of killing the
// program (SIGXFSZ is ignored).
//
// The registry of these temporaries is the program's one piece of global
// state: the handler can reach nothing else. It is a fixed table of paths
// (and, on POSIX, open descriptors of their folders), changed only with
// those signals blocked, and the handler calls only async-signal-safe
// functions (unlink, unlinkat, sigaction, raise).
void platform_catch_signals();
// With `on`, the first SIGINT or SIGTERM (Ctrl-C) no longer ends the
// program: it is recorded, a read that waits for a pipe returns (EINTR), and
// platform_stop_signal tells it from then on, so that a live reading can end
// as at the end of its input; a second such signal ends the program as
// above. Off again with false (a request already made stays recorded).
void platform_soft_stop(bool on);
// The signal that asked the run to stop (SIGINT, SIGTERM), 0 if none.
int platform_stop_signal();
// Creates `path` as a new file (never one that exists) for binary writing,
// registered for removal; nullptr with errno's value in `err`. On POSIX its
// folder is held open: the temporary is renamed and removed there, also if
// the folder is renamed meanwhile.
FILE *platform_create_temporary(const std::string &path, int &err);
// Completes the registered temporary: its data is flushed to the disk, the
// stream closed, and it is renamed over `target` (in the same folder,
// replacing it at once) and taken out of the registry; then `written` is the
// new file's id and `replaced` that of the file it replaced (unknown if
// none), each with its change time after the rename. 0, or errno's value
// (the temporary is then still there, and the stream closed).
int platform_finish_temporary(FILE *stream, const std::string &path, const std::string &target,
                              file_id &written, file_id &replaced);
// Removes the registered temporary and takes it out of the registry.
void platform_remove_temporary(const std::string &path);
// Standard output failed (a full disk, a closed pipe): nothing more goes
// there, so that the failure is told once.
void platform_drop_standard_output();
// A new temporary file with no name (gone when closed or when the program
// ends, however it ends), open for reading and writing; nullptr with
// errno's value in `err`.
FILE *platform_anonymous_file(int &err);

// The process's id, which makes names of temporaries differ between runs.
unsigned long platform_process_id();
// Gives the open temporary the owner, group and permissions of the
// existing file `like`, as far as the system lets this process.
void platform_copy_permissions(FILE *temporary, const std::string &like);

// The size of the open stream's file when it is a regular file, else -1.
long long platform_stream_size(FILE *stream);

// Moves the stream to a byte offset from the start (64-bit offsets); false
// when it cannot seek (a pipe).
bool platform_seek(FILE *stream, long long offset);
// To the end of the stream; false when it cannot seek.
bool platform_seek_end(FILE *stream);
// The stream's byte offset (64 bits), -1 when it has none.
long long platform_tell(FILE *stream);

// Loads a shared library by name; nullptr with the system's reason in `why`.
void *platform_load_library(const char *name, std::string &why);
// The address of a symbol of a loaded library, or nullptr.
void *platform_symbol(void *library, const char *name);

// The system's text for an error number (EIO's for 0).
const char *platform_reason(int err);

#endif
