// The built launcher, run for real in a scratch directory beside a stand-in
// main program.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace {

using e2e::entries;
using e2e::slurp;

using e2e::after_line1;
const std::string& no_dft = e2e::no_dft_message;

// Eight lines, one of them far longer than a line was ever expected to be,
// code-page 850 bytes, and the offset as the fourth word of line 6.
const std::string sample =
    "STATION MERIDIEN  19961014.081503\r\n"
    "C:\\ZOK\\DONNEES\\\r\n"
    "C:\\ZOK\\" + std::string(200, 'R') + "\\\r\n"
    "IMPRIMANTE LPT1 \x82\x85\x87\r\n"
    "FORMAT A4 PORTRAIT 66\r\n"
    "PAYS FR FUSEAU 0 HEURE\r\n"
    "LIGNE SEPT\r\n"
    "LIGNE HUIT\r\n";

std::string with_offset(const std::string& offset)
{
    return "POSTE DE TEST      19961014.081503\r\n2\r\n3\r\n4\r\n5\r\nPAYS XX FUSEAU " + offset + "\r\n";
}

class Launcher : public ::testing::Test {
protected:
    e2e::scratch s;
};

TEST_F(Launcher, RewritesTheStampThenBecomesTheMainProgram)
{
    e2e::put(s.at("ZOK.DFT"), sample);
    s.add_main_program();
    e2e::options o;
    o.env = {"ZOK_PROBE=passe"};
    o.main_status = 42;
    const e2e::outcome r = e2e::run(s, o);

    EXPECT_EQ(r.status, 42);  // the main program's, since it took the process over
    ASSERT_TRUE(r.main_ran);
    EXPECT_EQ(r.record.at("pid"), std::to_string(r.pid));
    EXPECT_EQ(r.record.at("argc"), "1");
    EXPECT_EQ(r.record.at("arg0"), "zok.EXE");
    EXPECT_EQ(r.record.at("probe"), "passe");
    EXPECT_EQ(r.record.at("fds"), "0,1,2");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    const std::string now = slurp(s.at("ZOK.DFT"));
    std::string label;
    EXPECT_NE(e2e::stamp_of(now, &label), "");
    EXPECT_EQ(label, "STATION MERIDIEN  ");
    EXPECT_EQ(after_line1(now), after_line1(sample));
    EXPECT_EQ(entries(s.work()), (std::vector<std::string>{"ZOK.DFT", "zok.EXE"}));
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
        const std::time_t before = std::time(nullptr);
        const e2e::outcome r = e2e::run(s, o);
        const std::time_t after = std::time(nullptr);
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

TEST_F(Launcher, AnotherFileIsReadAndLeftAloneAndTheResultGoesToZokDft)
{
    const std::string other = with_offset("0");
    e2e::put(s.at("autre.dft"), other, 0640);
    s.add_main_program();
    struct stat before;
    ASSERT_EQ(::stat(s.at("autre.dft").c_str(), &before), 0);

    // Only the first argument counts.
    e2e::options o;
    o.args = {"autre.dft", "absent.dft"};
    o.umask = 027;
    const e2e::outcome r = e2e::run(s, o);
    EXPECT_EQ(r.status, 0);  // the main program's, even when it is 0
    EXPECT_TRUE(r.main_ran);

    struct stat after;
    ASSERT_EQ(::stat(s.at("autre.dft").c_str(), &after), 0);
    EXPECT_EQ(slurp(s.at("autre.dft")), other);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    const std::string made = slurp(s.at("ZOK.DFT"));
    EXPECT_NE(e2e::stamp_of(made), "");
    EXPECT_EQ(after_line1(made), after_line1(other));
    EXPECT_EQ(e2e::mode_of(s.at("ZOK.DFT")), 0640u);  // 0666 less the umask
}

TEST_F(Launcher, AnEmptyFirstArgumentCountsAsNone)
{
    e2e::put(s.at("ZOK.DFT"), sample);
    e2e::put(s.at("autre.dft"), with_offset("3"));
    s.add_main_program();
    e2e::options o;
    o.args = {"", "autre.dft"};
    EXPECT_EQ(e2e::run(s, o).status, 0);
    EXPECT_EQ(after_line1(slurp(s.at("ZOK.DFT"))), after_line1(sample));
}

// No readable DFT file: the message, nothing written, no main program, and
// a status that says the launch failed.
TEST_F(Launcher, NoReadableDftFileIsRefused)
{
    struct row { const char* name; std::vector<std::string> args; bool zok_dft_present; };
    for (const row& c : {row{"no argument, no ZOK.DFT", {}, false},
                         row{"missing argument, ZOK.DFT present", {"absent.dft"}, true},
                         row{"argument through a missing directory", {"nulle/part.dft"}, true},
                         row{"argument a directory", {"dossier"}, true}}) {
        SCOPED_TRACE(c.name);
        e2e::scratch t;
        t.add_main_program();
        if (c.zok_dft_present)
            e2e::put(t.at("ZOK.DFT"), sample, 0600);
        if (!c.args.empty() && c.args[0] == "dossier")
            ASSERT_EQ(::mkdir(t.at("dossier").c_str(), 0755), 0);
        const std::vector<std::string> listed = entries(t.work());

        e2e::options o;
        o.args = c.args;
        const e2e::outcome r = e2e::run(t, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, no_dft);
        EXPECT_NE(r.err.find("zok_dep: "), std::string::npos);
        EXPECT_EQ(r.err.back(), '\n');
        EXPECT_EQ(r.err.find('\r'), std::string::npos);
        EXPECT_FALSE(r.main_ran);
        EXPECT_EQ(entries(t.work()), listed);
        if (c.zok_dft_present)
            EXPECT_EQ(slurp(t.at("ZOK.DFT")), sample);
    }
}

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
             row{"not a program", [](const e2e::scratch& t) { e2e::put(t.at("zok.EXE"), "MZ\x90\x00", 0755); }},
             row{"a directory", [](const e2e::scratch& t) { ASSERT_EQ(::mkdir(t.at("zok.EXE").c_str(), 0755), 0); }},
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
        const std::string now = slurp(t.at("ZOK.DFT"));
        EXPECT_NE(now, sample);
        EXPECT_EQ(after_line1(now), after_line1(sample));
    }
}

