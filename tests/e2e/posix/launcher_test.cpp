// The built launcher, run for real in a scratch directory beside a stand-in
// main program: the cases every platform shares, then what only POSIX can
// set up.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "checker.hpp"
#include "e2e_support.hpp"
#include "launch_cases.hpp"

namespace {

using e2e::after_line1;
using launch_cases::str;
using e2e::entries;
using e2e::slurp;

const std::string sample(launch_cases::sample.data, launch_cases::sample.size);

std::string with_offset(const std::string& offset)
{
    return "POSTE DE TEST      19961014.081503\r\n2\r\n3\r\n4\r\n5\r\nPAYS XX FUSEAU " + offset + "\r\n";
}

// A row laid out in a scratch directory of its own, run as the table says.
class posix_harness : public launch_cases::harness {
public:
    void set_up(const launch_cases::launch_case& c, bool joined) override;
    launch_cases::observed run(const launch_cases::launch_case& c, bool joined) override;

    std::optional<std::string> bytes(const std::string& name) override
    {
        const std::string path = s_->at(name);
        return e2e::exists(path) ? std::optional<std::string>(slurp(path)) : std::nullopt;
    }

    std::string identity(const std::string& name) override
    {
        struct stat st;
        if (::lstat(s_->at(name).c_str(), &st) != 0)
            return "(none)";
        return "inode " + std::to_string(st.st_ino) + " modified " + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec) + " mode " + std::to_string(st.st_mode);
    }

    std::vector<std::string> names() override { return entries(s_->work()); }

private:
    std::unique_ptr<e2e::scratch> s_;
    bool unprivileged_ = false;
};

void posix_harness::set_up(const launch_cases::launch_case& c, bool)
{
    s_ = std::make_unique<e2e::scratch>();
    const e2e::scratch& s = *s_;
    bool read_only = false, read_only_folder = false;
    for (const launch_cases::entry& e : c.files) {
        if (e.name == nullptr)
            break;
        read_only = read_only || (e.attributes & launch_cases::read_only) != 0;
        const std::string name = e.name;
        if (name == ".") {
            read_only_folder = (e.attributes & launch_cases::read_only) != 0;
            continue;
        }
        for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            ::mkdir(s.at(name.substr(0, slash)).c_str(), 0755);
        if (e.is_folder) {
            EXPECT_EQ(::mkdir(s.at(name).c_str(), 0755), 0) << name;
            continue;
        }
        const mode_t mode = (e.attributes & launch_cases::read_only) != 0    ? 0444
                            : (e.attributes & launch_cases::executable) != 0 ? 0755
                                                                            : 0644;
        e2e::put(s.at(name), str(e.content), mode);
    }
    if (c.main != nullptr)
        s.add_main_program(c.main);
    // Permission bits do not stop root: the files become an ordinary user's,
    // who runs the launcher.
    unprivileged_ = read_only && ::geteuid() == 0;
    if (unprivileged_) {
        e2e::give_away(s.work());
        for (const std::string& e : entries(s.work())) {
            e2e::give_away(s.at(e));
            for (const std::string& inner : entries(s.at(e)))
                e2e::give_away(s.at(e + "/" + inner));
        }
    }
    if (read_only_folder) {
        EXPECT_EQ(::chmod(s.work().c_str(), 0555), 0);
    }
}

launch_cases::observed posix_harness::run(const launch_cases::launch_case& c, bool joined)
{
    e2e::options o;
    o.unprivileged = unprivileged_;
    for (const char* a : c.args) {
        if (a == nullptr)
            break;
        o.args.emplace_back(a);
    }
    o.main_status = c.main_status;
    o.joined = joined;
    const e2e::outcome r = e2e::run(*s_, o);
    // What the run left is read as the harness's own user.
    ::chmod(s_->work().c_str(), 0755);
    return {std::to_string(r.status), r.out, r.err, static_cast<unsigned long>(r.pid), r.main_ran, r.record};
}

ZOK_SHARED_ROWS(posix_harness, launch_cases::posix);

class Launcher : public ::testing::Test {
protected:
    e2e::scratch s;
};

