// The platform layer on Linux and other POSIX systems.

#include "platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>

#include "text_mode.hpp"
#include "utc_stamp.hpp"

extern char** environ;

namespace zok::platform {

const char* reason(const failure& why)
{
    if (why.code == not_regular)
        return "pas un fichier ordinaire";
    return std::strerror(why.code);
}

namespace {

bool fail(failure& why, const char* step, int code)
{
    why.step = step;
    why.code = code;
    return false;
}

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_folded(const char* a, std::string_view b)
{
    std::size_t i = 0;
    for (; a[i] != '\0'; ++i) {
        if (i == b.size() || fold(a[i]) != fold(b[i]))
            return false;
    }
    return i == b.size();
}

// Splits a path into its directory (with its final slash, empty for the
// current directory) and its last component.
void split(std::string_view path, std::string_view& dir, std::string_view& base)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        dir = {};
        base = path;
    } else {
        dir = path.substr(0, slash + 1);
        base = path.substr(slash + 1);
    }
}

// Closes a descriptor whose failure no longer matters: the operation has
// already failed for another reason, which is the one reported.
void discard(int fd) { ::close(fd); }

int open_retry(const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Looks `base` up in `dir` the way DOS matched names: ignoring ASCII letter
// case. Only called once the exact spelling is known to be missing, so an
// exact entry seen here appeared meanwhile and still wins. Several matches
// with none exact are as good as none: there is no telling which was meant.
int find_folded(std::string_view dir, std::string_view base, std::string& found)
{
    if (base.empty())
        return ENOENT;
    const std::string d = dir.empty() ? std::string(".") : std::string(dir);
    const int fd = open_retry(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        const int e = errno;
        discard(fd);
        return e;
    }
    int matches = 0;
    bool exact = false;
    errno = 0;
    while (const dirent* e = readdir(listing)) {
        if (!same_folded(e->d_name, base))
            continue;
        if (base == e->d_name) {
            exact = true;
            found = e->d_name;
        } else if (!exact) {
            found = e->d_name;
        }
        ++matches;
    }
    const int listing_error = errno;
    if (::closedir(listing) != 0 && errno != EINTR && listing_error == 0)
        return errno;
    if (listing_error != 0)
        return listing_error;
    if (exact || matches == 1) {
        found.insert(0, dir);
        return 0;
    }
    return ENOENT;
}

bool remove_retry(const char* path)
{
    int r;
    do
        r = ::unlink(path);
    while (r != 0 && errno == EINTR);
    return r == 0;
}

bool write_all(int fd, const char* p, std::size_t n)
{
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

// Writes text in text mode through one fixed buffer: a file of any size
// costs no memory beyond the one it was read into. Counts what it wrote.
bool write_text(int fd, std::string_view text, std::size_t& written)
{
    static char buffer[128 * 1024];
    while (!text.empty()) {
        char* end = text_encode(text, buffer, buffer + sizeof buffer);
        const auto n = static_cast<std::size_t>(end - buffer);
        if (!write_all(fd, buffer, n))
            return false;
        written += n;
    }
    return true;
}

}  // namespace

// Large files get memory of their own, backed in one go and in huge pages
// where the system has them: touching fresh pages one fault at a time costs
// more than reading the file into them.
constexpr std::size_t map_threshold = std::size_t{256} * 1024;
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

bool file_bytes::allocate(std::size_t capacity)
{
    if (capacity >= map_threshold) {
        void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return false;
        // Both are only advice: without them the pages come one by one.
        (void)::madvise(p, capacity, MADV_HUGEPAGE);
        (void)::madvise(p, capacity, MADV_POPULATE_WRITE);
        data_ = static_cast<char*>(p);
        mapped_ = true;
    } else {
        data_ = new (std::nothrow) char[capacity];
        if (data_ == nullptr) {
            errno = ENOMEM;
            return false;
        }
    }
    capacity_ = capacity;
    return true;
}

file_bytes::~file_bytes()
{
    if (mapped_)
        ::munmap(data_, capacity_);
    else
        delete[] data_;
}

bool read_file(const char* path, file_bytes& out, failure& why)
{
    why.file = path;
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // a FIFO must not hang us
    int fd = open_retry(path, flags);
    if (fd < 0 && errno == ENOENT) {
        std::string_view dir, base;
        split(path, dir, base);
        std::string found;
        const int e = find_folded(dir, base, found);
        if (e == 0) {
            why.file = found;
            fd = open_retry(found.c_str(), flags);
        } else {
            errno = e;
        }
    }
    if (fd < 0)
        return fail(why, "ouverture impossible", errno);

    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        discard(fd);
        return fail(why, "ouverture impossible", e);
    }
    if (!S_ISREG(st.st_mode)) {
        discard(fd);
        return fail(why, "ouverture impossible", S_ISDIR(st.st_mode) ? EISDIR : not_regular);
    }

    // One buffer of the size the file has, one byte more to see the end of
    // the file in the same read. A file that turns out to be of another size
    // than it claimed is not read half: it changed under us, or the system
    // misreported a read.
    const auto expected = static_cast<std::size_t>(st.st_size);
    if (!out.allocate(expected + 1)) {
        const int e = errno;
        discard(fd);
        return fail(why, "lecture impossible", e);
    }
    std::size_t got = 0;
    for (;;) {
        const ssize_t r = ::read(fd, out.data_ + got, expected + 1 - got);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            discard(fd);
            return fail(why, "lecture impossible", e);
        }
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
        if (got > expected)
            break;
    }
    if (got != expected) {
        discard(fd);
        return fail(why, "lecture impossible", EIO);
    }
    if (::close(fd) != 0 && errno != EINTR)
        return fail(why, "lecture impossible", errno);
    out.size_ = got;
    return true;
}

