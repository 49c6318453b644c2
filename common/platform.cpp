#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

// The registry of temporaries (see platform.h): a fixed table, so that the
// handler finds the paths in memory that nothing frees or moves. A slot is
// filled before it is marked used and marked unused before it is cleared,
// with the signals blocked, so the handler sees only whole paths.
const int TEMPORARY_SLOTS = 8;
const size_t TEMPORARY_PATH = 4096;
struct temporary_slot {
    volatile std::sig_atomic_t used;
    // (POSIX) An open descriptor of its folder, so that it is renamed and
    // removed in that folder also when the folder is renamed meanwhile, and
    // where its own name begins in `path`.
    int folder;
    size_t base;
    char path[TEMPORARY_PATH];
};
temporary_slot temporaries[TEMPORARY_SLOTS];

// While a live input is read, the first SIGINT or SIGTERM only asks the run
// to stop (platform_soft_stop).
volatile std::sig_atomic_t soft_stop = 0;
volatile std::sig_atomic_t stop_signal = 0;

// True when the handler of `sig` is to ask the run to stop rather than end
// the program: the first interruption while reading live.
bool asks_to_stop(int sig)
{
    if (!soft_stop || stop_signal || (sig != SIGINT && sig != SIGTERM)) return false;
    stop_signal = sig;
    return true;
}

int free_temporary()
{
    for (int i = 0; i < TEMPORARY_SLOTS; ++i)
        if (!temporaries[i].used) return i;
    return -1;
}

int find_temporary(const std::string &path)
{
    for (int i = 0; i < TEMPORARY_SLOTS; ++i)
        if (temporaries[i].used && path == temporaries[i].path) return i;
    return -1;
}

void remove_temporaries()
{
    for (temporary_slot &slot : temporaries)
        if (slot.used) {
#ifdef _WIN32
            _unlink(slot.path);
#else
            if (slot.folder >= 0)
                unlinkat(slot.folder, slot.path + slot.base, 0);
            else
                unlink(slot.path);
#endif
            slot.used = 0;
        }
}

}  // namespace

char platform_separator()
{
#ifdef _WIN32
    return '\\';
#else
    return '/';
#endif
}

std::string platform_name(const std::string &name)
{
    std::string out = name;
    const char sep = platform_separator();
    for (char &c : out)
        if (c == '\\' || c == '/') c = sep;
    return out;
}

#ifdef _WIN32

file_kind platform_kind(const std::string &name)
{
    struct _stat64 st;
    if (_stat64(name.c_str(), &st) != 0) return KIND_MISSING;
    if (st.st_mode & _S_IFDIR) return KIND_DIRECTORY;
    if (st.st_mode & _S_IFREG) return KIND_REGULAR;
    return KIND_OTHER;
}

bool platform_same_file(const std::string &a, const std::string &b)
{
    // (By the volume and file index, as platform_id: std::filesystem would
    // bring a megabyte of locales into the programs.)
    return platform_id(a) == platform_id(b);
}

bool platform_seek(FILE *stream, long long offset)
{
    // long has 32 bits on Windows, so plain fseek could not reach past 2 GiB.
    return _fseeki64(stream, offset, SEEK_SET) == 0;
}

bool platform_seek_end(FILE *stream) { return _fseeki64(stream, 0, SEEK_END) == 0; }

void *platform_load_library(const char *name, std::string &why)
{
    HMODULE library = LoadLibraryA(name);
    if (library == nullptr) why = "the system did not load it";
    return reinterpret_cast<void *>(library);
}

void *platform_symbol(void *library, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

long long platform_tell(FILE *stream) { return _ftelli64(stream); }

long long platform_stream_size(FILE *stream)
{
    struct _stat64 st;
    if (_fstat64(_fileno(stream), &st) != 0 || !(st.st_mode & _S_IFREG)) return -1;
    return static_cast<long long>(st.st_size);
}


namespace {

file_id handle_id(HANDLE h)
{
    file_id id;
    BY_HANDLE_FILE_INFORMATION info;
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info)) {
        id.known = true;
        id.device = info.dwVolumeSerialNumber;
        id.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    return id;
}

}  // namespace

file_id platform_id(const std::string &name)
{
    HANDLE h = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const file_id id = handle_id(h);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return id;
}