// The main program gets the launcher's process, only its name as argument,
// the launcher's environment and no descriptor of the launcher's own.
TEST_F(Launcher, MainProgramTakesOverTheProcess)
{
    e2e::put(s.at("ZOK.DFT"), sample);
    s.add_main_program();
    e2e::options o;
    o.env = {"ZOK_PROBE=passe"};
    o.main_status = 42;
    const e2e::outcome r = e2e::run(s, o);

    EXPECT_EQ(r.status, 42);
    ASSERT_TRUE(r.main_ran);
    EXPECT_EQ(r.record.at("pid"), std::to_string(r.pid));
    EXPECT_EQ(r.record.at("argc"), "1");
    EXPECT_EQ(r.record.at("arg0"), "zok.EXE");
    EXPECT_EQ(r.record.at("probe"), "passe");
    EXPECT_EQ(r.record.at("fds"), "0,1,2");
}

// The stamp is universal time: it must lie between the clock read just
// before and just after the run, whatever the local zone, as long as line 6
// gives the zone's offset.
TEST_F(Launcher, StampIsTheUniversalTimeOfTheRun)
{
    struct zone { const char* tz; const char* offset; };
    for (const zone z : {zone{"UTC0", "0"}, zone{"XYZ-5", "5"}, zone{"XYZ+8", "-8"}, zone{"XYZ-14", "14"},
                         zone{"XYZ+11", "-11"}}) {
        SCOPED_TRACE(z.tz);
        e2e::put(s.at("ZOK.DFT"), with_offset(z.offset));
        e2e::options o;
        o.tz = z.tz;
        // The clock the launcher reads: time() may trail it by a tick.
        const auto now = [] {
            timespec ts{};
            ::clock_gettime(CLOCK_REALTIME, &ts);
            return ts.tv_sec;
        };
        const std::time_t before = now();
        const e2e::outcome r = e2e::run(s, o);
        const std::time_t after = now();
        EXPECT_EQ(r.status, 255);

        const std::string stamp = e2e::stamp_of(slurp(s.at("ZOK.DFT")));
        ASSERT_EQ(stamp.size(), 15u);
        std::tm t{};
        t.tm_year = std::stoi(stamp.substr(0, 4)) - 1900;
        t.tm_mon = std::stoi(stamp.substr(4, 2)) - 1;
        t.tm_mday = std::stoi(stamp.substr(6, 2));
        t.tm_hour = std::stoi(stamp.substr(9, 2));
        t.tm_min = std::stoi(stamp.substr(11, 2));
        t.tm_sec = std::stoi(stamp.substr(13, 2));
        const std::time_t stamped = timegm(&t);
        EXPECT_LE(before, stamped);
        EXPECT_LE(stamped, after);
    }
}

// A new file gets the mode any file a program creates there gets: 0666
// less the umask, and under no umask 0666 itself, not a mode of the
// launcher's own nor the mode of the file it was read from.
TEST_F(Launcher, NewFileGetsTheModeTheUmaskLeaves)
{
    struct row {
        const char* name;
        mode_t umask, argument_mode, want;
    };
    const row rows[] = {
        {"umask 027", 027, 0640, 0640},
        {"no umask", 0, 0600, 0666},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        e2e::scratch t;
        e2e::put(t.at("autre.dft"), with_offset("0"), c.argument_mode);
        t.add_main_program();
        e2e::options o;
        o.args = {"autre.dft"};
        o.umask = c.umask;
        EXPECT_EQ(e2e::run(t, o).status, 0);
        const std::string made = slurp(t.at("ZOK.DFT"));
        EXPECT_NE(e2e::stamp_of(made), "");
        EXPECT_EQ(after_line1(made), after_line1(with_offset("0")));
        EXPECT_EQ(e2e::mode_of(t.at("ZOK.DFT")), c.want);
    }
}

