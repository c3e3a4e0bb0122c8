// The launcher attacked as another user would, and run by an unlucky one:
// links planted in shared directories, access lists, mounts, another
// program's save, huge lines, signals, names that would drive a terminal.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.hpp"

namespace {

using e2e::entries;
using e2e::slurp;

constexpr uid_t nobody = 65534;

const std::string& sample = e2e::six_lines;

// Bare line feeds past the first 512 bytes: a rewrite changes the length.
std::string loose_past_first_sector()
{
    std::string s = sample;
    while (s.size() < 600)
        s += "MESURE 0042 STATION 17 TEMPERATURE 12.5 PRESSION 1013.2 HUMIDITE 81 VENT 5\r\n";
    return s + "LIGNE NUE\n";
}

bool is_root() { return ::geteuid() == 0; }

std::vector<std::string> temporaries(const std::string& dir)
{
    std::vector<std::string> t;
    for (const std::string& e : entries(dir))
        if (e.rfind(".zok", 0) == 0)
            t.push_back(e);
    return t;
}

// A run the shared harness cannot make: through a command that prepares
// the process (a mount namespace), or under a memory limit.
struct bare_run {
    int status = -1;
    std::string err;
    bool main_ran = false;
};

bare_run run_bare(const e2e::scratch& s, const std::vector<std::string>& prefix, rlim_t memory = RLIM_INFINITY)
{
    const std::string record = s.root() + "/record";
    const std::string err_path = s.root() + "/stderr";
    ::unlink(record.c_str());
    ::unlink(err_path.c_str());
    std::vector<std::string> args = prefix;
    args.emplace_back(ZOK_DEP_PATH);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "TZ=UTC0", "ZOK_RECORD=" + record,
                                    "ZOK_STATUS=0"};
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDWR);
        if (err < 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(s.work().c_str()) != 0)
            ::_exit(120);
        const rlimit limit{memory, memory};
        if (memory != RLIM_INFINITY && ::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(121);
        ::alarm(60);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(122);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    bare_run r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.err = slurp(err_path);
    r.main_ran = e2e::exists(record);
    return r;
}

// In a directory that others may write and only owners clean, a link is
// followed only when it is the runner's or the directory's owner's: else
// one user plants ZOK.DFT -> anywhere, and another's run writes there.
TEST(Attack, LinksPlantedByOthersInASharedDirectory)
{
    if (!is_root())
        GTEST_SKIP() << "files of several users need root to be made";
    struct row {
        const char* name;
        mode_t dir_mode;
        uid_t link_owner, dir_owner;
        bool followed;
    };
    const row rows[] = {
        {"another user's link in a sticky shared directory", 01777, nobody, 0, false},
        {"the runner's own link there", 01777, 0, 0, true},
        {"a link of the directory's owner", 01777, nobody, nobody, true},
        {"another user's link where only owners may write", 0755, nobody, 0, true},
        {"another user's link in a shared directory that is not sticky", 0777, nobody, 0, true},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        e2e::scratch s;
        s.add_main_program();
        const std::string elsewhere = s.root() + "/ailleurs";
        ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
        e2e::put(s.at("site2.dft"), sample);
        ASSERT_EQ(::symlink((elsewhere + "/pris.dft").c_str(), s.at("ZOK.DFT").c_str()), 0);
        ASSERT_EQ(::lchown(s.at("ZOK.DFT").c_str(), c.link_owner, c.link_owner), 0);
        ASSERT_EQ(::chown(s.work().c_str(), c.dir_owner, c.dir_owner), 0);
        ASSERT_EQ(::chmod(s.work().c_str(), c.dir_mode), 0);
        e2e::options o;
        o.args = {"site2.dft"};
        const e2e::outcome r = e2e::run(s, o);
        if (c.followed) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(e2e::renewed(slurp(elsewhere + "/pris.dft"), sample));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "zok_dep: ZOK.DFT : ouverture impossible : lien d'un autre utilisateur dans un repertoire "
                             "partage\n");
            EXPECT_FALSE(r.main_ran);
            EXPECT_EQ(entries(elsewhere), std::vector<std::string>{});
        }
        EXPECT_EQ(temporaries(s.work()), std::vector<std::string>{});
    }
}

// Of `tools`, those the shell finds nowhere on PATH, separated by spaces.
std::string missing_of(std::initializer_list<const char*> tools)
{
    std::string missing;
    for (const char* t : tools) {
        if (std::system(("command -v " + std::string(t) + " >/dev/null 2>&1").c_str()) != 0)
            missing += (missing.empty() ? "" : " ") + std::string(t);
    }
    return missing;
}