file_id platform_stream_id(FILE *stream)
{
    return handle_id(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

file_id platform_standard_id(int fd) { return handle_id(reinterpret_cast<HANDLE>(_get_osfhandle(fd))); }

file_kind platform_name_kind(const std::string &name, bool *link)
{
    if (link) *link = false;
    return platform_kind(name);
}

std::string platform_link_end(const std::string &name) { return name; }

bool platform_writable(const std::string &name) { return _access(name.c_str(), 2) == 0; }

void platform_start()
{
    // The programs' messages are UTF-8, as the names they show.
    SetConsoleOutputCP(CP_UTF8);
}

void platform_binary(FILE *stream) { _setmode(_fileno(stream), _O_BINARY); }

bool platform_terminal(FILE *stream) { return _isatty(_fileno(stream)) != 0; }

FILE *platform_open_terminal() { return nullptr; }

namespace {

void on_signal(int sig)
{
    if (asks_to_stop(sig)) {
        std::signal(sig, on_signal);
        return;
    }
    remove_temporaries();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void platform_catch_signals()
{
    for (int sig : {SIGINT, SIGTERM, SIGBREAK, SIGABRT}) std::signal(sig, on_signal);
}

FILE *platform_create_temporary(const std::string &path, int &err)
{
    const int slot = free_temporary();
    if (slot < 0 || path.size() >= TEMPORARY_PATH) {
        err = slot < 0 ? EMFILE : ENAMETOOLONG;
        return nullptr;
    }
    std::memcpy(temporaries[slot].path, path.c_str(), path.size() + 1);
    temporaries[slot].folder = -1;
    const int fd = _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                         _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        err = errno;
        return nullptr;
    }
    temporaries[slot].used = 1;
    FILE *stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        err = errno;
        _close(fd);
        platform_remove_temporary(path);
    }
    return stream;
}

int platform_finish_temporary(FILE *stream, const std::string &path, const std::string &target,
                              file_id &written, file_id &replaced)
{
    if (std::fflush(stream) != 0 || _commit(_fileno(stream)) != 0) {
        const int err = errno ? errno : EIO;
        std::fclose(stream);
        return err;
    }
    if (std::fclose(stream) != 0) return errno ? errno : EIO;
    replaced = platform_id(target);
    const bool moved = MoveFileExA(path.c_str(), target.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!moved) return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    const int slot = find_temporary(path);
    if (slot >= 0) temporaries[slot].used = 0;
    written = platform_id(target);
    return 0;
}

void platform_drop_standard_output()
{
    std::clearerr(stdout);
    std::freopen("NUL", "wb", stdout);
}

void platform_remove_temporary(const std::string &path)
{
    _unlink(path.c_str());
    const int slot = find_temporary(path);
    if (slot >= 0) temporaries[slot].used = 0;
}

void platform_copy_permissions(FILE *, const std::string &) {}

unsigned long platform_process_id() { return static_cast<unsigned long>(GetCurrentProcessId()); }

FILE *platform_anonymous_file(int &err)
{
    FILE *f = std::tmpfile();
    if (f == nullptr) err = errno ? errno : EIO;
    return f;
}

#else

file_kind platform_kind(const std::string &name)
{
    struct stat st;
    // stat follows links, so a link to a folder is a folder, and a link whose target is gone
    // counts as missing.
    if (stat(name.c_str(), &st) != 0) return KIND_MISSING;
    if (S_ISDIR(st.st_mode)) return KIND_DIRECTORY;
    if (S_ISREG(st.st_mode)) return KIND_REGULAR;
    return KIND_OTHER;
}

bool platform_same_file(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    // Inode numbers are unique only within one device, so both values must match.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool platform_seek(FILE *stream, long long offset)
{
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool platform_seek_end(FILE *stream) { return fseeko(stream, 0, SEEK_END) == 0; }

void *platform_load_library(const char *name, std::string &why)
{
    // RTLD_NOW resolves the library's undefined functions here, so that a gap fails the load and
    // not a later call.
    void *library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // Reading dlerror clears it, so the text is fetched once and kept.
        const char *reason = dlerror();
        why = reason ? reason : "dlopen failed";
    }
    return library;
}

void *platform_symbol(void *library, const char *name) { return dlsym(library, name); }

long long platform_tell(FILE *stream) { return static_cast<long long>(ftello(stream)); }

long long platform_stream_size(FILE *stream)
{
    struct stat st;
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}


namespace {

file_id stat_id(const struct stat &st)
{
    file_id id;
    id.known = true;
    id.device = static_cast<unsigned long long>(st.st_dev);
    id.inode = static_cast<unsigned long long>(st.st_ino);
    id.changed = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    return id;
}

}  // namespace

file_id platform_id(const std::string &name)
{
    struct stat st;
    return stat(name.c_str(), &st) == 0 ? stat_id(st) : file_id();
}

file_id platform_standard_id(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? stat_id(st) : file_id();
}

file_id platform_stream_id(FILE *stream) { return platform_standard_id(fileno(stream)); }

file_kind platform_name_kind(const std::string &name, bool *link)
{
    struct stat st;
    if (link) *link = false;
    if (lstat(name.c_str(), &st) != 0) return KIND_MISSING;
    if (S_ISLNK(st.st_mode) && link) *link = true;
    if (S_ISDIR(st.st_mode)) return KIND_DIRECTORY;
    if (S_ISREG(st.st_mode)) return KIND_REGULAR;
    return KIND_OTHER;
}

std::string platform_link_end(const std::string &name)
{
    std::string at = name;
    // As many links in a row as the system itself follows.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = readlink(at.c_str(), &to[0], to.size());
        if (n <= 0 || static_cast<size_t>(n) >= to.size()) return std::string();
        to.resize(static_cast<size_t>(n));
        // A relative link is relative to the folder that holds it.
        const size_t slash = at.rfind('/');
        at = to[0] == '/' || slash == std::string::npos ? to : at.substr(0, slash + 1) + to;
    }
    return std::string();  // a loop, or more links than the system follows
}

bool platform_writable(const std::string &name) { return access(name.c_str(), W_OK) == 0; }

void platform_start()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open takes the lowest free descriptor: this one.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) close(opened);
    }
}