TEST_F(Launcher, NamesMatchWithoutRegardToLetterCase)
{
    const std::string several = "plusieurs fichiers de ce nom, en casses differentes";
    struct row {
        const char* name;
        std::vector<std::string> dft_files;  // on disk, all holding the sample
        std::string main_name;
        std::vector<std::string> args;
        std::string rewritten;  // empty: refused, nothing written
        std::string out;        // on standard output when refused
    };
    for (const row& c : {
             row{"ZOK.DFT spelled otherwise keeps its spelling", {"zok.dft"}, "zok.EXE", {}, "zok.dft", ""},
             row{"main program spelled otherwise", {"ZOK.DFT"}, "ZOK.exe", {}, "ZOK.DFT", ""},
             row{"exact spelling wins", {"ZOK.DFT", "zok.dft"}, "zok.EXE", {}, "ZOK.DFT", ""},
             row{"argument spelled otherwise", {"Autre.Dft"}, "zok.EXE", {"AUTRE.DFT"}, "ZOK.DFT", ""},
             row{"several spellings, none exact", {"zok.dft", "Zok.Dft"}, "zok.EXE", {}, "", no_dft},
             // Writing must not take "none exact" for "none" and add a third.
             row{"several spellings of the file written", {"zok.dft", "Zok.Dft", "autre.dft"}, "zok.EXE",
                 {"autre.dft"}, "", ""},
         }) {
        SCOPED_TRACE(c.name);
        e2e::scratch t;
        for (const std::string& f : c.dft_files)
            e2e::put(t.at(f), sample);
        t.add_main_program(c.main_name);
        e2e::options o;
        o.args = c.args;
        const e2e::outcome r = e2e::run(t, o);

        std::vector<std::string> expected = c.dft_files;
        expected.push_back(c.main_name);
        if (!c.rewritten.empty() && std::find(expected.begin(), expected.end(), c.rewritten) == expected.end())
            expected.push_back(c.rewritten);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries(t.work()), expected);

        if (c.rewritten.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, c.out);
            EXPECT_NE(r.err.find(several), std::string::npos) << r.err;
            EXPECT_FALSE(r.main_ran);
        } else {
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.main_ran);
            EXPECT_TRUE(e2e::renewed(slurp(t.at(c.rewritten)), sample));
        }
        for (const std::string& f : c.dft_files) {
            if (f != c.rewritten)
                EXPECT_EQ(slurp(t.at(f)), sample) << f;
        }
    }
}