// CI must run every test: there a missing tool fails the test it would skip.
bool under_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

std::string acl_of(const std::string& path)
{
    const std::string out = path + ".acl";
    if (std::system(("getfacl -cpn '" + path + "' > '" + out + "' 2>/dev/null").c_str()) != 0)
        return "(no getfacl)";
    return slurp(out);
}

// A 0660 file whose access list lets its group only read, and a named user
// write: the rewrite keeps both, and its extended attributes, rather than
// widen or narrow who may do what.
TEST(Attack, AccessListsAndExtendedAttributesCarryOver)
{
    const std::string missing = missing_of({"setfacl", "getfacl"});
    if (!missing.empty()) {
        const std::string why = missing + " missing: apt-get install acl";
        if (under_ci())
            FAIL() << why << "; under CI a missing tool is a failure";
        GTEST_SKIP() << why;
    }
    e2e::scratch s;
    s.add_main_program();
    const std::string file = s.at("ZOK.DFT");
    e2e::put(file, sample, 0660);
    if (::setxattr(file.c_str(), "user.zok", "marque", 6, 0) != 0)
        GTEST_SKIP() << "this file system keeps no extended attributes";
    ASSERT_EQ(std::system(("setfacl -m g::r,u:65534:rw '" + file + "'").c_str()), 0) << "setfacl (package acl)";
    const std::string before = acl_of(file);
    ASSERT_NE(before.find("user:65534:rw-"), std::string::npos) << before;

    const e2e::outcome r = e2e::run(s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(e2e::renewed(slurp(file), sample));
    EXPECT_EQ(acl_of(file), before);
    char value[16] = {};
    EXPECT_EQ(::getxattr(file.c_str(), "user.zok", value, sizeof value), 6);
    EXPECT_EQ(std::string(value), "marque");
    // The group's bits are the list's mask, which lets the named user write.
    EXPECT_EQ(e2e::mode_of(file), 0660u);
}

// A ZOK.DFT mounted over itself, as a container's single-file volume is,
// cannot be renamed over: the usual run, where only the stamp changes, is
// written in place; any other is refused, the file kept.
TEST(Attack, FileMountedInItsPlaceIsRewrittenInPlace)
{
    if (!is_root() || std::system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace here";
    struct row {
        const char* name;
        std::string content;
        int status;
        const char* err;
    };
    const row rows[] = {
        {"only the stamp changes", sample, 0, ""},
        {"the text changes past its first sector", loose_past_first_sector(), 1,
         "zok_dep: ZOK.DFT : renommage impossible : ne peut etre reecrit que sur place, et le nouveau texte differe de "
         "l'ancien au-dela du debut\n"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        e2e::scratch s;
        s.add_main_program();
        const std::string volume = s.root() + "/volume.dft";
        e2e::put(volume, c.content);
        e2e::put(s.at("ZOK.DFT"), "");
        const bare_run r = run_bare(s, {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                        "mount --bind ../volume.dft ZOK.DFT && exec \"$0\""});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.main_ran, c.status == 0);
        if (c.status == 0)
            EXPECT_TRUE(e2e::renewed(slurp(volume), c.content));
        else
            EXPECT_EQ(slurp(volume), c.content);
        EXPECT_EQ(temporaries(s.work()), std::vector<std::string>{});
    }
}

// Another program saves ZOK.DFT while the launcher flushes its copy: the
// save stays, and the launcher refuses rather than rename a stale copy
// over it.
TEST(Attack, AnotherProgramsSaveMeanwhileIsNotLost)
{
    if (!e2e::strace_usable())
        GTEST_SKIP() << "strace cannot trace here";
    e2e::scratch s;
    s.add_main_program();
    e2e::put(s.at("ZOK.DFT"), sample);
    const std::string save = "SAUVE PAR AILLEURS 20260101.000000\r\nA\r\nB\r\nC\r\nD\r\nPAYS FR FUSEAU 0\r\n";
    e2e::options o;
    // The flush of the new file takes a second: time for the other save.
    o.inject = "fsync:delay_enter=1000000:when=1";
    std::thread other;
    o.before_start = [&](pid_t) {
        other = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            e2e::put(s.root() + "/sauve.dft", save);
            ::rename((s.root() + "/sauve.dft").c_str(), s.at("ZOK.DFT").c_str());
        });
    };
    const e2e::outcome r = e2e::run(s, o);
    other.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zok_dep: ZOK.DFT : remplacement impossible : modifie par un autre programme pendant la "
                     "reecriture\n");
    EXPECT_FALSE(r.main_ran);
    EXPECT_EQ(slurp(s.at("ZOK.DFT")), save);
    EXPECT_EQ(temporaries(s.work()), std::vector<std::string>{});
}

