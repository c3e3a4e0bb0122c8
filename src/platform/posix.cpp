// The platform's primitives on POSIX systems, from POSIX.1-2008 calls only.

#include "platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef ZOK_HAVE_XATTR
#include <sys/xattr.h>
#endif
#ifdef ZOK_HAVE_FLOCK
#include <sys/file.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern char** environ;

namespace zok::platform {

const system_traits& traits()
{
    static constexpr system_traits posix{"/", false, "\n", true, true};
    return posix;
}

known_error classify(error e)
{
    switch (e) {
    case ENOENT: return known_error::not_found;
    case EACCES:
    case EPERM: return known_error::access_denied;
    case EROFS: return known_error::read_only_file_system;
    case ENOSPC: return known_error::disk_full;
    case EDQUOT: return known_error::quota_exceeded;
    case EIO: return known_error::io_error;
    case EISDIR: return known_error::is_directory;
    case ENAMETOOLONG: return known_error::name_too_long;
    case EMLINK: return known_error::too_many_links;
    case ELOOP: return known_error::too_many_symbolic_links;
    case EFBIG: return known_error::file_too_large;
    case ENOTDIR: return known_error::not_directory;
    case EMFILE:
    case ENFILE: return known_error::too_many_open_files;
    // A rename over a mount point meets it.
    case EBUSY: return known_error::in_use;
    case EOVERFLOW: return known_error::value_too_large;
    // Said only of what is no file: a socket, which cannot be opened, or a
    // device with nothing behind it.
    case ENXIO: return known_error::not_regular;
    case EEXIST: return known_error::name_taken;
    // What flock gives where there is no lock to take.
    case ENOLCK:
    case ENOSYS:
    case EINVAL:
    case EOPNOTSUPP: return known_error::no_lock;
    // ENOTSUP is EOPNOTSUPP on Linux, not everywhere.
    default: return e == ENOTSUP ? known_error::no_lock : known_error::other;
    }
}

std::string system_text(error e) { return std::strerror(static_cast<int>(e)); }

const char* first_argument(int argc, char** argv) { return argc > 1 ? argv[1] : nullptr; }

error read_clock(local_time& at)
{
    // A time_t too narrow for the date makes the clock fail. Its failure
    // comes apart from its count, which may be -1: time() gives that for
    // the last second of 1969 and for a failure alike.
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return errno;
    const std::time_t seconds = now.tv_sec;
    std::tm t{};
    errno = 0;
    if (localtime_r(&seconds, &t) == nullptr)
        return errno != 0 ? errno : EOVERFLOW;
    at = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    return ok;
}

std::uint64_t milliseconds()
{
    timespec t{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000000u;
}

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

std::uint32_t user_id() { return static_cast<std::uint32_t>(::geteuid()); }

namespace {

int fd_of(handle h) { return static_cast<int>(h); }

int dir_of(const folder& f) { return f.h == no_handle ? AT_FDCWD : fd_of(f.h); }

// The name to give the *at calls: relative to the folder's descriptor when
// it is open, else the whole path from the current directory.
class name_in {
public:
    name_in(const folder& f, const std::string& name)
        : at_(f.h != no_handle || f.path.empty() ? name.c_str() : (joined_ = f.path + name).c_str())
    {
    }
    const char* c_str() const { return at_; }

private:
    std::string joined_;
    const char* at_;
};

error result(int r) { return r == 0 ? ok : errno; }

int open_at(int dir, const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::openat(dir, path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

file_type type_of(mode_t mode)
{
    if (S_ISREG(mode))
        return file_type::regular;
    if (S_ISDIR(mode))
        return file_type::directory;
    if (S_ISLNK(mode))
        return file_type::link;
    return file_type::other;
}

void describe(const struct stat& st, file_info& info)
{
    info.type = type_of(st.st_mode);
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.number = static_cast<std::uint64_t>(st.st_ino);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.changed_s = static_cast<std::int64_t>(st.st_ctim.tv_sec);
    info.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    info.owner = static_cast<std::uint32_t>(st.st_uid);
    info.group = static_cast<std::uint32_t>(st.st_gid);
    info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.shared_sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
}

// From before the temporary file is made until it is gone, moved into place
// or removed, every signal is held back: one that ended the launcher then
// would leave the file. The mask the launcher was started with comes back
// once the file is gone, or at once when none was made, and what was held
// is then taken, with its usual effect, a core dump included. Holding costs
// one call each way, where a handler would cost one for each signal.
struct held_signals {
    sigset_t before;
    bool held = false;
} hold;

void hold_signals()
{
    sigset_t all;
    sigfillset(&all);
    hold.held = ::sigprocmask(SIG_BLOCK, &all, &hold.before) == 0;
}

void release_signals()
{
    if (hold.held)
        (void)::sigprocmask(SIG_SETMASK, &hold.before, nullptr);
    hold.held = false;
}


// Whether `sig` is blocked now: all are while signals are held; else those
// the launcher was started with blocked, asked once outside a hold.
bool caller_blocked(int sig)
{
    static sigset_t mask;
    static bool asked = false;
    if (hold.held)
        return true;
    if (!asked) {
        sigemptyset(&mask);
        asked = ::sigprocmask(SIG_BLOCK, nullptr, &mask) == 0;
    }
    return sigismember(&mask, sig) == 1;
}

// Some signals end the launcher where a failed call would do: SIGPIPE at a
// closed pipe, SIGXFSZ past the file-size limit, each raised by the very
// call that fails with EPIPE or EFBIG. Ignored while such a call runs, they
// become its error; their setting is put back at once, so the main program
// gets the one the launcher was started with. A signal that is blocked, by
// the caller or while signals are held, is left as it is: it cannot end the
// launcher meanwhile, and ignoring it would throw away one pending from
// another process. Only one the call raised itself, pending once it failed
// and not before, is taken, or it would end the launcher, or reach the main
// program, once unblocked.
class signal_ignored {
public:
    signal_ignored(int sig, error raised) : sig_(sig), raised_(raised)
    {
        blocked_ = caller_blocked(sig);
        if (blocked_) {
            was_pending_ = pending();
            return;
        }
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        saved_ = ::sigaction(sig, &ignore, &old_) == 0;
    }
    ~signal_ignored()
    {
        if (saved_)
            (void)::sigaction(sig_, &old_, nullptr);
    }
    signal_ignored(const signal_ignored&) = delete;
    signal_ignored& operator=(const signal_ignored&) = delete;

    // The call's result, once the signal it raised, if any, is taken.
    error after(error e) const
    {
        if (e == raised_ && blocked_ && !was_pending_ && pending()) {
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, sig_);
            int taken = 0;
            (void)::sigwait(&only, &taken);
        }
        return e;
    }

private:
    bool pending() const
    {
        sigset_t set;
        return ::sigpending(&set) == 0 && sigismember(&set, sig_) == 1;
    }

    int sig_;
    error raised_;
    struct sigaction old_ {};
    bool saved_ = false;
    bool blocked_ = false;
    bool was_pending_ = true;
};

error write_fd(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (w == 0)
            return EIO;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return ok;
}

}  // namespace

error open_folder(folder& f)
{
    const int fd = open_at(AT_FDCWD, f.path.empty() ? "." : f.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    f.h = fd;
    return ok;
}

error close_folder(folder& f)
{
    const int fd = fd_of(f.h);
    f.h = no_handle;
    return ::close(fd) != 0 && errno != EINTR ? errno : ok;
}

error flush_folder(const folder& f) { return f.h == no_handle ? ok : result(::fsync(fd_of(f.h))); }

error look(const folder& f, const std::string& name, file_info& info)
{
    struct stat st;
    if (::fstatat(dir_of(f), name_in(f, name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        describe(st, info);
        return ok;
    }
    info = {};
    return errno == ENOENT ? ok : errno;
}

error read_link(const folder& f, const std::string& name, std::string& target)
{
    char link[PATH_MAX];
    const ssize_t n = ::readlinkat(dir_of(f), name_in(f, name).c_str(), link, sizeof link);
    if (n < 0)
        return errno;
    if (static_cast<std::size_t>(n) == sizeof link)
        return ENAMETOOLONG;
    target.assign(link, static_cast<std::size_t>(n));
    return ok;
}

error may_write(const folder& f, const std::string& name, const file_info&)
{
    return result(::faccessat(dir_of(f), name_in(f, name).c_str(), W_OK, AT_EACCESS));
}

error create_new(const folder& f, const std::string& name, const file_info* like, handle& h)
{
    hold_signals();
    const int fd = open_at(dir_of(f), name_in(f, name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                           like != nullptr ? 0600 : 0666);
    if (fd < 0) {
        const error e = errno;
        release_signals();
        return e;
    }
    h = fd;
    return ok;
}

error open_write(const folder& f, const std::string& name, handle& h)
{
    const int fd = open_at(dir_of(f), name_in(f, name).c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    h = fd;
    return ok;
}

namespace {

// Without a limit on file sizes there is no SIGXFSZ to turn into an error:
// asked once, it spares two calls at every write.
bool size_limited()
{
    static const bool limited = [] {
        rlimit limit{};
        return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY;
    }();
    return limited;
}

}  // namespace

error write_all(handle h, const char* bytes, std::size_t size)
{
    if (!size_limited())
        return write_fd(fd_of(h), bytes, size);
    const signal_ignored past_the_size_limit(SIGXFSZ, EFBIG);
    return past_the_size_limit.after(write_fd(fd_of(h), bytes, size));
}

namespace {

#ifdef ZOK_HAVE_XATTR
// The extended attributes of a file, access lists among them, set on the
// new one. Where the system has none of them, nothing is lost. Its two
// buffers are this layer's own among the program's (src/core/buffers.hpp).
error copy_extended(int fd, const std::string& from)
{
    static char names[64 * 1024];
    static char value[64 * 1024];
    const ssize_t n = ::llistxattr(from.c_str(), names, sizeof names);
    if (n < 0)
        return errno == ENOTSUP ? ok : errno;
    for (const char* name = names; name < names + n; name += std::strlen(name) + 1) {
        const ssize_t size = ::lgetxattr(from.c_str(), name, value, sizeof value);
        if (size < 0)
            return errno;
        if (::fsetxattr(fd, name, value, static_cast<std::size_t>(size), 0) != 0)
            return errno;
    }
    return ok;
}
#else
error copy_extended(int, const std::string&) { return ok; }
#endif

}  // namespace

// An owner this user may not give the file away to stays this user, and
// the group is kept where the user belongs to it; set-user-ID and
// set-group-ID would then grant rights that were someone else's, and are
// not carried over, nor the old group's rights onto another group. The
// access lists come before the mode, which then sets their mask: what
// anyone may do never widens.
error keep_attributes(handle h, const folder& f, const std::string& old_name, const file_info& old,
                      attribute& failed)
{
    const int fd = fd_of(h);
    struct stat now;
    failed = attribute::owner;
    if (::fstat(fd, &now) != 0)
        return errno;
    const auto uid = static_cast<uid_t>(old.owner);
    const auto gid = static_cast<gid_t>(old.group);
    bool owner = now.st_uid == uid;
    bool group = now.st_gid == gid;
    if (!owner || !group) {
        if (::fchown(fd, uid, gid) == 0) {
            owner = group = true;
        } else if (errno != EPERM) {
            return errno;
        } else if (!group) {
            failed = attribute::group;
            if (::fchown(fd, static_cast<uid_t>(-1), gid) == 0)
                group = true;
            else if (errno != EPERM)
                return errno;
        }
    }
    failed = attribute::extended;
    const error e = copy_extended(fd, f.path + old_name);
    if (e != ok)
        return e;
    auto mode = static_cast<mode_t>(old.mode);
    if (!owner || !group)
        mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
    if (!group)
        mode &= static_cast<mode_t>(~S_IRWXG);
    failed = attribute::mode;
    return result(::fchmod(fd, mode));
}

error size_of(handle h, std::uint64_t& size)
{
    struct stat st;
    if (::fstat(fd_of(h), &st) != 0)
        return errno;
    size = static_cast<std::uint64_t>(st.st_size);
    return ok;
}

error flush(handle h) { return result(::fsync(fd_of(h))); }

// An interrupted close has closed the descriptor all the same, and after a
// flush it has lost nothing.
error close(handle h) { return ::close(fd_of(h)) != 0 && errno != EINTR ? errno : ok; }

void discard(handle h) { (void)::close(fd_of(h)); }

error move_over(const folder& f, const std::string& from, const std::string& to)
{
    return result(::renameat(dir_of(f), name_in(f, from).c_str(), dir_of(f), name_in(f, to).c_str()));
}

error remove(const folder& f, const std::string& name)
{
    int r;
    do
        r = ::unlinkat(dir_of(f), name_in(f, name).c_str(), 0);
    while (r != 0 && errno == EINTR);
    return result(r);
}

// The signals were held from before the file's creation on.
void end_guard() { release_signals(); }

error open_read(const std::string& path, handle& h)
{
    // Non-blocking: a FIFO must not hang the launcher.
    const int fd = open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno;
    h = fd;
    return ok;
}

error full_name(const std::string& path, std::string& full)
{
    // The folder resolved, links and all; the last name as given, which
    // need not exist.
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    char* const resolved = ::realpath(dir.c_str(), nullptr);
    if (resolved == nullptr)
        return errno;
    full = resolved;
    std::free(resolved);
    if (full.back() != '/')
        full += '/';
    full += path.substr(slash == std::string::npos ? 0 : slash + 1);
    return ok;
}

// flock on the directory, not fcntl on the file: an fcntl lock is lost when
// any descriptor of the file is closed, as comparing files by name does, and
// wants one open for writing; and the directory stays when the file is
// replaced.
error try_lock(folder& f, const std::string&, std::uint64_t wait_ms, bool& taken)
{
#ifdef ZOK_HAVE_FLOCK
    // flock waits without a bound: it is asked again, a little while apart,
    // short against a launcher's turn.
    std::uint64_t until = 0;
    for (;;) {
        int r;
        do
            r = ::flock(fd_of(f.h), LOCK_EX | LOCK_NB);
        while (r != 0 && errno == EINTR);
        taken = r == 0;
        if (r != 0 && errno != EWOULDBLOCK)
            return errno;
        if (taken || wait_ms == 0)
            return ok;
        if (until == 0)
            until = milliseconds() + wait_ms;
        else if (milliseconds() >= until)
            return ok;
        timespec pause{0, 2000000L};
        (void)::nanosleep(&pause, nullptr);
    }
#else
    (void)f;
    (void)wait_ms;
    taken = false;
    return ENOLCK;
#endif
}

error may_reach(std::uint64_t end)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return ok;
    return end <= static_cast<std::uint64_t>(limit.rlim_cur) ? ok : EFBIG;
}

error info_of(handle h, file_info& info)
{
    struct stat st;
    if (::fstat(fd_of(h), &st) != 0)
        return errno;
    describe(st, info);
    return ok;
}

error read(handle h, char* into, std::size_t room, std::size_t& got)
{
    for (;;) {
        const ssize_t r = ::read(fd_of(h), into, room);
        if (r >= 0) {
            got = static_cast<std::size_t>(r);
            return ok;
        }
        if (errno != EINTR)
            return errno;
    }
}

error seek(handle h, std::uint64_t offset)
{
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
        return EOVERFLOW;
    return ::lseek(fd_of(h), static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : ok;
}

error open_listing(const std::string& dir, handle& l)
{
    DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
    if (listing == nullptr)
        return errno;
    l = reinterpret_cast<handle>(listing);
    return ok;
}

namespace {

DIR* listing_of(handle l) { return reinterpret_cast<DIR*>(l); }  // NOLINT(performance-no-int-to-ptr)

}  // namespace

error next_name(handle l, std::string& name, bool& end)
{
    // POSIX lets readdir change errno when it succeeds: only errno cleared
    // before the call tells the end of a listing from a failure.
    errno = 0;
    const dirent* e = ::readdir(listing_of(l));
    end = e == nullptr;
    if (e == nullptr)
        return errno;
    name = e->d_name;
    return ok;
}

error close_listing(handle l) { return ::closedir(listing_of(l)) != 0 && errno != EINTR ? errno : ok; }

void write_stream(stream to, const char* bytes, std::size_t size)
{
    const int fd = to == stream::out ? STDOUT_FILENO : STDERR_FILENO;
    const signal_ignored at_a_closed_pipe(SIGPIPE, EPIPE);
    if (!size_limited()) {
        (void)at_a_closed_pipe.after(write_fd(fd, bytes, size));
        return;
    }
    // A stream redirected to a file past the size limit loses the message
    // as a closed pipe does.
    const signal_ignored past_the_size_limit(SIGXFSZ, EFBIG);
    (void)at_a_closed_pipe.after(past_the_size_limit.after(write_fd(fd, bytes, size)));
}

error start_program(const std::string& name)
{
    const std::string path = "./" + name;
    char* argv[] = {const_cast<char*>(name.c_str()), nullptr};
    ::execve(path.c_str(), argv, environ);
    return errno;
}

}  // namespace zok::platform
