// Launchers on one file: each takes its turn, a slow holder is waited for,
// and what a killed one left is stepped over.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace {

using e2e::entries;
using e2e::renewed;
using e2e::slurp;

const std::string& sample = e2e::six_lines;

// A slow holder is waited for while it makes progress: two launchers on a
// 8 MB file, each write of theirs slowed to a tenth of a second, as a
// medium of about 1 MB/s would: each turn takes some seven seconds, during
// which ZOK.DFT does not change, but the holder's temporary file grows.
// Both start the main program.
TEST(Turns, SlowHolderIsWaitedForWhileItWrites)
{
    if (!e2e::strace_usable())
        E2E_SKIP_WITHOUT("strace cannot trace here");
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
TEST(Turns, LaunchersStartedTogetherAllGoOn)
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

// What a killed run left under the very name this run would pick is
// stepped over and left alone: it may be another launcher's.
TEST(Turns, StaleTemporaryFilesDoNotCollide)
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

}  // namespace