TEST_F(Launcher, ZoneOffsetOutOfRangeIsRefused)
{
    s.add_main_program();
    for (const char* offset : {"25", "-25", "+99999999999999999999", "-32768", "65560"}) {
        SCOPED_TRACE(offset);
        const std::string before = with_offset(offset);
        e2e::put(s.at("ZOK.DFT"), before);
        const e2e::outcome r = e2e::run(s);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "zok_dep: ZOK.DFT : decalage horaire hors limites (-24 a +24 heures)\n");
        EXPECT_FALSE(r.main_ran);
        EXPECT_EQ(slurp(s.at("ZOK.DFT")), before);
    }
    for (const char* offset : {"24", "-24"}) {
        SCOPED_TRACE(offset);
        e2e::put(s.at("ZOK.DFT"), with_offset(offset));
        EXPECT_EQ(e2e::run(s).status, 0);
    }
}

// Permission bits do not stop root, so these run as an ordinary user.
TEST_F(Launcher, ReadOnlyFileOrDirectoryIsRefusedAndKept)
{
    struct row { const char* name; mode_t file_mode; mode_t dir_mode; };
    for (const row& c : {row{"read-only file", 0444, 0755}, row{"read-only directory", 0644, 0555}}) {
        SCOPED_TRACE(c.name);
        e2e::scratch t;
        e2e::put(t.at("ZOK.DFT"), sample, c.file_mode);
        t.add_main_program();
        e2e::give_away(t.at("ZOK.DFT"));
        e2e::give_away(t.work());
        ASSERT_EQ(::chmod(t.work().c_str(), c.dir_mode), 0);
        e2e::options o;
        o.unprivileged = true;
        const e2e::outcome r = e2e::run(t, o);
        ASSERT_EQ(::chmod(t.work().c_str(), 0755), 0);

        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.main_ran);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("zok_dep: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("acces refuse"), std::string::npos) << r.err;
        EXPECT_EQ(slurp(t.at("ZOK.DFT")), sample);
        EXPECT_EQ(e2e::mode_of(t.at("ZOK.DFT")), c.file_mode);
        EXPECT_EQ(entries(t.work()), (std::vector<std::string>{"ZOK.DFT", "zok.EXE"}));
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
        {"an outsider gives it his own", root, root, 0666, true, {}, nobody, nogroup, 0666},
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

// A failure while the new file is made leaves the old one as it was.
TEST_F(Launcher, InjectedFailureWhileWritingLeavesTheFileUnchanged)
{
    if (!e2e::strace_usable())
        GTEST_SKIP() << "strace cannot trace here";
    struct row { const char* inject; const char* reason; };
    for (const row& c : {row{"write:error=ENOSPC:when=1", "disque plein"},
                         row{"write:error=EDQUOT:when=1", "quota de disque depasse"},
                         row{"write:error=EIO:when=1", "erreur d'entree-sortie"},
                         row{"fsync:error=EIO:when=1", "erreur d'entree-sortie"},
                         row{"renameat:error=EXDEV:when=1", "Invalid cross-device link"}}) {
        SCOPED_TRACE(c.inject);
        e2e::put(s.at("ZOK.DFT"), sample);
        s.add_main_program();
        e2e::options o;
        o.inject = c.inject;
        const e2e::outcome r = e2e::run(s, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.main_ran);
        EXPECT_NE(r.err.find("ZOK.DFT"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(slurp(s.at("ZOK.DFT")), sample);
        EXPECT_EQ(entries(s.work()), (std::vector<std::string>{"ZOK.DFT", "zok.EXE"}));
    }
}

}  // namespace