// Another program saves ZOK.DFT between the open of the input and the look
// at ZOK.DFT after it, when nothing is read yet: the save is what the
// launcher reads and stamps, whichever name the argument gives ZOK.DFT.
TEST(Attack, SaveBeforeTheReadIsReadWhateverTheArgumentsSpelling)
{
    if (!e2e::strace_usable())
        GTEST_SKIP() << "strace cannot trace here";
    const std::string save = "SAUVE PAR AILLEURS 20260101.000000\r\nA\r\nB\r\nC\r\nD\r\nPAYS FR FUSEAU 0\r\n";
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
        o.before_start = [&](pid_t) {
            other = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                e2e::put(s.root() + "/sauve.dft", save);
                ::rename((s.root() + "/sauve.dft").c_str(), s.at("ZOK.DFT").c_str());
            });
        };
        const e2e::outcome r = e2e::run(s, o);
        other.join();
        const std::size_t opened = r.trace.find(argument + "\", O_RDONLY");
        ASSERT_NE(opened, std::string::npos) << r.trace;
        EXPECT_NE(r.trace.substr(opened, r.trace.find('\n', opened) - opened).find("(DELAYED)"), std::string::npos)
            << "not the input's open delayed";
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.main_ran);
        EXPECT_TRUE(e2e::renewed(slurp(s.at("ZOK.DFT")), save)) << slurp(s.at("ZOK.DFT"));
        EXPECT_EQ(temporaries(s.work()), std::vector<std::string>{});
    }
}

// Another program edits ZOK.DFT in place while the launcher flushes its
// copy: the same file at the same size, changed within the second of its
// last change, or with its modification time put back after the write, as
// some editors and copy tools do. Only the change time, to the nanosecond,
// tells; the edit stays, and the launcher refuses.
TEST(Attack, AnotherProgramsEditInPlaceMeanwhileIsNotLost)
{
    if (!e2e::strace_usable())
        GTEST_SKIP() << "strace cannot trace here";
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
                    for (int waited = 0; temporaries(s.work()).empty() && waited < 10000; ++waited)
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
            EXPECT_EQ(temporaries(s.work()), std::vector<std::string>{});
            break;
        }
    }
}

// A line 1 of a gigabyte, without its end: only its label is kept, so a
// memory limit far below the file's size changes nothing.
TEST(Attack, HugeLinesCostNoMemory)
{
#ifdef ZOK_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime needs more address space than the limit";
#endif
    e2e::scratch s;
    const std::string file = s.at("ZOK.DFT");
    e2e::put(file, "");
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string tail = "\r\nC:\\ZOK\\\r\n3\r\n4\r\n5\r\nPAYS FR FUSEAU 0\r\n";
    const off_t gigabyte = off_t{1} << 30;
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), gigabyte), static_cast<ssize_t>(tail.size()));
    ASSERT_EQ(::close(fd), 0);
    const bare_run r = run_bare(s, {}, rlim_t{64} << 20);
    EXPECT_EQ(r.status, 255) << r.err;  // rewritten, and no main program to start
    EXPECT_EQ(r.err, "");
    const std::string now = slurp(file);
    ASSERT_GE(now.size(), 18u);
    EXPECT_EQ(now.substr(0, 18), std::string(18, '\0'));
    EXPECT_EQ(now.substr(now.find("\r\n") + 2), tail.substr(2));
}

