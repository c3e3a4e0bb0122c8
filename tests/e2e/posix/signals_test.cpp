// Signals: sent while the temporary file exists or while its guard is set,
// and the settings the caller gave, which the main program gets back.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace {

using e2e::slurp;

const std::string& sample = e2e::six_lines;

// Any signal that would end the launcher and that it can hold back, sent
// while the temporary file exists, ends the launcher only once the file is
// gone, and then as it would have (a core dump where that is the default):
// a caller sees the signal, the main program does not start, and ZOK.DFT
// is the old file or the complete new one. An ignored one stays ignored.
// SIGPIPE and SIGXFSZ from another process are among them, with a size
// limit too, where the launcher's writes guard against a SIGXFSZ of their
// own: one that was pending already is not theirs, and still ends the run.
// So does one from just before the temporary file is made to the moment
// its guard holds: at the return of the open that makes it, and at each
// signal call around it, as a run without faults makes them.
TEST(Signals, SignalDuringTheRunLeavesNoTemporaryFile)
{
    if (!e2e::strace_usable())
        E2E_SKIP_WITHOUT("strace cannot trace here");
    struct row {
        std::string inject;
        std::vector<int> ignored;
        int status;  // 0: the run goes on to the main program
        long size_limit = -1;
        std::size_t extra = 0;  // bytes of lines past the sample's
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
        // The same over a file of many writes: pending from the first, it
        // must outlast the guard of each one after.
        {"write:signal=XFSZ:when=1", {}, 128 + SIGXFSZ, 8 << 20, 3 << 20},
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

    // Around the guard: the calls from main (its first names ZOK.DFT) to the
    // first write, which is the temporary file's, that make the file or set
    // the signals, each as "call:...:when=N" counts it, and a signal at each.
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
            rows.push_back({call.substr(0, colon) + ":signal=" + std::to_string(sig) + call.substr(colon), {}, 128 + sig});
        }
    }

    for (const row& c : rows) {
        SCOPED_TRACE(c.inject);
        e2e::scratch s;
        s.add_main_program();
        std::string old = sample;
        while (old.size() < sample.size() + c.extra)
            old += "LIGNE DU RESTE DU FICHIER, COPIEE TELLE QUELLE, POUR QU'IL FAILLE PLUSIEURS ECRITURES\r\n";
        e2e::put(s.at("ZOK.DFT"), old);
        e2e::options o;
        o.inject = c.inject;
        o.ignored_signals = c.ignored;
        o.file_size_limit = c.size_limit;
        const e2e::outcome r = e2e::run(s, o);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(e2e::temporaries(s.work()), std::vector<std::string>{});
        const std::string now = slurp(s.at("ZOK.DFT"));
        if (c.status == 0) {
            EXPECT_TRUE(e2e::renewed(now, old));
        } else {
            EXPECT_TRUE(now == old || e2e::renewed(now, old)) << now.substr(0, 200);
            EXPECT_FALSE(r.main_ran);
        }
    }
}

// The signals the launcher ignores for itself, and those it guards the
// temporary file against, go back as they were before the main program
// starts; it leaves none blocked that the caller did not, and none of its
// own pending: a warning written to a closed pipe while the caller blocks
// SIGPIPE raises one that must not wait for the main program to unblock it.
TEST(Signals, MainProgramGetsTheSignalSettingsTheLauncherGot)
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
        bool broken_err = false;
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
        {"a warning to a closed pipe, SIGPIPE blocked", {}, {SIGPIPE}, "fsync:error=EIO:when=2", true},
    };
    std::vector<std::string> left;  // rows that need strace, where it cannot trace
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        if (*c.inject != '\0' && !e2e::strace_usable()) {
            left.emplace_back(c.name);
            continue;
        }
        e2e::scratch s;
        s.add_main_program();
        e2e::put(s.at("ZOK.DFT"), sample);
        e2e::options o;
        o.ignored_signals = c.ignored;
        o.blocked_signals = c.blocked;
        o.inject = c.inject;
        o.broken_err = c.broken_err;
        const e2e::outcome r = e2e::run(s, o);
        ASSERT_TRUE(r.main_ran) << r.err;
        EXPECT_EQ(bits(r.record.at("sigign")), c.ignored);
        EXPECT_EQ(bits(r.record.at("sigblk")), c.blocked);
        EXPECT_EQ(bits(r.record.at("sigpnd")), std::vector<int>{});
    }
    if (!left.empty())
        E2E_SKIP_WITHOUT(e2e::untraced(left));
}

}  // namespace