// What only POSIX has: a search path, and permission to run a file.
TEST_F(Launcher, MainProgramThatCannotStartEndsSilentlyWith255)
{
    struct row { const char* name; void (*prepare)(const e2e::scratch&); };
    for (const row& c : {
             row{"missing here, present on PATH",
                 [](const e2e::scratch& t) {
                     ASSERT_EQ(::mkdir((t.root() + "/bin").c_str(), 0755), 0);
                     e2e::put(t.root() + "/bin/zok.EXE", slurp(STAND_IN_PATH), 0755);
                 }},
             row{"not executable", [](const e2e::scratch& t) { e2e::put(t.at("zok.EXE"), slurp(STAND_IN_PATH), 0644); }},
         }) {
        SCOPED_TRACE(c.name);
        e2e::scratch t;
        e2e::put(t.at("ZOK.DFT"), sample);
        c.prepare(t);
        e2e::options o;
        o.env = {"PATH=" + t.root() + "/bin:/usr/bin:/bin"};
        const e2e::outcome r = e2e::run(t, o);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(r.main_ran);
        // The file was rewritten before the start was tried.
        EXPECT_TRUE(e2e::renewed(slurp(t.at("ZOK.DFT")), sample));
    }
}

// A question is answered before the turn and before anything is read: the
// launcher's every call, traced, changes nothing and locks nothing, opens
// nothing for writing, and writes only its line to standard output. The
// table's rows see the files unchanged; this sees what they cannot, a lock
// taken or a file opened for writing and closed untouched.
TEST_F(Launcher, AQuestionLocksNothingAndWritesOnlyItsAnswer)
{
    if (!e2e::strace_usable())
        E2E_SKIP_WITHOUT("strace cannot trace here");
    const std::vector<std::string> changing = {
        "flock",  "fcntl",   "rename",   "renameat", "renameat2", "unlink",    "unlinkat",  "link",
        "linkat", "symlink", "mkdir",    "mkdirat",  "rmdir",     "truncate",  "ftruncate", "fsync",
        "fdatasync", "sync", "syncfs",   "chmod",    "fchmod",    "fchmodat",  "chown",     "fchown",
        "fchownat", "lchown", "setxattr", "fsetxattr", "lsetxattr", "utimensat", "execve"};
    for (const char* q : {"--help", "-h", "/?", "--version"}) {
        SCOPED_TRACE(q);
        e2e::scratch t;
        e2e::put(t.at("ZOK.DFT"), sample);
        t.add_main_program();
        e2e::options o;
        o.args = {q};
        o.trace = true;
        const e2e::outcome r = e2e::run(t, o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(r.main_ran);
        ASSERT_NE(r.trace, "");
        std::istringstream lines(r.trace);
        std::string line;
        // The first line is the execve that starts the launcher.
        ASSERT_TRUE(std::getline(lines, line));
        int writes = 0;
        while (std::getline(lines, line)) {
            const std::size_t from = line.find_first_not_of("0123456789 ");
            const std::size_t paren = line.find('(', from);
            if (from == std::string::npos || paren == std::string::npos)
                continue;
            const std::string call = line.substr(from, paren - from);
            for (const std::string& c : changing)
                EXPECT_NE(call, c) << line;
            if (call == "openat" || call == "open")
                EXPECT_TRUE(line.find("O_WRONLY") == std::string::npos && line.find("O_RDWR") == std::string::npos &&
                            line.find("O_CREAT") == std::string::npos)
                    << line;
            if (call == "write" || call == "writev") {
                ++writes;
                EXPECT_EQ(line.compare(paren, 3, "(1,"), 0) << line;
            }
        }
        EXPECT_GT(writes, 0);
    }
}

// Who owns the file and who rewrites it decide what carries over: all of it
// when the owner can be kept; else the group, where the one who rewrites it
// belongs to that group, and set-user-ID and set-group-ID only with both.
TEST(Ownership, ModeOwnerAndGroupCarryOverWhereTheSystemAllows)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of several users need root to be made";
    constexpr uid_t root = 0, nobody = 65534;
    constexpr gid_t users = 100, nogroup = 65534;
    struct row {
        const char* name;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool as_nobody;
        std::vector<gid_t> groups;
        uid_t want_uid;
        gid_t want_gid;
        mode_t want_mode;
    };
    const row rows[] = {
        {"root rewrites another's file", nobody, nogroup, 0640, false, {}, nobody, nogroup, 0640},
        {"root, other bits only", nobody, nogroup, 0604, false, {}, nobody, nogroup, 0604},
        {"root keeps set-id bits", nobody, users, 06755, false, {}, nobody, users, 06755},
        {"own file keeps set-group-ID", nobody, nogroup, 02664, true, {}, nobody, nogroup, 02664},
        {"own file keeps the sticky bit", nobody, nogroup, 01644, true, {}, nobody, nogroup, 01644},
        {"own file keeps set-user-ID", nobody, nogroup, 04744, true, {}, nobody, nogroup, 04744},
        {"a member of the group keeps it", root, users, 0664, true, {users}, nobody, users, 0664},
        {"set-id bits dropped with the owner", root, users, 06775, true, {users}, nobody, users, 0775},
        // The group the file gets is not the one its group bits were for.
        {"an outsider gives it his own", root, root, 0666, true, {}, nobody, nogroup, 0606},
        {"own file, a group he is not in", nobody, users, 0640, true, {}, nobody, nogroup, 0600},
        {"set-group-ID dropped with a group he is not in", nobody, root, 02664, true, {}, nobody, nogroup, 0604},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        e2e::scratch t;
        e2e::put(t.at("ZOK.DFT"), sample);
        ASSERT_EQ(::chown(t.at("ZOK.DFT").c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(::chmod(t.at("ZOK.DFT").c_str(), c.mode), 0);
        ASSERT_EQ(::chmod(t.work().c_str(), 0777), 0);
        e2e::options o;
        o.umask = 077;
        o.unprivileged = c.as_nobody;
        o.groups = c.groups;
        const e2e::outcome r = e2e::run(t, o);
        EXPECT_EQ(r.status, 255) << r.err;
        struct stat after;
        ASSERT_EQ(::stat(t.at("ZOK.DFT").c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.want_mode);
        EXPECT_EQ(after.st_uid, c.want_uid);
        EXPECT_EQ(after.st_gid, c.want_gid);
        EXPECT_TRUE(e2e::renewed(slurp(t.at("ZOK.DFT")), sample));
    }
}

TEST_F(Launcher, SymbolicLinkStaysAndTheFileItNamesIsReplaced)
{
    ASSERT_EQ(::mkdir(s.at("vrai").c_str(), 0755), 0);
    e2e::put(s.at("vrai/zok.dft"), sample, 0640);
    ASSERT_EQ(::symlink("vrai/zok.dft", s.at("ZOK.DFT").c_str()), 0);
    s.add_main_program();
    EXPECT_EQ(e2e::run(s).status, 0);

    char link[256];
    const ssize_t n = ::readlink(s.at("ZOK.DFT").c_str(), link, sizeof link);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(link, static_cast<std::size_t>(n)), "vrai/zok.dft");
    const std::string now = slurp(s.at("vrai/zok.dft"));
    EXPECT_NE(now, sample);
    EXPECT_EQ(after_line1(now), after_line1(sample));
    EXPECT_EQ(e2e::mode_of(s.at("vrai/zok.dft")), 0640u);
    EXPECT_EQ(entries(s.at("vrai")), std::vector<std::string>{"zok.dft"});
}

// In place, in a directory the user cannot write, the launcher rewrites the
// one file, and every link to it sees the new text (by rename, a link keeps
// the old one: Links.HardLinkedFileIsRewrittenUnderItsOwnNameOnly).
TEST_F(Launcher, HardLinkSeesTheNewTextWhenRewrittenInPlace)
{
    e2e::put(s.at("ZOK.DFT"), sample);
    const std::string link = s.root() + "/lien.dft";
    ASSERT_EQ(::link(s.at("ZOK.DFT").c_str(), link.c_str()), 0);
    struct stat was;
    ASSERT_EQ(::stat(link.c_str(), &was), 0);
    // Permission bits do not stop root: the files become an ordinary user's,
    // who runs the launcher.
    e2e::give_away(s.work());
    e2e::give_away(s.at("ZOK.DFT"));
    ASSERT_EQ(::chmod(s.work().c_str(), 0555), 0);
    e2e::options o;
    o.unprivileged = true;
    const e2e::outcome r = e2e::run(s, o);
    ::chmod(s.work().c_str(), 0755);
    EXPECT_EQ(r.status, 255) << r.err;

    const std::string now = slurp(s.at("ZOK.DFT"));
    EXPECT_TRUE(e2e::renewed(now, sample));
    EXPECT_EQ(slurp(link), now);
    struct stat st;
    ASSERT_EQ(::stat(s.at("ZOK.DFT").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, was.st_ino);
    EXPECT_EQ(entries(s.work()), std::vector<std::string>{"ZOK.DFT"});
}

}  // namespace
