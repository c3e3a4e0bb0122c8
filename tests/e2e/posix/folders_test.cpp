// The folder the launcher runs in: gone before it starts, closed to the
// user's reading, listed through a readdir of another kind.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace {

using e2e::entries;
using e2e::renewed;
using e2e::slurp;

const std::string& no_dft = e2e::no_dft_message;
const std::string& sample = e2e::six_lines;

TEST(Folders, RemovedCurrentDirectoryIsRefused)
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

// A folder the user may search but not read: one's own of mode 0333, where
// files may be made, renamed and removed but not listed, and root's of mode
// 0711 holding a ZOK.DFT the user may write. Neither can be opened for the
// turn nor flushed: the run goes on as where the system gives no lock, by a
// rename in the first, in place in the second.
TEST(Folders, FolderTheUserMayNotReadIsRewritten)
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

#ifdef READDIR_SHIM
// POSIX lets readdir change errno when it succeeds: only errno cleared
// before each call tells the end of a listing from a failure.
TEST(Folders, ListingThroughAReaddirThatChangesErrno)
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

}  // namespace
