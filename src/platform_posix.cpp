// The platform layer on POSIX systems, from POSIX.1-2008 calls only.

#include "platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "letter_case.hpp"
#include "reasons.hpp"
#include "text_mode.hpp"

extern char** environ;

namespace zok::platform {

namespace {

bool known(long code, known_error& e)
{
    switch (code) {
    case ENOENT: e = known_error::not_found; return true;
    case EACCES:
    case EPERM: e = known_error::access_denied; return true;
    case EROFS: e = known_error::read_only_file_system; return true;
    case ENOSPC: e = known_error::disk_full; return true;
    case EDQUOT: e = known_error::quota_exceeded; return true;
    case EIO: e = known_error::io_error; return true;
    case EISDIR: e = known_error::is_directory; return true;
    case ENAMETOOLONG: e = known_error::name_too_long; return true;
    case EMLINK: e = known_error::too_many_links; return true;
    case ELOOP: e = known_error::too_many_symbolic_links; return true;
    case EFBIG: e = known_error::file_too_large; return true;
    case ENOTDIR: e = known_error::not_directory; return true;
    case EMFILE:
    case ENFILE: e = known_error::too_many_open_files; return true;
    default: return false;
    }
}

bool fail(failure& why, const char* step, int code)
{
    why.step = step;
    why.cause = failure::kind::system;
    why.code = code;
    return false;
}

bool refuse(failure& why, const char* step, failure::kind cause)
{
    why.step = step;
    why.cause = cause;
    return false;
}

// A path as the directory it lies in (with its final slash, empty for the
// current directory) and its last component.
struct place {
    std::string dir;
    std::string base;
    std::string path() const { return dir + base; }
};

place split(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {{}, std::string(path)};
    return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

int open_at(int dir, const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::openat(dir, path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Closes a descriptor whose failure no longer matters: the operation has
// already failed for another reason, or its data is safe.
void discard(int fd) { (void)::close(fd); }

// Shows every name of `dir` to `search`. Returns 0, or the error that
// stopped the listing.
int look_up(const std::string& dir, spelling_search& search)
{
    DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
    if (listing == nullptr)
        return errno;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(listing);
        if (e == nullptr) {
            error = errno;
            break;
        }
        search.see(e->d_name);
    }
    if (::closedir(listing) != 0 && error == 0 && errno != EINTR)
        error = errno;
    return error;
}

bool write_fd(void* context, const char* p, std::size_t n)
{
    const int fd = *static_cast<const int*>(context);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (w == 0) {
            errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Some signals end the launcher where a failed call would do: SIGPIPE at a
// closed pipe, SIGXFSZ past the file-size limit. Ignored while such a call
// runs, they become its error; their setting is put back at once, so the
// main program gets the one the launcher was started with.
class signal_ignored {
public:
    explicit signal_ignored(int sig) : sig_(sig)
    {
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

private:
    int sig_;
    struct sigaction old_ {};
    bool saved_ = false;
};

}  // namespace

std::string reason(const failure& why)
{
    if (why.cause == failure::kind::not_regular)
        return french(known_error::not_regular);
    if (why.cause == failure::kind::several_spellings)
        return french(known_error::several_spellings);
    known_error e;
    if (known(why.code, e))
        return french(e);
    return std::strerror(static_cast<int>(why.code));
}

const char* first_argument(int argc, char** argv) { return argc > 1 ? argv[1] : nullptr; }

input::~input()
{
    if (handle >= 0)
        discard(static_cast<int>(handle));
}

bool open_input(const char* path, input& in, failure& why)
{
    in.name = path;
    why.file = path;
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // a FIFO must not hang the launcher
    int fd = open_at(AT_FDCWD, path, flags);
    if (fd < 0 && errno == ENOENT) {
        const place at = split(path);
        spelling_search search(at.base);
        // A listing that fails proves nothing: the reason stays the
        // absence of the name as given.
        if (look_up(at.dir, search) == 0 && search.outcome() != spelling_search::result::none) {
            if (search.outcome() == spelling_search::result::several)
                return refuse(why, "ouverture impossible", failure::kind::several_spellings);
            in.name = at.dir + search.found();
            why.file = in.name;
            fd = open_at(AT_FDCWD, in.name.c_str(), flags);
        } else {
            errno = ENOENT;
        }
    }
    if (fd < 0)
        return fail(why, "ouverture impossible", errno);
    in.handle = fd;

    struct stat st;
    if (::fstat(fd, &st) != 0)
        return fail(why, "ouverture impossible", errno);
    if (S_ISDIR(st.st_mode))
        return fail(why, "ouverture impossible", EISDIR);
    if (!S_ISREG(st.st_mode))
        return refuse(why, "ouverture impossible", failure::kind::not_regular);
    return true;
}

bool read_input(input& in, char* into, std::size_t room, std::size_t& got, failure& why)
{
    for (;;) {
        const ssize_t r = ::read(static_cast<int>(in.handle), into, room);
        if (r >= 0) {
            got = static_cast<std::size_t>(r);
            return true;
        }
        if (errno != EINTR) {
            why.file = in.name;
            return fail(why, "lecture impossible", errno);
        }
    }
}

namespace {

// Closes the input once it is read: a failure there may mean a read that
// went wrong unseen.
bool close_input(input& in, failure& why)
{
    const int fd = static_cast<int>(in.handle);
    in.handle = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        why.file = in.name;
        return fail(why, "lecture impossible", errno);
    }
    return true;
}

}  // namespace

local_time read_clock()
{
    // One reading for date and time together: two would pair the old date
    // with the new time when midnight falls between them.
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    (void)localtime_r(&now, &t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

namespace {

// Finds the file that writing to `name` in the current directory would
// change: its spelling on disk, then whatever its symbolic links name.
bool resolve(const char* name, place& at, failure& why)
{
    at = {{}, name};
    char link[PATH_MAX];
    ssize_t n = ::readlink(name, link, sizeof link);
    if (n < 0 && errno == ENOENT) {
        spelling_search search(name);
        // A listing that failed proves nothing: taken for "no such file", it
        // would put a second ZOK.DFT beside the one it could not see.
        const int e = look_up({}, search);
        if (e != 0)
            return fail(why, "lecture du repertoire impossible", e);
        if (search.outcome() == spelling_search::result::several)
            return refuse(why, "remplacement impossible", failure::kind::several_spellings);
        if (search.outcome() == spelling_search::result::none)
            return true;
        at.base = search.found();
        why.file = at.base;
        n = ::readlink(at.base.c_str(), link, sizeof link);
    }
    for (int hops = 0; n > 0; ++hops) {
        if (hops == 40)
            return fail(why, "ouverture impossible", ELOOP);
        if (static_cast<std::size_t>(n) == sizeof link)
            return fail(why, "ouverture impossible", ENAMETOOLONG);
        const std::string_view to(link, static_cast<std::size_t>(n));
        place next = split(to);
        if (to.front() != '/')
            next.dir.insert(0, at.dir);
        at = next;
        // Through a link, both names tell the user what was meant and what was hit.
        why.file = std::string(name) + " -> " + at.path();
        n = ::readlink(at.path().c_str(), link, sizeof link);
    }
    // EINVAL: a file that is no link. ENOENT: none yet, to be created.
    if (n < 0 && errno != EINVAL && errno != ENOENT)
        return fail(why, "ouverture impossible", errno);
    return true;
}

// Gives the new file what the replaced one had. An owner this user may not
// give the file away to stays this user, and the group is kept where the
// user belongs to it; set-user-ID and set-group-ID would then grant rights
// that were someone else's, and are not carried over.
bool carry_over(int fd, const struct stat& old, failure& why)
{
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return fail(why, "changement de proprietaire impossible", errno);
    bool owner = now.st_uid == old.st_uid;
    bool group = now.st_gid == old.st_gid;
    if (!owner || !group) {
        if (::fchown(fd, old.st_uid, old.st_gid) == 0) {
            owner = group = true;
        } else if (errno != EPERM) {
            return fail(why, "changement de proprietaire impossible", errno);
        } else if (!group) {
            if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0)
                group = true;
            else if (errno != EPERM)
                return fail(why, "changement de groupe impossible", errno);
        }
    }
    mode_t mode = old.st_mode & 07777;
    if (!owner || !group)
        mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
    if (::fchmod(fd, mode) != 0)
        return fail(why, "changement des permissions impossible", errno);
    return true;
}

// Writes the text and the rest of the input, closes the input, and checks
// that the file holds all that was written.
bool fill(int fd, std::initializer_list<std::string_view> text, input& rest, bool more, failure& why)
{
    auto read = [&](char* into, std::size_t room, std::size_t& got) { return read_input(rest, into, room, got, why); };
    std::size_t written = 0;
    copy_end end;
    int write_error;
    {
        const signal_ignored past_the_size_limit(SIGXFSZ);
        end = send_file(text, read, more, write_fd, &fd, written);
        write_error = errno;
    }
    if (end == copy_end::write_failed)
        return fail(why, "ecriture impossible", write_error);
    if (end == copy_end::read_failed)
        return false;
    if (!close_input(rest, why))
        return false;
    // A write the system claimed but did not make shows in the size.
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return fail(why, "ecriture impossible", errno);
    if (static_cast<std::size_t>(st.st_size) != written)
        return fail(why, "ecriture impossible", EIO);
    return true;
}

// Flushes the file to disk and closes it, closing it in any case.
bool flush_and_close(int fd, failure& why)
{
    if (::fsync(fd) != 0) {
        const int e = errno;
        discard(fd);
        return fail(why, "synchronisation impossible", e);
    }
    // After a successful fsync an interrupted close has lost nothing.
    if (::close(fd) != 0 && errno != EINTR)
        return fail(why, "fermeture impossible", errno);
    return true;
}

bool replace_in(int dir, const place& at, std::initializer_list<std::string_view> text, input& rest, bool more,
                failure& why, failure& warning)
{
    const char* const base = at.base.c_str();
    struct stat old;
    const bool exists = ::fstatat(dir, base, &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return fail(why, "ouverture impossible", errno);
    if (exists) {
        if (!S_ISREG(old.st_mode))
            return refuse(why, "remplacement impossible", failure::kind::not_regular);
        // rename would replace a file the system forbids this user to write:
        // ask as opening it for writing would.
        if (::faccessat(dir, base, W_OK, AT_EACCESS) != 0)
            return fail(why, "ecriture impossible", errno);
    }

    // A short name of its own, so that it fits wherever the target's does;
    // the process id keeps launchers started together apart, the counter
    // steps over what a killed run left behind.
    const std::string pid = std::to_string(::getpid());
    std::string tmp;
    int fd = -1;
    for (unsigned n = 0; n < 1000 && fd < 0; ++n) {
        tmp = ".zok" + pid + '-' + std::to_string(n) + ".tmp";
        fd = open_at(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, exists ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int e = errno;
        why.file = at.dir + tmp;
        return fail(why, "creation du fichier temporaire impossible", e);
    }

    // The owner and the mode come after the data: a write takes set-user-ID
    // off a file that is not root's.
    bool done = fill(fd, text, rest, more, why) && (!exists || carry_over(fd, old, why));
    if (done)
        done = flush_and_close(fd, why);
    else
        discard(fd);
    if (done && ::renameat(dir, tmp.c_str(), dir, base) != 0)
        done = fail(why, "renommage impossible", errno);
    if (!done) {
        int r;
        do
            r = ::unlinkat(dir, tmp.c_str(), 0);
        while (r != 0 && errno == EINTR);
        if (r != 0) {
            warning.file = at.dir + tmp;
            fail(warning, "suppression du fichier temporaire impossible", errno);
        }
        return false;
    }

    // The new file is in place and complete; only its name may not be on
    // disk yet. A crash would leave the old file or the new one, so this is
    // said and the launch goes on.
    if (::fsync(dir) != 0) {
        warning.file = why.file;
        fail(warning, "synchronisation du repertoire impossible", errno);
    }
    return true;
}

}  // namespace

bool replace_file(const char* name, std::initializer_list<std::string_view> text, input& rest, bool more,
                  failure& why, failure& warning)
{
    why.file = name;
    place at;
    if (!resolve(name, at, why))
        return false;
    const int dir = open_at(AT_FDCWD, at.dir.empty() ? "." : at.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return fail(why, "ouverture du repertoire impossible", errno);
    const bool replaced = replace_in(dir, at, text, rest, more, why, warning);
    if (!replaced) {
        discard(dir);
    } else if (::close(dir) != 0 && errno != EINTR && !warning) {
        warning.file = why.file;
        fail(warning, "fermeture du repertoire impossible", errno);
    }
    return replaced;
}

void put_text(stream to, std::string_view text)
{
    int fd = to == stream::out ? STDOUT_FILENO : STDERR_FILENO;
    const signal_ignored at_a_closed_pipe(SIGPIPE);
    std::size_t sent = 0;
    (void)send_text(text, write_fd, &fd, sent);
}

void run_main_program(const char* name)
{
    std::string path = std::string("./") + name;
    char* argv[] = {const_cast<char*>(name), nullptr};
    ::execve(path.c_str(), argv, environ);
    if (errno != ENOENT)
        return;
    spelling_search search(name);
    if (look_up({}, search) != 0 || search.outcome() != spelling_search::result::found || search.found() == name)
        return;
    path = "./" + search.found();
    argv[0] = const_cast<char*>(search.found().c_str());
    ::execve(path.c_str(), argv, environ);
}

}  // namespace zok::platform
