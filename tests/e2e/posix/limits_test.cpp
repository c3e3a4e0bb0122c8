// The limits a run meets: on memory, on the size of a file, on the length
// of a name.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.hpp"
#include "text_mode.hpp"

namespace {

using e2e::entries;
using e2e::renewed;
using e2e::slurp;

const std::string& sample = e2e::six_lines;

// A line 1 of a gigabyte, without its end: only its label is kept, so a
// memory limit far below the file's size changes nothing.
TEST(Limits, HugeLinesCostNoMemory)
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
    const e2e::bare_outcome r = e2e::run_bare(s, {}, long{64} << 20);
    EXPECT_EQ(r.status, 255) << r.err;  // rewritten, and no main program to start
    EXPECT_EQ(r.err, "");
    const std::string now = slurp(file);
    ASSERT_GE(now.size(), 18u);
    EXPECT_EQ(now.substr(0, 18), std::string(18, '\0'));
    EXPECT_EQ(now.substr(now.find("\r\n") + 2), tail.substr(2));
}

// Past the file-size limit the system would kill the launcher in the middle
// of writing; it must refuse as it does on a full disk. The limit falls
// inside the last write (past the first buffer, on no power of two), which
// the system then cuts short: only the next try tells why.
TEST(Limits, FileSizeLimitIsARefusal)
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

// In place, a write that the limit on file sizes would stop half-way is
// never begun: the old line 1 stays whole, and the refusal says so. Only the
// first sector is written: a limit of exactly that much, however large the
// file, lets it through.
TEST(Limits, WriteInPlaceUpToTheSizeLimit)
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

// The temporary file's name fits wherever the target's does.
TEST(Limits, TargetWithTheLongestNameIsReplaced)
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

}  // namespace