// Any signal that would end the launcher and that it can hold back, sent
// while the temporary file exists, ends the launcher only once the file is
// gone, and then as it would have (a core dump where that is the default):
// a caller sees the signal, the main program does not start, and ZOK.DFT
// is the old file or the complete new one. An ignored one stays ignored.
// SIGPIPE and SIGXFSZ from another process are among them, with a size
// limit too, where the launcher's writes guard against a SIGXFSZ of their
// own: one that was pending already is not theirs, and still ends the run.
TEST(Attack, InterruptedRunsLeaveNoTemporaryFile)
{
    if (!e2e::strace_usable())
        GTEST_SKIP() << "strace cannot trace here";
    struct row {
        std::string inject;
        std::vector<int> ignored;
        int status;
        long size_limit = -1;
    };
    const auto signal_at = [](const char* call, int sig) {
        return std::string(call) + ":signal=" + std::to_string(sig) + ":when=1";
    };
    std::vector<row> rows = {
        {"write:signal=TERM:when=1", {}, 128 + SIGTERM},
        {"write:signal=INT:when=1", {}, 128 + SIGINT},
        {"fsync:signal=HUP:when=1", {}, 128 + SIGHUP},
        {"write:signal=TERM:when=1", {SIGTERM}, 0},
        {"write:signal=QUIT:when=1", {}, 128 + SIGQUIT},
        {"fsync:signal=ALRM:when=1", {}, 128 + SIGALRM},
        {"write:signal=USR1:when=1", {}, 128 + SIGUSR1},
        {"fsync:signal=USR2:when=1", {}, 128 + SIGUSR2},
        {"write:signal=PIPE:when=1", {}, 128 + SIGPIPE},
        {"write:signal=XFSZ:when=1", {}, 128 + SIGXFSZ},
        {"fsync:signal=XFSZ:when=1", {}, 128 + SIGXFSZ, 1 << 20},
        // Pending before the writes that the limit makes the launcher guard
        // against its own: another process's, which must not be lost.
        {"write:signal=XFSZ:when=1", {}, 128 + SIGXFSZ, 1 << 20},
        {"fsync:signal=XCPU:when=1", {}, 128 + SIGXCPU},
        {"write:signal=VTALRM:when=1", {}, 128 + SIGVTALRM},
        {"fsync:signal=PROF:when=1", {}, 128 + SIGPROF},
        {"write:signal=USR1:when=1", {SIGUSR1}, 0},
        {"write:signal=ABRT:when=1", {}, 128 + SIGABRT},
        {"fsync:signal=ILL:when=1", {}, 128 + SIGILL},
        {"write:signal=TRAP:when=1", {}, 128 + SIGTRAP},
        {"fsync:signal=SYS:when=1", {}, 128 + SIGSYS},
    };
#ifndef ZOK_SANITIZED
    // The sanitizers' runtime handles these for itself, and keeps them.
    rows.push_back({"write:signal=SEGV:when=1", {}, 128 + SIGSEGV});
    rows.push_back({"fsync:signal=BUS:when=1", {}, 128 + SIGBUS});
    rows.push_back({"write:signal=FPE:when=1", {}, 128 + SIGFPE});
#endif
#ifdef SIGPOLL
    rows.push_back({signal_at("fsync", SIGPOLL), {}, 128 + SIGPOLL});
#endif
#ifdef SIGPWR
    rows.push_back({signal_at("write", SIGPWR), {}, 128 + SIGPWR});
#endif
#ifdef SIGSTKFLT
    rows.push_back({signal_at("fsync", SIGSTKFLT), {}, 128 + SIGSTKFLT});
#endif
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    rows.push_back({signal_at("write", SIGRTMIN), {}, 128 + SIGRTMIN});
    rows.push_back({signal_at("fsync", SIGRTMAX), {}, 128 + SIGRTMAX});
    rows.push_back({signal_at("fsync", SIGRTMIN + 1), {SIGRTMIN + 1}, 0});
#endif
    for (const row& c : rows) {
        SCOPED_TRACE(c.inject);
        e2e::scratch s;
        s.add_main_program();
        e2e::put(s.at("ZOK.DFT"), sample);
        e2e::options o;
        o.inject = c.inject;
        o.ignored_signals = c.ignored;
        o.file_size_limit = c.size_limit;
        const e2e::outcome r = e2e::run(s, o);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(temporaries(s.work()), std::vector<std::string>{});
        const std::string now = slurp(s.at("ZOK.DFT"));
        if (c.status == 0) {
            EXPECT_TRUE(e2e::renewed(now, sample));
        } else {
            EXPECT_TRUE(now == sample || e2e::renewed(now, sample)) << now;
            EXPECT_FALSE(r.main_ran);
        }
    }
}