void platform_binary(FILE *) {}

bool platform_terminal(FILE *stream) { return isatty(fileno(stream)) != 0; }

FILE *platform_open_terminal()
{
    FILE *tty = std::fopen("/dev/tty", "r");
    if (tty != nullptr && !isatty(fileno(tty))) {
        std::fclose(tty);
        tty = nullptr;
    }
    return tty;
}

namespace {

// Every signal whose default action ends the program (SIGKILL and SIGSTOP
// cannot be caught; SIGXFSZ is ignored).
const int CAUGHT[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,   SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
    SIGVTALRM, SIGPROF, SIGTRAP, SIGSYS, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

void on_signal(int sig)
{
    // (Installed without SA_RESTART: a read that waits on a pipe returns
    // with EINTR, and the reader sees the request.)
    if (asks_to_stop(sig)) return;
    remove_temporaries();
    struct sigaction plain;
    std::memset(&plain, 0, sizeof plain);
    plain.sa_handler = SIG_DFL;
    sigaction(sig, &plain, nullptr);
    // (The signal is blocked while this runs: it ends the program as soon
    // as the handler returns, a fault when its instruction runs again.)
    raise(sig);
}

// Blocks the caught signals while the registry changes; restores on leaving.
struct signals_blocked {
    sigset_t old;
    signals_blocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : CAUGHT) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~signals_blocked() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

}  // namespace

void platform_catch_signals()
{
    // A write past the file-size limit (ulimit -f) then fails as a write
    // (EFBIG), and the temporary goes, instead of the program being killed.
    signal(SIGXFSZ, SIG_IGN);
    for (int sig : CAUGHT) {
        // A signal that is ignored stays ignored, and one that another
        // handler already takes (a sanitizer's, on a fault) stays with it.
        struct sigaction was;
        if (sigaction(sig, nullptr, &was) != 0 || (was.sa_flags & SA_SIGINFO) || was.sa_handler != SIG_DFL)
            continue;
        struct sigaction act;
        std::memset(&act, 0, sizeof act);
        act.sa_handler = on_signal;
        sigemptyset(&act.sa_mask);
        for (int other : CAUGHT) sigaddset(&act.sa_mask, other);
        sigaction(sig, &act, nullptr);
    }
}

namespace {

// A file's id as a descriptor shows it, with its change time: an inode
// that was freed and given to a new file has a new one.
file_id descriptor_id(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? stat_id(st) : file_id();
}

// The folder part of a path ("." for none) and where its name begins.
size_t name_start(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

void release_slot(temporary_slot &slot)
{
    slot.used = 0;
    if (slot.folder >= 0) close(slot.folder);
    slot.folder = -1;
}

}  // namespace

FILE *platform_create_temporary(const std::string &path, int &err)
{
    signals_blocked blocked;
    const int slot = free_temporary();
    if (slot < 0 || path.size() >= TEMPORARY_PATH) {
        err = slot < 0 ? EMFILE : ENAMETOOLONG;
        return nullptr;
    }
    const size_t base = name_start(path);
    const std::string folder_name = base > 0 ? path.substr(0, base) : ".";
#ifdef O_PATH
    const int folder = open(folder_name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    const int folder = open(folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    if (folder < 0) {
        err = errno;
        return nullptr;
    }
    const int fd = openat(folder, path.c_str() + base, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        err = errno;
        close(folder);
        return nullptr;
    }
    temporary_slot &t = temporaries[slot];
    std::memcpy(t.path, path.c_str(), path.size() + 1);
    t.base = base;
    t.folder = folder;
    t.used = 1;
    FILE *stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        err = errno;
        close(fd);
        unlinkat(folder, path.c_str() + base, 0);
        release_slot(t);
    }
    return stream;
}

int platform_finish_temporary(FILE *stream, const std::string &path, const std::string &target,
                              file_id &written, file_id &replaced)
{
    int err = 0;
    // The data on the disk before the name is given to it: a crash after
    // the rename leaves the new file whole, never an empty one.
    const int fd = fileno(stream);
    if (fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) err = errno;
    const int kept = err ? -1 : dup(fd);
    if (std::fclose(stream) != 0 && !err) err = errno ? errno : EIO;
    if (!err && kept < 0) err = errno ? errno : EIO;
    if (err) {
        if (kept >= 0) close(kept);
        return err;
    }
    signals_blocked blocked;
    const int slot = find_temporary(path);
    const size_t base = name_start(path);
    const bool same_folder = slot >= 0 && temporaries[slot].folder >= 0 && name_start(target) == base &&
                             target.compare(0, base, path, 0, base) == 0;
    const int folder = same_folder ? temporaries[slot].folder : AT_FDCWD;
    const char *from = same_folder ? path.c_str() + base : path.c_str();
    const char *to = same_folder ? target.c_str() + base : target.c_str();
#ifdef O_PATH
    const int old = openat(folder, to, O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
    const int old = openat(folder, to, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
#endif
    if (renameat(folder, from, folder, to) != 0) err = errno;
    if (!err) {
        written = descriptor_id(kept);
        if (old >= 0) replaced = descriptor_id(old);
        // The new name itself on the disk too.
        const int sync_folder = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sync_folder >= 0) {
            fsync(sync_folder);
            close(sync_folder);
        }
        if (slot >= 0) release_slot(temporaries[slot]);
    }
    if (old >= 0) close(old);
    close(kept);
    return err;
}

void platform_remove_temporary(const std::string &path)
{
    signals_blocked blocked;
    const int slot = find_temporary(path);
    if (slot >= 0 && temporaries[slot].folder >= 0) {
        unlinkat(temporaries[slot].folder, temporaries[slot].path + temporaries[slot].base, 0);
        release_slot(temporaries[slot]);
        return;
    }
    unlink(path.c_str());
    if (slot >= 0) release_slot(temporaries[slot]);
}

void platform_drop_standard_output()
{
    std::clearerr(stdout);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
}

unsigned long platform_process_id() { return static_cast<unsigned long>(getpid()); }

FILE *platform_anonymous_file(int &err)
{
    const char *dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = "/tmp";
    int fd = -1;
#ifdef O_TMPFILE
    fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        // A name made and removed at once.
        std::string name = std::string(dir) + "/voc2tape.XXXXXX";
        fd = mkstemp(&name[0]);
        if (fd >= 0) unlink(name.c_str());
    }
    FILE *f = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
    if (f == nullptr) {
        err = errno ? errno : EIO;
        if (fd >= 0) close(fd);
    }
    return f;
}

void platform_copy_permissions(FILE *temporary, const std::string &like)
{
    struct stat st;
    if (stat(like.c_str(), &st) != 0) return;
    const int fd = fileno(temporary);
    // The owner and group first (which may clear the set-id bits), where
    // the system lets this process give them: root, or a group of its own.
    if (st.st_uid != geteuid() || st.st_gid != getegid())
        if (fchown(fd, st.st_uid, st.st_gid) != 0 && st.st_gid != getegid()) {
            const int kept = fchown(fd, static_cast<uid_t>(-1), st.st_gid);
            (void)kept;
        }
    fchmod(fd, st.st_mode & 07777);
}

#endif

void platform_soft_stop(bool on) { soft_stop = on ? 1 : 0; }

int platform_stop_signal() { return stop_signal; }

const char *platform_reason(int err)
{
    // strerror(0) would describe success, so 0 becomes EIO.
    return std::strerror(err ? err : EIO);
}