void read_clock()
{
    // One reading for date and time together: two would pair the old date
    // with the new time when midnight falls between them.
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    an = static_cast<std::int16_t>(t.tm_year + 1900);
    ms = static_cast<std::int16_t>(t.tm_mon + 1);
    jr = static_cast<std::int16_t>(t.tm_mday);
    hh = static_cast<std::int16_t>(t.tm_hour);
    mm = static_cast<std::int16_t>(t.tm_min);
    ss = static_cast<std::int16_t>(t.tm_sec);
}

namespace {

// Finds the file that writing to `name` in the current directory would
// change: its spelling on disk, then whatever its symbolic links name.
bool resolve_target(const char* name, std::string& target, failure& why)
{
    target = name;
    char link[PATH_MAX];
    ssize_t n = ::readlink(target.c_str(), link, sizeof link);
    if (n < 0 && errno == ENOENT) {
        // A listing that failed proves nothing: taken for "no such file", it
        // would put a second ZOK.DFT beside the one it could not see.
        std::string found;
        const int e = find_folded({}, name, found);
        if (e == 0) {
            target = found;
            n = ::readlink(target.c_str(), link, sizeof link);
        } else if (e != ENOENT) {
            return fail(why, "lecture du repertoire impossible", e);
        } else {
            errno = ENOENT;
        }
    }
    for (int hops = 0; n >= 0; ++hops) {
        if (hops == 40 || static_cast<std::size_t>(n) == sizeof link)
            return fail(why, "ouverture impossible", hops == 40 ? ELOOP : ENAMETOOLONG);
        const std::string_view text(link, static_cast<std::size_t>(n));
        if (text.front() == '/') {
            target.assign(text);
        } else {
            std::string_view dir, base;
            split(target, dir, base);
            target = std::string(dir) + std::string(text);
        }
        why.file = target;
        n = ::readlink(target.c_str(), link, sizeof link);
    }
    // EINVAL: an existing file that is no link. ENOENT: none yet, created.
    if (errno != EINVAL && errno != ENOENT)
        return fail(why, "ouverture impossible", errno);
    return true;
}

struct temp_file {
    std::string path;
    int fd = -1;
};

// Makes a new file beside `target`. The process id keeps launchers started
// together apart; the counter steps over what a killed run left behind.
bool make_temp(const std::string& target, mode_t mode, temp_file& tmp, failure& why)
{
    std::string_view dir, base;
    split(target, dir, base);
    const long pid = ::getpid();
    for (unsigned n = 0; n < 1000; ++n) {
        const std::string suffix = "." + std::to_string(pid) + "-" + std::to_string(n) + ".tmp";
        tmp.path.assign(dir).append(".").append(base).append(suffix);
        tmp.fd = open_retry(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (tmp.fd >= 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    const int e = errno;
    why.file = tmp.path;
    return fail(why, "creation du fichier temporaire impossible", e);
}

// Gives the new file what the replaced one had. An owner the system will
// not let us give away is left as it is: that is the normal lot of a file
// rewritten by another user.
bool carry_over(int fd, const struct stat& old, failure& why)
{
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM)
            return fail(why, "changement de proprietaire impossible", errno);
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0)
        return fail(why, "changement des permissions impossible", errno);
    return true;
}

bool fill(temp_file& tmp, std::initializer_list<std::string_view> text, failure& why)
{
    std::size_t written = 0;
    for (const std::string_view piece : text) {
        if (!write_text(tmp.fd, piece, written))
            return fail(why, "ecriture impossible", errno);
    }
    // A write the system claimed but did not make shows in the size.
    struct stat st;
    if (::fstat(tmp.fd, &st) != 0)
        return fail(why, "ecriture impossible", errno);
    if (static_cast<std::size_t>(st.st_size) != written)
        return fail(why, "ecriture impossible", EIO);
    if (::fsync(tmp.fd) != 0)
        return fail(why, "synchronisation impossible", errno);
    const int fd = tmp.fd;
    tmp.fd = -1;
    // After a successful fsync an interrupted close has lost nothing.
    if (::close(fd) != 0 && errno != EINTR)
        return fail(why, "fermeture impossible", errno);
    return true;
}

std::string directory_of(const std::string& path)
{
    std::string_view dir, base;
    split(path, dir, base);
    return dir.empty() ? std::string(".") : std::string(dir);
}

}  // namespace

bool replace_file(const char* name, std::initializer_list<std::string_view> text, failure& why,
                  failure& warning)
{
    why.file = name;
    std::string target;
    if (!resolve_target(name, target, why))
        return false;
    // Through a link, both names tell the user what was meant and what was hit.
    if (target != name)
        why.file = std::string(name) + " -> " + target;

    struct stat old;
    bool exists = true;
    if (::stat(target.c_str(), &old) != 0) {
        if (errno != ENOENT)
            return fail(why, "ouverture impossible", errno);
        exists = false;
    }
    if (exists) {
        if (!S_ISREG(old.st_mode))
            return fail(why, "remplacement impossible", not_regular);
        // rename would replace a file the system forbids us to write: ask as
        // opening it for writing would.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return fail(why, "ecriture impossible", errno);
    }

    temp_file tmp;
    if (!make_temp(target, exists ? 0600 : 0666, tmp, why))
        return false;
    const auto abandon = [&](int fd_to_close) {
        if (fd_to_close >= 0)
            discard(fd_to_close);
        ::unlink(tmp.path.c_str());
        return false;
    };
    if (exists && !carry_over(tmp.fd, old, why))
        return abandon(tmp.fd);
    if (!fill(tmp, text, why))
        return abandon(tmp.fd);

    const std::string dir = directory_of(target);
    const int dfd = open_retry(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        fail(why, "ouverture du repertoire impossible", errno);
        return abandon(-1);
    }

    // Exchanging rather than renaming keeps the old file under the temporary
    // name until the directory is on disk, so a failed flush can be undone.
    bool exchanged = false;
    if (exists) {
        if (::renameat2(AT_FDCWD, tmp.path.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
            exchanged = true;
        else if (errno != EINVAL && errno != ENOSYS && errno != ENOENT) {
            fail(why, "renommage impossible", errno);
            return abandon(dfd);
        }
    }
    if (!exchanged && ::rename(tmp.path.c_str(), target.c_str()) != 0) {
        fail(why, "renommage impossible", errno);
        return abandon(dfd);
    }

    const bool flushed = ::fsync(dfd) == 0;
    const int flush_error = errno;
    const bool closed = ::close(dfd) == 0 || errno == EINTR;
    if (!flushed || !closed) {
        const int e = flushed ? errno : flush_error;
        // Undone where it can be: the old file back in its place, or the new
        // one removed when there was none. Where it cannot, the new file is
        // complete and stays, and the failed flush is said as a warning: a
        // refusal must leave the old file.
        bool undone = false;
        if (exchanged) {
            if (::renameat2(AT_FDCWD, tmp.path.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
                undone = true;
                if (!remove_retry(tmp.path.c_str())) {
                    warning.file = tmp.path;
                    warning.step = "suppression du fichier temporaire impossible";
                    warning.code = errno;
                }
            }
        } else if (!exists) {
            undone = remove_retry(target.c_str());
        }
        if (undone) {
            fail(why, "synchronisation du repertoire impossible", e);
            return false;
        }
        warning.file = exchanged ? tmp.path : target;
        warning.step = exchanged ? "synchronisation du repertoire impossible, ancien fichier conserve sous ce nom"
                                 : "synchronisation du repertoire impossible";
        warning.code = e;
        return true;
    }
    if (exchanged && !remove_retry(tmp.path.c_str())) {
        warning.file = tmp.path;
        warning.step = "suppression de l'ancienne copie impossible";
        warning.code = errno;
    }
    return true;
}

void put_text(int stream, std::string_view text)
{
    std::size_t written = 0;
    // Nothing is left to do when a standard stream cannot be written.
    (void)write_text(stream, text, written);
}

void exec_program(const char* name)
{
    std::string path = std::string("./") + name;
    char* argv[] = {const_cast<char*>(name), nullptr};
    ::execve(path.c_str(), argv, environ);
    if (errno != ENOENT)
        return;
    std::string found;
    if (find_folded({}, name, found) != 0)
        return;
    argv[0] = found.data();
    path = "./" + found;
    ::execve(path.c_str(), argv, environ);
}

}  // namespace zok::platform
