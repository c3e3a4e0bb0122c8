// Another program saves or edits ZOK.DFT while the launcher works on it:
// the save is never lost.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.hpp"

namespace {

using e2e::slurp;

const std::string& sample = e2e::six_lines;

// Another program's save, as an editor makes it: a copy written, then
// renamed over ZOK.DFT, 0.4 s into the run that `o` starts, in `other`,
// for the test to join once the run is over.
const std::string save = "SAUVE PAR AILLEURS 20260101.000000\r\nA\r\nB\r\nC\r\nD\r\nPAYS FR FUSEAU 0\r\n";
void save_meanwhile(const e2e::scratch& s, e2e::options& o, std::thread& other)
{
    o.before_start = [&s, &other](pid_t) {
        other = std::thread([&s] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            e2e::put(s.root() + "/sauve.dft", save);
            ::rename((s.root() + "/sauve.dft").c_str(), s.at("ZOK.DFT").c_str());
        });
    };
}

// Another program saves ZOK.DFT while the launcher flushes its copy: the
// save stays, and the launcher refuses rather than rename a stale copy
// over it.
TEST(OtherSaves, SaveMeanwhileIsNotLost)
{
    if (!e2e::strace_usable())
        E2E_SKIP_WITHOUT("strace cannot trace here");
    e2e::scratch s;
    s.add_main_program();
    e2e::put(s.at("ZOK.DFT"), sample);
    e2e::options o;
    // The flush of the new file takes a second: time for the other save.
    o.inject = "fsync:delay_enter=1000000:when=1";
    std::thread other;
    save_meanwhile(s, o, other);
    const e2e::outcome r = e2e::run(s, o);
    other.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zok_dep: ZOK.DFT : remplacement impossible : modifie par un autre programme pendant la "
                     "reecriture\n");
    EXPECT_FALSE(r.main_ran);
    EXPECT_EQ(slurp(s.at("ZOK.DFT")), save);
    EXPECT_EQ(e2e::temporaries(s.work()), std::vector<std::string>{});
}

// Another program saves ZOK.DFT between the open of the input and the look
// at ZOK.DFT after it, when nothing is read yet: the save is what the
// launcher reads and stamps, whichever name the argument gives ZOK.DFT.
TEST(OtherSaves, SaveBeforeTheReadIsReadWhateverTheArgumentsSpelling)
{
    if (!e2e::strace_usable())
        E2E_SKIP_WITHOUT("strace cannot trace here");
    for (const bool full_path : {false, true}) {
        e2e::scratch s;
        const std::string argument = full_path ? s.at("ZOK.DFT") : "./ZOK.DFT";
        SCOPED_TRACE(argument);
        s.add_main_program();
        e2e::put(s.at("ZOK.DFT"), sample);
        e2e::options o;
        o.args = {argument};
        // The open of the input, after the folder's, takes a second to
        // return: time for the other save.
        o.inject = "openat:delay_exit=1000000:when=2";
        std::thread other;
        save_meanwhile(s, o, other);
        const e2e::outcome r = e2e::run(s, o);
        other.join();
        const std::size_t opened = r.trace.find(argument + "\", O_RDONLY");
        ASSERT_NE(opened, std::string::npos) << r.trace;
        EXPECT_NE(r.trace.substr(opened, r.trace.find('\n', opened) - opened).find("(DELAYED)"), std::string::npos)
            << "not the input's open delayed";
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.main_ran);
        EXPECT_TRUE(e2e::renewed(slurp(s.at("ZOK.DFT")), save)) << slurp(s.at("ZOK.DFT"));
        EXPECT_EQ(e2e::temporaries(s.work()), std::vector<std::string>{});
    }
}

// Another program edits ZOK.DFT in place while the launcher flushes its
// copy: the same file at the same size, changed within the second of its
// last change, or with its modification time put back after the write, as
// some editors and copy tools do. Only the change time, to the nanosecond,
// tells; the edit stays, and the launcher refuses.
TEST(OtherSaves, EditInPlaceMeanwhileIsNotLost)
{
    if (!e2e::strace_usable())
        E2E_SKIP_WITHOUT("strace cannot trace here");
    struct row {
        const char* name;
        bool old_time_back;
    };
    const row rows[] = {
        {"a same-size edit within the second", false},
        {"an edit that puts the old modification time back", true},
    };
    std::string edited = sample;
    edited.replace(edited.find("DONNEES"), 7, "FICHIER");
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        // An edit that falls in another second than the file's last change
        // proves nothing of the nanoseconds: such a run is made again.
        for (int attempt = 1;; ++attempt) {
            e2e::scratch s;
            s.add_main_program();
            const std::string file = s.at("ZOK.DFT");
            // Early in a second, so that the edit, a little later, falls in it.
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            if (now.tv_nsec > 100000000)
                std::this_thread::sleep_for(std::chrono::nanoseconds(1000000000 - now.tv_nsec));
            e2e::put(file, sample);
            struct stat was {};
            ASSERT_EQ(::stat(file.c_str(), &was), 0);
            struct stat edit {};
            ssize_t wrote = -1;
            e2e::options o;
            // The flush of the new file takes a second: time for the edit.
            o.inject = "fsync:delay_enter=1000000:when=1";
            std::thread other;
            o.before_start = [&](pid_t) {
                other = std::thread([&] {
                    // The temporary file shows that the launcher has looked at ZOK.DFT.
                    for (int waited = 0; e2e::temporaries(s.work()).empty() && waited < 10000; ++waited)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    const int fd = ::open(file.c_str(), O_WRONLY);
                    if (fd >= 0) {
                        wrote = ::pwrite(fd, edited.data(), edited.size(), 0);
                        ::close(fd);
                    }
                    const timespec times[2] = {{0, UTIME_OMIT}, was.st_mtim};
                    if (c.old_time_back)
                        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
                    ::stat(file.c_str(), &edit);
                });
            };
            const e2e::outcome r = e2e::run(s, o);
            other.join();
            if (!c.old_time_back && edit.st_ctim.tv_sec != was.st_ctim.tv_sec && attempt < 3)
                continue;
            // What the row is about: the same file, the same size, and only
            // the change time's nanoseconds, or only the change time, to tell.
            EXPECT_EQ(wrote, static_cast<ssize_t>(edited.size()));
            EXPECT_EQ(edit.st_ino, was.st_ino);
            EXPECT_EQ(edit.st_size, was.st_size);
            if (c.old_time_back) {
                EXPECT_EQ(edit.st_mtim.tv_sec, was.st_mtim.tv_sec);
                EXPECT_EQ(edit.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
            } else {
                EXPECT_EQ(edit.st_ctim.tv_sec, was.st_ctim.tv_sec) << "the edit fell in another second, three times";
            }
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "zok_dep: ZOK.DFT : remplacement impossible : modifie par un autre programme pendant la "
                             "reecriture\n");
            EXPECT_FALSE(r.main_ran);
            EXPECT_EQ(slurp(file), edited);
            EXPECT_EQ(e2e::temporaries(s.work()), std::vector<std::string>{});
            break;
        }
    }
}

}  // namespace