// A signal from just before the temporary file is made to the moment its
// guard holds: at the return of the open that makes it, and at each signal
// call around it, as a run without faults makes them. None may leave the
// file.
TEST(Attack, SignalWhileTheGuardIsSetLeavesNoTemporaryFile)
{
    if (!e2e::strace_usable())
        GTEST_SKIP() << "strace cannot trace here";
    // The calls from main (its first names ZOK.DFT) to the first write,
    // which is the temporary file's: the open that makes it and the signal
    // calls, each as "call:...:when=N" counts it.
    std::vector<std::string> calls;
    {
        e2e::scratch s;
        s.add_main_program();
        e2e::put(s.at("ZOK.DFT"), sample);
        e2e::options o;
        o.trace = true;
        std::istringstream lines(e2e::run(s, o).trace);
        std::map<std::string, int> made;
        bool in_main = false;
        for (std::string line; std::getline(lines, line);) {
            in_main = in_main || line.find("\"ZOK.DFT\"") != std::string::npos;
            const std::size_t from = line.find_first_not_of("0123456789 ");
            const std::size_t paren = line.find('(', from);
            if (!in_main || from == std::string::npos || paren == std::string::npos)
                continue;
            const std::string call = line.substr(from, paren - from);
            const int n = ++made[call];
            if (call == "write")
                break;
            if ((call == "openat" && line.find("O_EXCL") != std::string::npos) || call == "rt_sigaction" ||
                call == "rt_sigprocmask")
                calls.push_back(call + ":when=" + std::to_string(n));
        }
    }
    ASSERT_NE(std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("openat", 0) == 0; }),
              calls.end())
        << "no open that makes the temporary file in the trace";
    for (const std::string& call : calls) {
        for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
            const std::size_t colon = call.find(':');
            const std::string inject =
                call.substr(0, colon) + ":signal=" + std::to_string(sig) + call.substr(colon);
            SCOPED_TRACE(inject);
            e2e::scratch s;
            s.add_main_program();
            e2e::put(s.at("ZOK.DFT"), sample);
            e2e::options o;
            o.inject = inject;
            const e2e::outcome r = e2e::run(s, o);
            EXPECT_EQ(r.status, 128 + sig) << r.err;
            EXPECT_EQ(temporaries(s.work()), std::vector<std::string>{});
            const std::string now = slurp(s.at("ZOK.DFT"));
            EXPECT_TRUE(now == sample || e2e::renewed(now, sample)) << now;
            EXPECT_FALSE(r.main_ran);
        }
    }
}

// A warning written to a closed pipe while the caller blocks SIGPIPE: the
// signal it raises is the launcher's own, and must not wait, pending, for
// the main program to unblock it.
TEST(Attack, NoSignalOfTheLaunchersOwnIsLeftPending)
{
    if (!e2e::strace_usable())
        GTEST_SKIP() << "strace cannot trace here";
    e2e::scratch s;
    s.add_main_program();
    e2e::put(s.at("ZOK.DFT"), sample);
    e2e::options o;
    o.blocked_signals = {SIGPIPE};
    o.broken_err = true;
    o.inject = "fsync:error=EIO:when=2";  // the directory's flush: a warning
    const e2e::outcome r = e2e::run(s, o);
    ASSERT_TRUE(r.main_ran);
    const unsigned long long pending = std::strtoull(r.record.at("sigpnd").c_str(), nullptr, 16);
    EXPECT_EQ((pending >> (SIGPIPE - 1)) & 1, 0u) << r.record.at("sigpnd");
    const unsigned long long blocked = std::strtoull(r.record.at("sigblk").c_str(), nullptr, 16);
    EXPECT_EQ((blocked >> (SIGPIPE - 1)) & 1, 1u);
}

// Names are shown, not obeyed: an escape sequence or a line feed in one
// is written as C writes it, and a message stays one line.
TEST(Attack, ControlBytesInNamesAreShown)
{
    struct row {
        std::string arg;
        std::string shown;
    };
    const row rows[] = {
        {"\033[31mrouge.dft", "\\033[31mrouge.dft"},
        {"deux\nlignes.dft", "deux\\nlignes.dft"},
        {"tab\tcr\r\177.dft", "tab\\tcr\\r\\177.dft"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.shown);
        e2e::scratch s;
        e2e::options o;
        o.args = {c.arg};
        const e2e::outcome r = e2e::run(s, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "zok_dep: " + c.shown + " : ouverture impossible : fichier ou repertoire introuvable\n");
    }
}

// A ZOK.DFT that leads to a directory is refused before anything is
// written there.
TEST(Attack, LinkToADirectoryIsRefusedFirst)
{
    e2e::scratch s;
    s.add_main_program();
    e2e::put(s.at("autre.dft"), sample);
    ASSERT_EQ(::mkdir(s.at("dossier").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("dossier", s.at("ZOK.DFT").c_str()), 0);
    e2e::options o;
    o.args = {"autre.dft"};
    const e2e::outcome r = e2e::run(s, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zok_dep: ZOK.DFT -> dossier : remplacement impossible : pas un fichier ordinaire\n");
    EXPECT_EQ(entries(s.at("dossier")), std::vector<std::string>{});
    EXPECT_FALSE(r.main_ran);
}

}  // namespace
