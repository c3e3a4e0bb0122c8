// The launcher in hostile surroundings: files that are not files, links
// that lead nowhere, huge or strange content, leftovers of killed runs,
// many launchers at once. Each must end in a clear refusal or a correct run.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.hpp"
#include "text_mode.hpp"

namespace {

using e2e::entries;
using e2e::slurp;

using e2e::after_line1;
const std::string& no_dft = e2e::no_dft_message;
const std::string& sample = e2e::six_lines;

using e2e::renewed;

// A socket at `path`, which stays once its descriptor is closed.
void make_socket(const std::string& path)
{
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof where.sun_path) << path;
    path.copy(where.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where);
    ::close(fd);
    ASSERT_EQ(bound, 0) << path;
}

// Neither a FIFO, a socket nor a device may hang the launcher or be taken
// for a DFT file, and nothing but a regular file is ever replaced. Beside
// each lies a readable autre.dft, which only the rows that name it read: it
// must come out as it went in.
TEST(Hostile, WhatIsNotAReadableOrReplaceableFileIsRefused)
{
    struct row {
        const char* name;
        void (*prepare)(const e2e::scratch&);
        std::vector<std::string> args;
        bool unprivileged;
        const std::string& out;
        std::string err;  // the whole of standard error
    };
    const std::string none;
    const row rows[] = {
        {"ZOK.DFT a FIFO", [](const e2e::scratch& s) { ASSERT_EQ(::mkfifo(s.at("ZOK.DFT").c_str(), 0644), 0); }, {},
         false, no_dft, "zok_dep: ZOK.DFT : ouverture impossible : pas un fichier ordinaire\n"},
        {"argument a FIFO", [](const e2e::scratch& s) { ASSERT_EQ(::mkfifo(s.at("tube").c_str(), 0644), 0); },
         {"tube"}, false, no_dft, "zok_dep: tube : ouverture impossible : pas un fichier ordinaire\n"},
        {"argument a device", [](const e2e::scratch&) {}, {"/dev/zero"}, false, no_dft,
         "zok_dep: /dev/zero : ouverture impossible : pas un fichier ordinaire\n"},
        // A socket cannot even be opened: the system's reason is no device.
        {"argument a socket", [](const e2e::scratch& s) { make_socket(s.at("prise")); }, {"prise"}, false, no_dft,
         "zok_dep: prise : ouverture impossible : pas un fichier ordinaire\n"},
        {"ZOK.DFT a socket", [](const e2e::scratch& s) { make_socket(s.at("ZOK.DFT")); }, {}, false, no_dft,
         "zok_dep: ZOK.DFT : ouverture impossible : pas un fichier ordinaire\n"},
        {"ZOK.DFT a link to a device",
         [](const e2e::scratch& s) { ASSERT_EQ(::symlink("/dev/zero", s.at("ZOK.DFT").c_str()), 0); }, {}, false,
         no_dft, "zok_dep: ZOK.DFT : ouverture impossible : pas un fichier ordinaire\n"},
        {"dangling link",
         [](const e2e::scratch& s) { ASSERT_EQ(::symlink("nulle-part.dft", s.at("ZOK.DFT").c_str()), 0); }, {}, false,
         no_dft, "zok_dep: ZOK.DFT : ouverture impossible : fichier ou repertoire introuvable\n"},
        // The exact spelling is the file meant, even when it leads nowhere:
        // not zok.dft read, and the link's target made.
        {"dangling link beside another spelling",
         [](const e2e::scratch& s) {
             ASSERT_EQ(::symlink("nulle-part.dft", s.at("ZOK.DFT").c_str()), 0);
             e2e::put(s.at("zok.dft"), sample);
         },
         {}, false, no_dft, "zok_dep: ZOK.DFT : ouverture impossible : fichier ou repertoire introuvable\n"},
        {"link loop", [](const e2e::scratch& s) { ASSERT_EQ(::symlink("ZOK.DFT", s.at("ZOK.DFT").c_str()), 0); }, {},
         false, no_dft, "zok_dep: ZOK.DFT : ouverture impossible : trop de niveaux de liens symboliques\n"},
        {"unreadable file",
         [](const e2e::scratch& s) {
             e2e::put(s.at("ZOK.DFT"), sample, 0);
             e2e::give_away(s.at("ZOK.DFT"));
         },
         {}, true, no_dft, "zok_dep: ZOK.DFT : ouverture impossible : acces refuse\n"},
        // What cannot be listed cannot hold another spelling either: the
        // reason is the missing name, not the refused listing.
        {"missing in a directory that cannot be listed",
         [](const e2e::scratch& s) { ASSERT_EQ(::chmod(s.work().c_str(), 0711), 0); }, {}, true, no_dft,
         "zok_dep: ZOK.DFT : ouverture impossible : fichier ou repertoire introuvable\n"},
        {"name too long", [](const e2e::scratch&) {}, {std::string(300, 'n')}, false, no_dft,
         "zok_dep: " + std::string(300, 'n') + " : ouverture impossible : nom trop long\n"},
        {"through a file taken for a directory", [](const e2e::scratch& s) { e2e::put(s.at("fichier"), sample); },
         {"fichier/ZOK.DFT"}, false, no_dft, "zok_dep: fichier/ZOK.DFT : ouverture impossible : pas un repertoire\n"},

        // Read from the argument, refused at the replacement.
        // A device of its own where the harness may make one: a launcher
        // that wrongly replaced it must not take the system's /dev/null.
        {"ZOK.DFT a link to a device, written",
         [](const e2e::scratch& s) {
             const std::string device = ::mknod(s.at("nul").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0
                                            ? "nul"
                                            : "/dev/null";
             ASSERT_EQ(::symlink(device.c_str(), s.at("ZOK.DFT").c_str()), 0);
         },
         {"autre.dft"}, false, none, "zok_dep: ZOK.DFT -> <link> : remplacement impossible : pas un fichier ordinaire\n"},
        {"ZOK.DFT a FIFO, written", [](const e2e::scratch& s) { ASSERT_EQ(::mkfifo(s.at("ZOK.DFT").c_str(), 0644), 0); },
         {"autre.dft"}, false, none, "zok_dep: ZOK.DFT : remplacement impossible : pas un fichier ordinaire\n"},
        {"ZOK.DFT a link loop, written",
         [](const e2e::scratch& s) { ASSERT_EQ(::symlink("ZOK.DFT", s.at("ZOK.DFT").c_str()), 0); }, {"autre.dft"},
         false, none, "zok_dep: ZOK.DFT -> ZOK.DFT : ouverture impossible : trop de niveaux de liens symboliques\n"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        e2e::scratch s;
        s.add_main_program();
        e2e::put(s.at("autre.dft"), sample);
        c.prepare(s);
        // "<link>" stands for what ZOK.DFT links to.
        std::string err = c.err;
        if (const std::size_t at = err.find("<link>"); at != std::string::npos) {
            char link[64];
            const ssize_t n = ::readlink(s.at("ZOK.DFT").c_str(), link, sizeof link);
            err.replace(at, 6, std::string(link, n > 0 ? static_cast<std::size_t>(n) : 0));
        }
        const std::vector<std::string> listed = entries(s.work());
        e2e::options o;
        o.args = c.args;
        o.unprivileged = c.unprivileged;
        const e2e::outcome r = e2e::run(s, o);
        ASSERT_EQ(::chmod(s.work().c_str(), 0755), 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, err);
        EXPECT_FALSE(r.main_ran);
        EXPECT_EQ(entries(s.work()), listed);
        EXPECT_EQ(slurp(s.at("autre.dft")), sample);
    }
}

TEST(Hostile, DanglingLinkWithAnArgumentCreatesTheFileItNames)
{
    e2e::scratch s;
    s.add_main_program();
    e2e::put(s.at("autre.dft"), sample);
    ASSERT_EQ(::symlink("vrai.dft", s.at("ZOK.DFT").c_str()), 0);
    e2e::options o;
    o.args = {"autre.dft"};
    EXPECT_EQ(e2e::run(s, o).status, 0);
    EXPECT_TRUE(renewed(slurp(s.at("vrai.dft")), sample));
    char link[64];
    const ssize_t n = ::readlink(s.at("ZOK.DFT").c_str(), link, sizeof link);
    EXPECT_EQ(std::string(link, n > 0 ? static_cast<std::size_t>(n) : 0), "vrai.dft");
}

// A rewrite by rename gives ZOK.DFT a new file: another name of the old one
// keeps the old content, as after any editor's safe save.
TEST(Hostile, HardLinkedFileIsRewrittenUnderItsOwnNameOnly)
{
    e2e::scratch s;
    s.add_main_program();
    e2e::put(s.at("ZOK.DFT"), sample);
    ASSERT_EQ(::link(s.at("ZOK.DFT").c_str(), s.at("copie.dft").c_str()), 0);
    EXPECT_EQ(e2e::run(s).status, 0);
    EXPECT_TRUE(renewed(slurp(s.at("ZOK.DFT")), sample));
    EXPECT_EQ(slurp(s.at("copie.dft")), sample);
    EXPECT_EQ(entries(s.work()), (std::vector<std::string>{"ZOK.DFT", "copie.dft", "zok.EXE"}));
}

TEST(Hostile, StrangeContentPassesThrough)
{
    // Just more than the launcher writes in one go.
    std::string large = sample;
    const std::string line = "MESURE 0042 STATION 17 TEMPERATURE 12.5 PRESSION 1013.2 HUMIDITE 81 VENT 5\r\n";
    while (large.size() <= zok::text_buffer_size)
        large += line;
    struct row { const char* name; std::string content; };
    const row rows[] = {
        {"more than one buffer", large},
        {"NUL bytes", std::string("STATION\0MERIDIEN  19961014.081503\r\nC:\\\0ZOK\r\n3\r\n4\r\n5\r\nPAYS\0 FR X 4\r\n7\0\r\n", 67)},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        e2e::scratch s;
        s.add_main_program();
        e2e::put(s.at("ZOK.DFT"), c.content);
        const e2e::outcome r = e2e::run(s);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string now = slurp(s.at("ZOK.DFT"));
        EXPECT_EQ(now.size(), c.content.size());
        EXPECT_TRUE(after_line1(now) == after_line1(c.content));
        EXPECT_EQ(entries(s.work()), (std::vector<std::string>{"ZOK.DFT", "zok.EXE"}));
    }
}

TEST(Hostile, RemovedCurrentDirectoryIsRefused)
{
    e2e::scratch s;
    e2e::options o;
    // The launcher starts in the directory, which is gone before it runs.
    o.before_start = [&](pid_t) { ASSERT_EQ(::rmdir(s.work().c_str()), 0); };
    const e2e::outcome r = e2e::run(s, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, no_dft);
    EXPECT_EQ(r.err, "zok_dep: ZOK.DFT : ouverture impossible : fichier ou repertoire introuvable\n");
    ASSERT_EQ(::mkdir(s.work().c_str(), 0755), 0);
}

// What a killed run left under the very name this run would pick is
// stepped over and left alone: it may be another launcher's.
TEST(Hostile, StaleTemporaryFilesDoNotCollide)
{
    e2e::scratch s;
    s.add_main_program();
    e2e::put(s.at("ZOK.DFT"), sample);
    std::vector<std::string> stale;
    e2e::options o;
    o.before_start = [&](pid_t pid) {
        for (int n = 0; n < 2; ++n) {
            stale.push_back(".zok" + std::to_string(pid) + "-" + std::to_string(n) + ".tmp");
            e2e::put(s.at(stale.back()), "reste d'un lancement interrompu\r\n");
        }
    };
    const e2e::outcome r = e2e::run(s, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(renewed(slurp(s.at("ZOK.DFT")), sample));
    std::vector<std::string> expected = {"ZOK.DFT", "zok.EXE"};
    expected.insert(expected.end(), stale.begin(), stale.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(s.work()), expected);
    for (const std::string& f : stale)
        EXPECT_EQ(slurp(s.at(f)), "reste d'un lancement interrompu\r\n");
}

// The temporary file's name fits wherever the target's does.
TEST(Hostile, TargetWithTheLongestNameIsReplaced)
{
    e2e::scratch s;
    s.add_main_program();
    e2e::put(s.at("autre.dft"), sample);
    const std::string longest(255, 'L');
    e2e::put(s.at(longest), "ancien\r\n");
    ASSERT_EQ(::symlink(longest.c_str(), s.at("ZOK.DFT").c_str()), 0);
    e2e::options o;
    o.args = {"autre.dft"};
    const e2e::outcome r = e2e::run(s, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(renewed(slurp(s.at(longest)), sample));
    EXPECT_EQ(entries(s.work()), (std::vector<std::string>{longest, "ZOK.DFT", "autre.dft", "zok.EXE"}));
}

// Past the file-size limit the system would kill the launcher in the middle
// of writing; it must refuse as it does on a full disk. The limit falls
// inside the last write (past the first buffer, on no power of two), which
// the system then cuts short: only the next try tells why.
TEST(Hostile, FileSizeLimitIsARefusal)
{
    e2e::scratch s;
    s.add_main_program();
    std::string big = sample;
    while (big.size() < zok::text_buffer_size + 20000)
        big += "MESURE 0042 STATION 17 TEMPERATURE 12.5\r\n";
    e2e::put(s.at("ZOK.DFT"), big);
    e2e::options o;
    o.file_size_limit = static_cast<long>(zok::text_buffer_size + 10000);
    const e2e::outcome r = e2e::run(s, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zok_dep: ZOK.DFT : ecriture impossible : fichier trop gros\n");
    EXPECT_FALSE(r.main_ran);
    EXPECT_EQ(slurp(s.at("ZOK.DFT")), big);
    EXPECT_EQ(entries(s.work()), (std::vector<std::string>{"ZOK.DFT", "zok.EXE"}));
}

// A message that cannot be written changes nothing the launcher does: a
// closed pipe, or a log appended to that is already past the file-size
// limit (the file written meanwhile is not).
TEST(Hostile, BrokenStandardStreamsChangeNothing)
{
    struct row {
        const char* name;
        bool dft_present, broken_out, broken_err;
        const char* inject;  // a failed directory flush gives a warning
        int status;
        long size_limit = -1;  // no strace with it: its log would be past the limit too
        const char* arg = nullptr;
    };
    const row rows[] = {
        {"no DFT file, output broken", false, true, false, "", 1},
        {"no DFT file, both broken", false, true, true, "", 1},
        {"a warning to a broken error stream", true, false, true, "fsync:error=EIO:when=2", 42},
        {"a launch with both broken", true, true, true, "", 42},
        {"no DFT file, a log past the size limit", false, false, false, "", 1, 1000},
        {"a file named and missing, to a log past the size limit", false, false, false, "", 1, 1000, "absent.dft"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        if (*c.inject != '\0' && !e2e::strace_usable())
            continue;
        e2e::scratch s;
        s.add_main_program();
        if (c.dft_present)
            e2e::put(s.at("ZOK.DFT"), sample);
        e2e::options o;
        o.broken_out = c.broken_out;
        o.broken_err = c.broken_err;
        o.inject = c.inject;
        o.main_status = 42;
        if (c.arg != nullptr)
            o.args = {c.arg};
        if (c.size_limit >= 0) {
            o.file_size_limit = c.size_limit;
            o.logged_before = std::string(2 * static_cast<std::size_t>(c.size_limit), 'L');
        }
        const e2e::outcome r = e2e::run(s, o);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.main_ran, c.dft_present);
        if (c.size_limit >= 0)
            EXPECT_EQ(r.err, o.logged_before);  // the message is lost, and only it
        if (c.dft_present) {
            EXPECT_TRUE(renewed(slurp(s.at("ZOK.DFT")), sample));
        }
    }
}

// The signals the launcher ignores for itself, and those it guards the
// temporary file against, go back as they were before the main program
// starts, and it leaves none blocked that the caller did not.
TEST(Hostile, MainProgramGetsTheSignalSettingsTheLauncherGot)
{
    const std::vector<int> watched = {SIGPIPE, SIGXFSZ, SIGUSR1, SIGHUP, SIGQUIT, SIGRTMIN};
    const auto bits = [&](const std::string& mask) {
        std::vector<int> on;
        const unsigned long long m = std::strtoull(mask.c_str(), nullptr, 16);
        for (const int sig : watched)
            if ((m >> (sig - 1)) & 1)
                on.push_back(sig);
        return on;
    };
    struct row {
        const char* name;
        std::vector<int> ignored, blocked;
        const char* inject;  // a failed directory flush: a warning goes out
    };
    const row rows[] = {
        {"defaults", {}, {}, ""},
        {"defaults, after a warning", {}, {}, "fsync:error=EIO:when=2"},
        {"ignored and blocked", {SIGPIPE, SIGXFSZ}, {SIGUSR1}, "fsync:error=EIO:when=2"},
        {"blocked", {}, {SIGPIPE, SIGXFSZ, SIGUSR1}, ""},
        {"guarded ones ignored and blocked", {SIGHUP, SIGQUIT}, {SIGUSR1, SIGRTMIN}, "fsync:error=EIO:when=2"},
        // Signals held for a temporary file that was never made.
        {"defaults, a temporary name taken", {}, {}, "openat:error=EEXIST:when=4"},
        {"defaults, no temporary file allowed", {}, {}, "openat:error=EACCES:when=4"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        if (*c.inject != '\0' && !e2e::strace_usable())
            continue;
        e2e::scratch s;
        s.add_main_program();
        e2e::put(s.at("ZOK.DFT"), sample);
        e2e::options o;
        o.ignored_signals = c.ignored;
        o.blocked_signals = c.blocked;
        o.inject = c.inject;
        const e2e::outcome r = e2e::run(s, o);
        ASSERT_TRUE(r.main_ran) << r.err;
        EXPECT_EQ(bits(r.record.at("sigign")), c.ignored);
        EXPECT_EQ(bits(r.record.at("sigblk")), c.blocked);
    }
}

// Some file systems report a size that is not the content (/proc reports
// none): the file is read to its end.
TEST(Hostile, FileWhoseSizeIsNotItsContentIsReadToItsEnd)
{
    e2e::scratch s;
    s.add_main_program();
    e2e::options o;
    o.args = {"/proc/self/status"};
    const e2e::outcome r = e2e::run(s, o);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string made = slurp(s.at("ZOK.DFT"));
    EXPECT_NE(e2e::stamp_of(made), "") << made;
    EXPECT_EQ(e2e::after_line1(made).rfind("Umask:", 0), 0u) << made;
    EXPECT_NE(made.find("\r\nPid:"), std::string::npos) << made;
}

#ifdef READDIR_SHIM
// POSIX lets readdir change errno when it succeeds: only errno cleared
// before each call tells the end of a listing from a failure.
TEST(Hostile, ListingThroughAReaddirThatChangesErrno)
{
    e2e::scratch s;
    s.add_main_program("Zok.Exe");
    e2e::put(s.at("zok.dft"), sample);
    e2e::options o;
    o.env = {"LD_PRELOAD=" READDIR_SHIM};
    const e2e::outcome r = e2e::run(s, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.main_ran);
    EXPECT_TRUE(renewed(slurp(s.at("zok.dft")), sample));
}
#endif

// In place, a write that the limit on file sizes would stop half-way is
// never begun: the old line 1 stays whole, and the refusal says so. Only the
// first sector is written: a limit of exactly that much, however large the
// file, lets it through.
TEST(Hostile, WriteInPlaceUpToTheSizeLimit)
{
    std::string big = sample;
    while (big.size() < 5000)
        big += "MESURE 0042 STATION 17 TEMPERATURE 12.5\r\n";
    struct limit_case {
        const char* what;
        const std::string& old;
        long limit;
        bool rewritten;
    };
    const limit_case cases[] = {
        // Below the file's size, above the message's, which goes to a file too.
        {"a limit within the first sector", sample, 100, false},
        {"a limit of exactly the first sector", big, 512, true},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::scratch s;
        s.add_main_program();
        e2e::put(s.at("ZOK.DFT"), c.old, 0666);
        e2e::options o;
        o.unprivileged = true;  // may write the file, not its directory
        o.file_size_limit = c.limit;
        const e2e::outcome r = e2e::run(s, o);
        if (c.rewritten) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.main_ran);
            EXPECT_TRUE(renewed(slurp(s.at("ZOK.DFT")), c.old));
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.main_ran);
        EXPECT_EQ(r.err, "zok_dep: ZOK.DFT : ecriture impossible : fichier trop gros\n");
        EXPECT_EQ(slurp(s.at("ZOK.DFT")), c.old);
    }
}

// A folder the user may search but not read: one's own of mode 0333, where
// files may be made, renamed and removed but not listed, and root's of mode
// 0711 holding a ZOK.DFT the user may write. Neither can be opened for the
// turn nor flushed: the run goes on as where the system gives no lock, by a
// rename in the first, in place in the second.
TEST(Hostile, FolderTheUserMayNotReadIsRewritten)
{
    struct folder_case {
        const char* what;
        mode_t folder;
        bool users_own;
    };
    const folder_case cases[] = {
        {"the user's own folder of mode 0333", 0333, true},
        {"root's folder of mode 0711, ZOK.DFT writable by the user", 0711, false},
    };
    for (const folder_case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.users_own && ::geteuid() != 0)
            GTEST_SKIP() << "a folder of root's needs the tests to run as root";
        e2e::scratch s;
        s.add_main_program();
        e2e::put(s.at("ZOK.DFT"), sample, c.users_own ? 0644 : 0666);
        if (c.users_own) {
            e2e::give_away(s.work());
            e2e::give_away(s.at("ZOK.DFT"));
        }
        struct stat was {};
        ASSERT_EQ(::stat(s.at("ZOK.DFT").c_str(), &was), 0);
        ASSERT_EQ(::chmod(s.work().c_str(), c.folder), 0);
        e2e::options o;
        o.unprivileged = true;
        const e2e::outcome r = e2e::run(s, o);
        ASSERT_EQ(::chmod(s.work().c_str(), 0755), 0);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.main_ran);
        EXPECT_TRUE(renewed(slurp(s.at("ZOK.DFT")), sample));
        struct stat now {};
        ASSERT_EQ(::stat(s.at("ZOK.DFT").c_str(), &now), 0);
        // Renamed over in the user's folder; in root's, written in place.
        EXPECT_EQ(now.st_ino == was.st_ino, !c.users_own);
        EXPECT_EQ(entries(s.work()), (std::vector<std::string>{"ZOK.DFT", "zok.EXE"}));
    }
}

// What some file systems lack (NFS, some FUSE ones) is no refusal: without
// extended attributes, whose listing answers ENOTSUP, there is nothing to
// carry over; without locks, which flock answers ENOLCK or EOPNOTSUPP, the
// launcher goes on without its turn, and the check before the move keeps
// another program's save.
TEST(Hostile, FileSystemsWithoutAttributesOrLocksAreRewritten)
{
    if (!e2e::strace_usable())
        GTEST_SKIP() << "strace cannot trace here";
    // This strace knows ENOTSUP by its number only.
    const std::string injects[] = {"llistxattr:error=" + std::to_string(ENOTSUP) + ":when=1",
                                   "flock:error=ENOLCK:when=1", "flock:error=EOPNOTSUPP:when=1"};
    for (const std::string& inject : injects) {
        SCOPED_TRACE(inject);
        e2e::scratch s;
        s.add_main_program();
        e2e::put(s.at("ZOK.DFT"), sample);
        e2e::options o;
        o.inject = inject;
        const e2e::outcome r = e2e::run(s, o);
        EXPECT_NE(r.trace.find("(INJECTED)"), std::string::npos) << "the fault was not reached";
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.main_ran);
        EXPECT_TRUE(renewed(slurp(s.at("ZOK.DFT")), sample));
        EXPECT_EQ(entries(s.work()), (std::vector<std::string>{"ZOK.DFT", "zok.EXE"}));
    }
}

// A slow holder is waited for while it makes progress: two launchers on a
// 8 MB file, each write of theirs slowed to a tenth of a second, as a
// medium of about 1 MB/s would: each turn takes some seven seconds, during
// which ZOK.DFT does not change, but the holder's temporary file grows.
// Both start the main program.
TEST(Hostile, SlowHolderIsWaitedForWhileItWrites)
{
    if (!e2e::strace_usable())
        GTEST_SKIP() << "strace cannot trace here";
    std::string text = sample;
    while (text.size() < 8 * 1024 * 1024)
        text += "LIGNE APRES LES SIX PREMIERES, COPIEE TELLE QUELLE\r\n";
    e2e::scratch s;
    s.add_main_program();
    e2e::put(s.at("ZOK.DFT"), text);
    e2e::options o;
    o.main_status = 42;
    o.inject = "write:delay_enter=100000:when=1+";
    const std::vector<int> statuses = e2e::run_together(s, o, 2);
    EXPECT_EQ(statuses, (std::vector<int>{42, 42})) << slurp(s.root() + "/stderr");
    EXPECT_EQ(slurp(s.root() + "/stderr"), "");
    const std::string now = slurp(s.at("ZOK.DFT"));
    EXPECT_TRUE(renewed(now, text));
    EXPECT_EQ(entries(s.work()), (std::vector<std::string>{"ZOK.DFT", "zok.EXE"}));
}

// Launchers started together take turns: none takes another's rewrite for
// another program's save, whatever the file's size and whether the file is
// renamed over or, where its directory is closed to the user, written in
// place. Every one starts the main program, round after round, and the file
// ends whole.
TEST(Hostile, LaunchersStartedTogetherAllGoOn)
{
    struct together_case {
        const char* what;
        std::size_t rest;  // bytes after the sample's lines
        int launchers;
        bool in_place;
    };
    const together_case cases[] = {
        {"200 on the six-line file", 0, 200, false},
        {"150 on a 2 MB file", 2 * 1024 * 1024, 150, false},
        {"30 in place on the six-line file", 0, 30, true},
        {"30 in place on a 200 KB file", 200 * 1024, 30, true},
    };
    constexpr int rounds = 3;
    for (const together_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = sample;
        while (text.size() < sample.size() + c.rest)
            text += "LIGNE APRES LES SIX PREMIERES, COPIEE TELLE QUELLE\r\n";
        e2e::scratch s;
        s.add_main_program();
        e2e::put(s.at("ZOK.DFT"), text, 0666);
        e2e::options o;
        o.main_status = 42;
        // A user who may write the file but not its directory.
        o.unprivileged = c.in_place;
        for (int round = 1; round <= rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const std::vector<int> statuses = e2e::run_together(s, o, c.launchers);
            EXPECT_EQ(statuses, std::vector<int>(static_cast<std::size_t>(c.launchers), 42));
            const std::string now = slurp(s.at("ZOK.DFT"));
            EXPECT_TRUE(renewed(now, text));
            EXPECT_EQ(now.size(), text.size());
            EXPECT_EQ(entries(s.work()), (std::vector<std::string>{"ZOK.DFT", "zok.EXE"}));
            EXPECT_EQ(slurp(s.root() + "/stderr"), "");
        }
    }
}

}  // namespace
