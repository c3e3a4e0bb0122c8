// What only DOS can show of the launcher, in DOSBox beside the shared cases
// (cases.cpp): what zok.EXE gets from it (the tail, the environment, the
// handlers, the memory), the command tail's words, DOS versions and memory
// it refuses, a midnight between the date and the time, large files, a
// stop after each call that changes the disk, FAT images, the same bytes as
// the Linux build for the same second, and the end of a program whose heap
// runs out (HEAPTEST.COM, as no input of the launcher fills it).
//
// These runs use the stand-in without ZOK_RECORD: it writes ZOKREC.TXT in
// its folder, a line on each standard handle, and ends with the status in
// ZOKEXIT.TXT. DOSBox starts from a clock set by libfaketime, so that
// every stamp can be held to the second it was read at.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "recovery_rows.hpp"
#include "rig.hpp"

namespace {

using dos_rig::is_there;
using dos_rig::put;
using dos_rig::slurp;

// The sample (tests/data/cp850_offset_1_bare_lf_ctrl_z.dft): line 4 in
// code page 850, line 7 with a bare line feed, and bytes after a Ctrl-Z,
// which end the data; its offset of 1 hour made `offset`.
std::string with_offset(std::string text, int offset)
{
    const std::string at = "FUSEAU 1 HEURE";
    const std::size_t found = text.find(at);
    // Every row would quietly run with the offset of 1 instead.
    if (found == std::string::npos)
        throw std::logic_error("no \"" + at + "\" in the sample");
    return text.replace(found, at.size(), "FUSEAU " + std::to_string(offset) + " HEURE");
}
std::string sample(int offset)
{
    using namespace zok::data;
    return with_offset(std::string(cp850_offset_1_bare_lf_ctrl_z, cp850_offset_1_bare_lf_ctrl_z_size), offset);
}
// What follows line 1 once rewritten: CR LF everywhere, nothing past Ctrl-Z.
std::string sample_rest(int offset)
{
    using namespace zok::data;
    return with_offset(std::string(cp850_offset_1_bare_lf_ctrl_z_rewritten_rest,
                                   cp850_offset_1_bare_lf_ctrl_z_rewritten_rest_size),
                       offset);
}

// The lines of a text from line `first` (1 on), `count` of them (all when
// negative), each with its line feed.
std::string lines_of(const std::string& text, std::size_t first, long count = -1)
{
    std::size_t at = 0;
    for (std::size_t n = 1; n < first && at < text.size(); ++n)
        at = std::min(text.find('\n', at), text.size() - 1) + 1;
    std::size_t end = at;
    for (long n = 0; (count < 0 || n < count) && end < text.size(); ++n)
        end = std::min(text.find('\n', end), text.size() - 1) + 1;
    return text.substr(at, end - at);
}

std::string after_line1(const std::string& file) { return lines_of(file, 2); }

// The clock every start of these rows is set to, unless a row sets another.
constexpr const char* clock_set = "2026-03-01 00:30:15";

std::time_t utc(const std::string& when)
{
    std::tm t{};
    std::istringstream in(when);
    in >> t.tm_year;
    in.ignore() >> t.tm_mon;
    in.ignore() >> t.tm_mday >> t.tm_hour;
    in.ignore() >> t.tm_min;
    in.ignore() >> t.tm_sec;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return ::timegm(&t);
}

std::string format(std::time_t when, const char* how)
{
    std::tm t{};
    ::gmtime_r(&when, &t);
    char text[32];
    return std::strftime(text, sizeof text, how, &t) != 0 ? std::string(text) : std::string();
}

// The stamp of line 1 of a file, the bytes after the 18 of the label.
std::string stamp_of(const std::string& file)
{
    std::string line = lines_of(file, 1, 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line.size() > 18 ? line.substr(18) : std::string();
}

// What is wrong with line 1 of a file rewritten with `offset` from a clock
// set to `clock`: the label, and a stamp of the second the clock read, which
// may lie a second or two and runs on while the batch runs.
std::string stamp_fault(const std::string& file, int offset, const char* clock = clock_set)
{
    const std::time_t read = utc(clock) - offset * 3600L;
    const std::string low = format(read - 2, "%Y%m%d.%H%M%S"), high = format(read + 45, "%Y%m%d.%H%M%S");
    const std::string stamp = stamp_of(file);
    if (file.compare(0, 18, "STATION MERIDIEN  ") != 0)
        return "label '" + file.substr(0, 18) + "'";
    if (stamp.size() != 15 || stamp < low || stamp > high)
        return "stamp '" + stamp + "' outside " + low + " to " + high;
    return {};
}

std::vector<std::string> names_of(const std::vector<std::string>& names)
{
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Why these rows cannot run here; empty when they can.
std::string unrunnable()
{
    return is_there(dos_rig::faketime) ? std::string() : "libfaketime missing (Debian: faketime)";
}

std::string copy_stand_in(const std::string& dir, const std::string& name = "ZOK.EXE")
{
    return put(dir + "/" + name, slurp(dos_rig::dos_build + "/STAND_IN.EXE")) ? std::string() : "cannot copy";
}

const std::string pad(120, '0');
constexpr int pads = 6;

// A main program DOS cannot start: its header asks for more memory than
// there is.
constexpr char too_big_exe[] =
    "MZ\100\000\001\000\000\000\002\000\377\377\377\377\000\000\000\001"
    "\000\000\000\000\000\000\034\000\000\000\000\000\000\000"
    "\270\000\114\315\041";

// A 40 KB line 1 and line 4.
std::string long_head()
{
    const std::string s = sample(1);
    return "STATION MERIDIEN  " + std::string(40000, '0') + "\r\n" + lines_of(s, 2, 2) + "IMPRIMANTE " +
           std::string(39999, '0') + "4\r\n" + lines_of(s, 5);
}

// Lines past the sixth, `count` of them, each ended by `end`.
std::string many_lines(int count, const char* end)
{
    std::string all;
    char line[64];
    for (int i = 1; i <= count; ++i) {
        const int n = std::snprintf(line, sizeof line, "LIGNE %05d DU RESTE DU FICHIER%s", i, end);
        all.append(line, static_cast<std::size_t>(n));
    }
    return all;
}

// The command tail's words, as DOS hands them over.
struct tail_row {
    const char* name;
    const char* folder;
    const char* file;  // what the folder holds beside ZOK.EXE, the sample with `offset`; null: nothing
    const char* tail;
    const char* err;  // null: ZOK.DFT rewritten from `file` and the main program started; else the one
                      // line of standard error of the refusal
    int offset;
};

const tail_row tail_rows[] = {
    {"blanks before the word, small letters and a second word", "ARG", "SITE2.DFT", "  site2.dft  SECOND", nullptr,
     2},
    {"a tab ends the word as a space does", "ARGTAB", "SITE4.DFT", "SITE4.DFT\tJUNK", nullptr, 4},
    {"a tab before the word is a blank too", "TABFIRST", "SITE5.DFT", "\tSITE5.DFT", nullptr, 5},
    {"blanks alone are no argument", "BLANK", "ZOK.DFT", "   ", nullptr, 3},
    {"a drive that is not there", "ARGDRIVE", nullptr, "Q:ZOK.DFT",
     "zok_dep: Q:ZOK.DFT : ouverture impossible : fichier ou repertoire introuvable", 0},
    {"the device CON", "DEVCON", "ZOK.DFT", "CON", "zok_dep: CON : ouverture impossible : pas un fichier ordinaire",
     1},
};

// The clock's answers to the launcher's readings, in the order it makes
// them (the tests' build takes them from ZOK_CLOCK), and the stamp they
// must give, the offset 0: the date, the time, the date again, and the time
// again when the date changed meanwhile.
struct clock_row {
    const char* name;
    const char* folder;
    const char* answers;
    const char* stamp;
};

const clock_row clock_rows[] = {
    {"midnight between the date and the time", "MIDNIGHT", "20260228,000005,20260301,000005", "20260301.000005"},
    {"midnight between the time and the date read again", "MIDLATE", "20260228,235959,20260301,000001",
     "20260301.000001"},
    {"no midnight: the time read once", "NOMID", "20260228,235959,20260228", "20260228.235959"},
};

// The rows of one DOSBox start, laid out together on first use.
class plain_start {
public:
    plain_start()
    {
        if (!c.ready()) {
            failure = c.failure();
            return;
        }
        std::string dir;
        for (const clock_row& r : clock_rows) {
            dir = c.folder(r.folder);
            put(dir + "/ZOK.DFT", sample(0));
            copy_stand_in(dir);
            c.line(std::string("SET ZOK_CLOCK=") + r.answers);
            c.run(r.folder, r.folder, "\\ZOK_STOP.EXE");
            c.line("SET ZOK_CLOCK=");
        }

        for (const tail_row& r : tail_rows) {
            dir = c.folder(r.folder);
            if (r.file != nullptr)
                put(dir + "/" + r.file, sample(r.offset));
            copy_stand_in(dir);
            c.run(r.folder, r.folder, "\\ZOK_DEP.EXE", r.tail);
        }

        // Started directly, and through the launcher, in an environment
        // larger than the memory it may lose, so that the launcher's own
        // copy of it shows if it is kept.
        dir = c.folder("MEMORY");
        copy_stand_in(dir);
        for (int i = 1; i <= pads; ++i)
            c.line("SET ZOKPAD" + std::to_string(i) + "=" + pad);
        c.run("MEMDIRECT", "MEMORY", "ZOK.EXE");
        c.line("COPY ZOKREC.TXT DIRECT.TXT >NUL");
        c.line("DEL ZOKREC.TXT");
        put(dir + "/ZOK.DFT", sample(1));
        c.run("MEMVIA", "MEMORY", "\\ZOK_DEP.EXE");
        for (int i = 1; i <= pads; ++i)
            c.line("SET ZOKPAD" + std::to_string(i) + "=");

        dir = c.folder("NOSTART");
        put(dir + "/ZOK.DFT", sample(1));
        put(dir + "/ZOK.EXE", std::string(too_big_exe, sizeof too_big_exe - 1));
        c.run("NOSTART", "NOSTART", "\\ZOK_DEP.EXE");

        dir = c.folder("LARGE");
        put(dir + "/ZOK.DFT", lines_of(sample(1), 1, 6) + many_lines(12000, "\n"));
        copy_stand_in(dir);
        c.run("LARGE", "LARGE", "\\ZOK_DEP.EXE");
        dir = c.folder("LONGHEAD");
        put(dir + "/ZOK.DFT", long_head());
        copy_stand_in(dir);
        c.run("LONGHEAD", "LONGHEAD", "\\ZOK_DEP.EXE");

        // The runner needs DOS 3.3 too: the launcher runs alone, and
        // COMMAND.COM tells its status.
        dir = c.folder("OLDDOS");
        put(dir + "/ZOK.DFT", sample(1));
        copy_stand_in(dir);
        c.line("CD \\OLDDOS");
        c.line("VER SET 3 20");
        c.line("\\ZOK_DEP.EXE >\\RESULTS\\OLDDOS.OUT");
        c.line("IF ERRORLEVEL 1 ECHO 1 >\\RESULTS\\OLDDOS.ST");
        c.line("IF ERRORLEVEL 2 ECHO 2 >>\\RESULTS\\OLDDOS.ST");
        c.line("VER SET 5 0");

        // As resident programs before it would leave.
        dir = c.folder("SMALL");
        put(dir + "/ZOK.DFT", sample(1));
        copy_stand_in(dir);
        c.line("SET ZOK_ROOM=48");
        c.run("SMALL", "SMALL", "\\ZOK_DEP.EXE");
        c.line("SET ZOK_ROOM=");

        // As under a caller that left files open for the launcher to
        // inherit: one handle free, which the input takes.
        dir = c.folder("HANDLES");
        put(dir + "/ZOK.DFT", sample(1));
        copy_stand_in(dir);
        c.line("SET ZOK_HANDLES=1");
        c.run("HANDLES", "HANDLES", "\\ZOK_DEP.EXE");
        c.line("SET ZOK_HANDLES=");

        dir = c.folder("HEAP");
        put(dir + "/HEAPTEST.COM", slurp(dos_rig::dos_build + "/HEAPTEST.COM"));
        c.run("HEAP", "HEAP", "HEAPTEST.COM");

        dos_rig::start_options options;
        options.clock = clock_set;
        c.start(options, failure);
    }

    std::string in(const std::string& folder, const std::string& name) const
    {
        return slurp(c.c() + "/" + folder + "/" + name);
    }

    dos_rig::drive c;
    std::string failure;
};

class DosOnlyBatch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (unrunnable().empty())
            rows = std::make_unique<plain_start>();
    }
    static void TearDownTestSuite() { rows.reset(); }

    void SetUp() override
    {
        if (!unrunnable().empty())
            GTEST_SKIP() << unrunnable();
        ASSERT_NE(rows, nullptr) << "the rows were not laid out";
        ASSERT_EQ(rows->failure, "");
    }

    static std::unique_ptr<plain_start> rows;
};
std::unique_ptr<plain_start> DosOnlyBatch::rows;

TEST_F(DosOnlyBatch, MidnightBetweenTheClocksReadings)
{
    const plain_start& r = *rows;
    for (const clock_row& row : clock_rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(r.c.status(row.folder), "0");
        const std::string dft = r.in(row.folder, "ZOK.DFT");
        EXPECT_EQ(stamp_of(dft), row.stamp);
        EXPECT_EQ(after_line1(dft), sample_rest(0));
    }
}

TEST_F(DosOnlyBatch, WhatTheMainProgramGets)
{
    const plain_start& r = *rows;
    const std::string direct = r.in("MEMORY", "DIRECT.TXT");
    const std::string through = r.in("MEMORY", "ZOKREC.TXT");
    EXPECT_EQ(r.c.status("MEMVIA"), "0");
    // Its standard handles are the caller's, and its tail is empty.
    EXPECT_EQ(r.c.out("MEMVIA"), "stand-in: sortie standard\r\n");
    EXPECT_EQ(r.c.err("MEMVIA"), "stand-in: erreur standard\r\n");
    long lost = 0;
    EXPECT_EQ(dos_rig::main_program_fault(direct, through, pads, pad, lost), "");
    std::printf("memory: zok.EXE loses %ld bytes through the launcher\n", lost);
}

TEST_F(DosOnlyBatch, MainProgramNotStarted)
{
    const plain_start& r = *rows;
    EXPECT_EQ(r.c.status("NOSTART"), "255");
    EXPECT_EQ(r.c.out("NOSTART"), "");
    EXPECT_EQ(r.c.err("NOSTART"), "");
    EXPECT_EQ(stamp_fault(r.in("NOSTART", "ZOK.DFT"), 1), "");
}

// Lines of any length and a file of any size go through fixed buffers.
TEST_F(DosOnlyBatch, LargeFiles)
{
    const plain_start& r = *rows;
    {
        SCOPED_TRACE("12,000 lines past the sixth");
        EXPECT_EQ(r.c.status("LARGE"), "0");
        const std::string dft = r.in("LARGE", "ZOK.DFT");
        EXPECT_EQ(stamp_fault(dft, 1), "");
        EXPECT_TRUE(after_line1(dft) == lines_of(sample_rest(1), 1, 5) + many_lines(12000, "\r\n")) << "the rest differs";
    }
    {
        SCOPED_TRACE("a 40 KB line 1 and line 4");
        EXPECT_EQ(r.c.status("LONGHEAD"), "0");
        const std::string dft = r.in("LONGHEAD", "ZOK.DFT");
        EXPECT_EQ(stamp_fault(dft, 1), "");
        EXPECT_TRUE(after_line1(dft) == lines_of(long_head(), 2, 5) + lines_of(sample_rest(1), 6))
            << "the lines after line 1 differ";
        EXPECT_EQ(dos_rig::dos_names(r.c.c() + "/LONGHEAD"),
                  names_of({"ZOK.DFT", "ZOK.EXE", "ZOKREC.TXT"}));
    }
}

// DOS before 3.3 is refused before anything is read.
TEST_F(DosOnlyBatch, OldDos)
{
    const plain_start& r = *rows;
    EXPECT_EQ(r.c.status("OLDDOS"), "1") << "status exactly 1";
    EXPECT_EQ(r.in("OLDDOS", "ZOK.DFT"), sample(1));
    EXPECT_EQ(dos_rig::dos_names(r.c.c() + "/OLDDOS"), names_of({"ZOK.DFT", "ZOK.EXE"}));
}

// Less than the 64 KiB segment the launcher needs: refused before anything
// is read.
TEST_F(DosOnlyBatch, TooLittleMemory)
{
    const plain_start& r = *rows;
    EXPECT_EQ(r.c.status("SMALL"), "1");
    EXPECT_EQ(r.c.out("SMALL"), "");
    EXPECT_EQ(r.c.err("SMALL"), "zok_dep: memoire insuffisante (64 Ko requis)\r\n");
    EXPECT_EQ(r.in("SMALL", "ZOK.DFT"), sample(1));
    EXPECT_EQ(dos_rig::dos_names(r.c.c() + "/SMALL"), names_of({"ZOK.DFT", "ZOK.EXE"}));
}

// One handle free, which the input takes: the check that ZOK.DFT may be
// written, which opens it, finds none left, and says so as it is, though a
// full folder gives a create the same code on some kernels; the file kept.
TEST_F(DosOnlyBatch, NoHandleLeft)
{
    const plain_start& r = *rows;
    EXPECT_EQ(r.c.status("HANDLES"), "1");
    EXPECT_EQ(r.c.err("HANDLES"), "zok_dep: ZOK.DFT : ecriture impossible : trop de fichiers ouverts\r\n");
    EXPECT_EQ(r.in("HANDLES", "ZOK.DFT"), sample(1));
    EXPECT_EQ(dos_rig::dos_names(r.c.c() + "/HANDLES"), names_of({"ZOK.DFT", "ZOK.EXE"}));
}

// A heap run out ends the program as a refusal, status 1, so that a caller
// never reads it as the main program's success; the heap stops short of
// the stack's reserve, which HEAPTEST.COM says of every block it got.
TEST_F(DosOnlyBatch, HeapRunsOut)
{
    const plain_start& r = *rows;
    EXPECT_EQ(r.c.status("HEAP"), "1");
    EXPECT_EQ(r.c.err("HEAP"), "zok_dep: memoire insuffisante\r\n");
    EXPECT_EQ(r.c.out("HEAP"), "heap full up to the stack's reserve\r\n");
}

// The first word of the tail is the file read; ZOK.DFT is written.
TEST_F(DosOnlyBatch, CommandTail)
{
    const plain_start& r = *rows;
    for (const tail_row& row : tail_rows) {
        SCOPED_TRACE(row.name);
        const std::string dir = r.c.c() + "/" + row.folder;
        std::vector<std::string> left{"ZOK.EXE"};
        if (row.file != nullptr) {
            left.emplace_back(row.file);
            if (std::string(row.file) != "ZOK.DFT") {
                EXPECT_EQ(slurp(dir + "/" + row.file), sample(row.offset)) << "the file read changed";
            }
        }
        if (row.err == nullptr) {
            EXPECT_EQ(r.c.status(row.folder), "0");
            const std::string dft = slurp(dir + "/ZOK.DFT");
            EXPECT_EQ(stamp_fault(dft, row.offset), "");
            EXPECT_EQ(after_line1(dft), sample_rest(row.offset));
            left.insert(left.end(), {"ZOK.DFT", "ZOKREC.TXT"});
        } else {
            EXPECT_EQ(r.c.status(row.folder), "1");
            EXPECT_EQ(r.c.out(row.folder), "\r\n  Pas de fichier .dft\r\n\r\n");
            EXPECT_EQ(r.c.err(row.folder), std::string(row.err) + "\r\n");
            if (row.file != nullptr) {
                EXPECT_EQ(slurp(dir + "/" + row.file), sample(row.offset)) << "the file changed";
            }
        }
        std::sort(left.begin(), left.end());
        left.erase(std::unique(left.begin(), left.end()), left.end());
        EXPECT_EQ(dos_rig::dos_names(dir), left);
    }
}

// The calls of a rewrite of the sample that change the disk, as the manual
// page gives them (DOS), in order, each with the launcher's files it
// leaves: a stop is taken after each one, and none after the last.
struct disk_call {
    const char* call;
    std::vector<std::string> left;
};
const std::vector<disk_call> replace_sequence = {
    {"ZOK$NEW.DFT created", {"ZOK$NEW.DFT", "ZOK.DFT"}},
    {"the new text written to it", {"ZOK$NEW.DFT", "ZOK.DFT"}},
    {"ZOK.DFT closed once read", {"ZOK$NEW.DFT", "ZOK.DFT"}},
    {"ZOK$NEW.DFT committed to disk", {"ZOK$NEW.DFT", "ZOK.DFT"}},
    {"ZOK$NEW.DFT closed", {"ZOK$NEW.DFT", "ZOK.DFT"}},
    {"ZOK.DFT renamed ZOK$OLD.DFT", {"ZOK$NEW.DFT", "ZOK$OLD.DFT"}},
    {"ZOK$NEW.DFT renamed ZOK.DFT", {"ZOK$OLD.DFT", "ZOK.DFT"}},
    {"ZOK$OLD.DFT removed", {"ZOK.DFT"}},
    {"DOS's disk buffers flushed", {"ZOK.DFT"}},
};

// A stop after each call that changes the disk, and the next run.
TEST(DosOnly, StopAnywhere)
{
    if (!unrunnable().empty())
        GTEST_SKIP() << unrunnable();
    dos_rig::drive c;
    ASSERT_TRUE(c.ready()) << c.failure();
    const std::size_t calls = replace_sequence.size();
    for (std::size_t n = 1; n <= calls + 1; ++n) {
        const std::string name = "STOP" + std::to_string(n);
        const std::string dir = c.folder(name);
        put(dir + "/ZOK.DFT", sample(1));
        copy_stand_in(dir);
        put(dir + "/ZOKEXIT.TXT", "7\n");
        c.line("SET ZOK_STOP=" + std::to_string(n));
        c.run(name, name, "\\ZOK_STOP.EXE");
        c.line("SET ZOK_STOP=");
    }
    std::string why;
    dos_rig::start_options options;
    options.clock = clock_set;
    ASSERT_TRUE(c.start(options, why)) << why;

    const auto whole = [](const std::string& file) {
        EXPECT_EQ(stamp_fault(file, 1), "");
        EXPECT_EQ(after_line1(file), sample_rest(1));
    };
    for (std::size_t n = 1; n <= calls + 1; ++n) {
        const std::string name = "STOP" + std::to_string(n);
        SCOPED_TRACE(name);
        const std::string dir = c.c() + "/" + name;
        std::vector<std::string> state;
        for (const std::string& e : dos_rig::dos_names(dir)) {
            if (e != "ZOK.EXE" && e != "ZOKEXIT.TXT" && e != "ZOKREC.TXT")
                state.push_back(e);
        }
        // 99 is the switch's own status: the run stopped there. Past the
        // last call, the run goes on to the main program's 7.
        if (n <= calls) {
            const disk_call& step = replace_sequence[n - 1];
            EXPECT_EQ(c.status(name), "99") << "no stop after " << step.call;
            EXPECT_EQ(state, names_of(step.left)) << "after " << step.call;
        } else {
            EXPECT_EQ(c.status(name), "7") << "a stop after the last call of the sequence";
            EXPECT_EQ(state, std::vector<std::string>{"ZOK.DFT"});
        }
        // The old file is whole under one name, the new one once it has its own.
        const bool old_there = is_there(dir + "/ZOK$OLD.DFT"), new_there = is_there(dir + "/ZOK$NEW.DFT");
        if (old_there) {
            EXPECT_EQ(slurp(dir + "/ZOK$OLD.DFT"), sample(1)) << "ZOK$OLD.DFT is not the old file";
            if (is_there(dir + "/ZOK.DFT"))
                whole(slurp(dir + "/ZOK.DFT"));
        } else if (new_there || n == 1) {
            EXPECT_EQ(slurp(dir + "/ZOK.DFT"), sample(1)) << "ZOK.DFT changed before the renames";
        } else {
            whole(slurp(dir + "/ZOK.DFT"));
        }
        // The new copy is whole once written, and the rename to its name needs it.
        if (new_there && n > 2)
            whole(slurp(dir + "/ZOK$NEW.DFT"));
    }

    for (std::size_t n = 1; n <= calls + 1; ++n)
        c.run("NEXT" + std::to_string(n), "STOP" + std::to_string(n), "\\ZOK_DEP.EXE");
    ASSERT_TRUE(c.start(options, why)) << why;
    for (std::size_t n = 1; n <= calls + 1; ++n) {
        const std::string name = "STOP" + std::to_string(n);
        SCOPED_TRACE("the run after " + name);
        EXPECT_EQ(c.status("NEXT" + std::to_string(n)), "7");
        EXPECT_EQ(dos_rig::dos_names(c.c() + "/" + name),
                  names_of({"ZOK.DFT", "ZOK.EXE", "ZOKEXIT.TXT", "ZOKREC.TXT"}));
        whole(slurp(c.c() + "/" + name + "/ZOK.DFT"));
    }
}

// A call that fails once the new file has its name: the launcher says so
// and starts the main program, and what the failure left the next run puts
// right. The tests' build fails the Nth call that changes the disk
// (ZOK_FAIL), counted as in replace_sequence.
TEST(DosOnly, CallFailingAfterTheMoves)
{
    if (!unrunnable().empty())
        GTEST_SKIP() << unrunnable();
    struct late_row {
        const char* folder;  // 5 characters at most: its next run's results are N and the folder
        const char* call;    // of replace_sequence
        const char* warning;
        std::vector<std::string> left;
    };
    const late_row late_rows[] = {
        {"RMOLD", "ZOK$OLD.DFT removed",
         "zok_dep: ZOK$OLD.DFT : suppression du fichier temporaire impossible : acces refuse",
         {"ZOK$OLD.DFT", "ZOK.DFT"}},
        {"FLUSH", "DOS's disk buffers flushed",
         "zok_dep: ZOK.DFT : synchronisation du repertoire impossible : acces refuse", {"ZOK.DFT"}},
    };
    const auto number_of = [](const char* call) {
        std::size_t n = 1;
        while (n <= replace_sequence.size() && std::string(replace_sequence[n - 1].call) != call)
            ++n;
        return n;
    };
    dos_rig::drive c;
    ASSERT_TRUE(c.ready()) << c.failure();
    for (const late_row& row : late_rows) {
        ASSERT_LE(number_of(row.call), replace_sequence.size()) << row.call;
        const std::string dir = c.folder(row.folder);
        put(dir + "/ZOK.DFT", sample(1));
        copy_stand_in(dir);
        put(dir + "/ZOKEXIT.TXT", "7\n");
        c.line("SET ZOK_FAIL=" + std::to_string(number_of(row.call)));
        c.run(row.folder, row.folder, "\\ZOK_STOP.EXE");
        c.line("SET ZOK_FAIL=");
    }
    std::string why;
    dos_rig::start_options options;
    options.clock = clock_set;
    ASSERT_TRUE(c.start(options, why)) << why;
    for (const late_row& row : late_rows) {
        SCOPED_TRACE(row.call);
        const std::string dir = c.c() + "/" + row.folder;
        EXPECT_EQ(c.status(row.folder), "7") << "zok.EXE not started";
        EXPECT_EQ(c.err(row.folder), std::string(row.warning) + "\r\nstand-in: erreur standard\r\n");
        std::vector<std::string> left = row.left;
        left.insert(left.end(), {"ZOK.EXE", "ZOKEXIT.TXT", "ZOKREC.TXT"});
        EXPECT_EQ(dos_rig::dos_names(dir), names_of(left));
        EXPECT_EQ(stamp_fault(slurp(dir + "/ZOK.DFT"), 1), "");
        EXPECT_EQ(after_line1(slurp(dir + "/ZOK.DFT")), sample_rest(1));
        if (is_there(dir + "/ZOK$OLD.DFT")) {
            EXPECT_EQ(slurp(dir + "/ZOK$OLD.DFT"), sample(1)) << "the old copy is not the old file";
        }
        c.run("N" + std::string(row.folder), row.folder, "\\ZOK_DEP.EXE");
    }
    ASSERT_TRUE(c.start(options, why)) << why;
    for (const late_row& row : late_rows) {
        SCOPED_TRACE(std::string("the run after ") + row.call + " failed");
        const std::string dir = c.c() + "/" + row.folder;
        EXPECT_EQ(c.status("N" + std::string(row.folder)), "7");
        EXPECT_EQ(c.err("N" + std::string(row.folder)), "stand-in: erreur standard\r\n");
        EXPECT_EQ(dos_rig::dos_names(dir), names_of({"ZOK.DFT", "ZOK.EXE", "ZOKEXIT.TXT", "ZOKREC.TXT"}));
        EXPECT_EQ(stamp_fault(slurp(dir + "/ZOK.DFT"), 1), "");
        EXPECT_EQ(after_line1(slurp(dir + "/ZOK.DFT")), sample_rest(1));
    }
}

// What the recovery at start-up does with what lies beside ZOK.DFT, on
// DOSBox's kernel (the rows of recovery_rows.hpp).
TEST(DosOnly, RecoveryTouchesOnlyWhatItMade)
{
    if (!unrunnable().empty())
        GTEST_SKIP() << unrunnable();
    dos_rig::drive c;
    ASSERT_TRUE(c.ready()) << c.failure();
    for (const dos_rows::recovery_row& row : dos_rows::recovery_rows()) {
        const std::string dir = c.folder(row.folder);
        for (const auto& [name, bytes] : row.before) {
            if (bytes == dos_rows::a_folder)
                std::filesystem::create_directories(dir + "/" + name);
            else
                put(dir + "/" + name, bytes);
        }
        copy_stand_in(dir);
        c.run(row.folder, row.folder, "\\ZOK_DEP.EXE", dos_rows::on_drive(row.tail, "C:"));
    }
    std::string why;
    dos_rig::start_options options;
    options.clock = clock_set;
    ASSERT_TRUE(c.start(options, why)) << why;
    for (const dos_rows::recovery_row& row : dos_rows::recovery_rows()) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(dos_rows::recovery_fault(row, "C:", c.status(row.folder), c.out(row.folder), c.err(row.folder),
                                           c.c() + "/" + row.folder, {"ZOKREC.TXT"}, "stand-in: erreur standard\r\n"),
                  "");
    }
}

// mtools on an image, its output; `status` its exit status.
std::string mtools(const dos_rig::drive& c, const std::string& image, std::vector<std::string> args,
                   int* status = nullptr)
{
    args.insert(args.begin() + 1, {"-i", image});
    std::string output;
    const int s = dos_rig::run(args, {"MTOOLS_SKIP_CHECK=1"}, c.scratch() + "/mtools.log", &output);
    if (status != nullptr)
        *status = s;
    return output;
}

// The names of an image's root, as mdir -a -b gives them, sorted.
std::vector<std::string> root_of(const dos_rig::drive& c, const std::string& image)
{
    std::vector<std::string> names;
    std::istringstream lines(mtools(c, image, {"mdir", "-a", "-b", "::"}));
    for (std::string line; std::getline(lines, line);) {
        line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
        if (!line.empty())
            names.push_back(line);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// On a FAT disk image, where DOSBox keeps attributes and a disk can fill:
// hidden, system and archive carried over, the read-only attribute refused,
// a full disk refused with the old file kept.
TEST(DosOnly, FatDisk)
{
    if (!unrunnable().empty())
        GTEST_SKIP() << unrunnable();
    if (!dos_rig::on_path("mformat"))
        GTEST_SKIP() << "mtools missing (Debian: mtools)";
    dos_rig::drive c;
    ASSERT_TRUE(c.ready()) << c.failure();
    const std::string scratch = c.scratch();
    const std::string image = scratch + "/disk.img", full = scratch + "/full.img", crowded = scratch + "/crowded.img";
    const std::string stand_in = dos_rig::dos_build + "/STAND_IN.EXE";
    const std::string large = lines_of(sample(1), 1, 6) + many_lines(200, "\r\n");
    ASSERT_TRUE(put(scratch + "/ZOK.DFT", sample(1)));
    ASSERT_TRUE(put(scratch + "/LARGE.DFT", large));
    int failed = 0;
    const auto m = [&](const std::string& on, const std::vector<std::string>& args) {
        int s = 0;
        mtools(c, on, args, &s);
        failed |= s;
    };
    m(image, {"mformat", "-C", "-f", "1440", "::"});
    m(image, {"mcopy", scratch + "/ZOK.DFT", "::ZOK.DFT"});
    m(image, {"mcopy", stand_in, "::ZOK.EXE"});
    m(image, {"mattrib", "+h", "+s", "+a", "::ZOK.DFT"});
    m(image, {"mmd", "::RO"});
    m(image, {"mcopy", scratch + "/ZOK.DFT", "::RO/ZOK.DFT"});
    m(image, {"mcopy", stand_in, "::RO/ZOK.EXE"});
    m(image, {"mattrib", "+r", "::RO/ZOK.DFT"});
    // A disk with three sectors free: the new copy cannot be written.
    m(full, {"mformat", "-C", "-f", "1440", "::"});
    m(full, {"mcopy", scratch + "/LARGE.DFT", "::ZOK.DFT"});
    m(full, {"mcopy", stand_in, "::ZOK.EXE"});
    const std::string listing = mtools(c, full, {"mdir", "::"});
    const std::size_t bytes_free = listing.find(" bytes free");
    ASSERT_NE(bytes_free, std::string::npos) << listing;
    std::string figure;
    for (std::size_t i = listing.rfind('\n', bytes_free) + 1; i < bytes_free; ++i) {
        if (listing[i] != ' ')
            figure += listing[i];
    }
    ASSERT_TRUE(put(scratch + "/FILL", std::string(std::stoul(figure) - 1536, '\0')));
    m(full, {"mcopy", scratch + "/FILL", "::FILL"});
    // A root directory with no entry left (224 on a 1.44 MB floppy): no new
    // copy can be made.
    // Its ZOK.DFT as the launcher writes one, so that only the stamp changes.
    ASSERT_TRUE(put(scratch + "/CLEAN.DFT", lines_of(sample(1), 1, 1) + sample_rest(1)));
    m(crowded, {"mformat", "-C", "-f", "1440", "::"});
    m(crowded, {"mcopy", scratch + "/CLEAN.DFT", "::ZOK.DFT"});
    m(crowded, {"mcopy", stand_in, "::ZOK.EXE"});
    ASSERT_TRUE(put(scratch + "/EMPTY", ""));
    for (int i = 1; i <= 222; ++i)
        m(crowded, {"mcopy", scratch + "/EMPTY", "::E" + std::to_string(i)});
    ASSERT_EQ(failed, 0) << "mtools could not make the images (" << scratch << "/mtools.log)";

    // One floppy image a start: with two, DOSBox hangs on the second.
    std::string why;
    dos_rig::start_options options;
    options.clock = clock_set;
    const auto on_d = [&](const std::string& on, const std::vector<std::pair<std::string, std::string>>& runs) {
        c.line("IMGMOUNT D " + on + " -t floppy");
        c.line("D:");
        for (const auto& [folder, id] : runs) {
            c.line("CD \\" + folder);
            const std::string results = "C:\\RESULTS\\" + id;
            std::string run = "C:\\RUN.COM ";
            run += results + ".OUT ";
            run += results + ".ERR ";
            run += results + ".ST C:\\ZOK_DEP.EXE";
            c.line(run);
        }
        c.line("C:");
        return c.start(options, why);
    };
    ASSERT_TRUE(on_d(image, {{"", "ATTRIB"}, {"RO", "RDATTR"}})) << why;
    ASSERT_TRUE(on_d(full, {{"", "FULL"}})) << why;
    // The stand-in's record goes to C:, as the full root takes no file.
    c.line("SET ZOK_STATUS=7");
    c.line("SET ZOK_RECORD=C:\\RESULTS\\CROWDED.REC");
    ASSERT_TRUE(on_d(crowded, {{"", "CROWDED"}})) << why;

    {
        SCOPED_TRACE("hidden, system and archive");
        EXPECT_EQ(c.status("ATTRIB"), "0");
        const std::string attributes = mtools(c, image, {"mattrib", "::ZOK.DFT"});
        EXPECT_EQ(attributes.compare(0, 8, "  A  SH "), 0) << "attributes now " << attributes;
        m(image, {"mcopy", "-n", "::ZOK.DFT", scratch + "/after.dft"});
        const std::string after = slurp(scratch + "/after.dft");
        EXPECT_EQ(stamp_fault(after, 1), "");
        EXPECT_EQ(after_line1(after), sample_rest(1));
        EXPECT_EQ(root_of(c, image), names_of({"::/RO/", "::/ZOK.DFT", "::/ZOK.EXE", "::/ZOKREC.TXT"}));
    }
    {
        SCOPED_TRACE("the read-only attribute");
        EXPECT_EQ(c.status("RDATTR"), "1");
        EXPECT_EQ(c.err("RDATTR"), "zok_dep: ZOK.DFT : ecriture impossible : acces refuse\r\n");
        m(image, {"mcopy", "-n", "::RO/ZOK.DFT", scratch + "/ro.dft"});
        EXPECT_EQ(slurp(scratch + "/ro.dft"), sample(1)) << "the read-only ZOK.DFT changed";
    }
    {
        SCOPED_TRACE("a full disk");
        EXPECT_EQ(c.status("FULL"), "1");
        EXPECT_EQ(c.out("FULL"), "");
        EXPECT_EQ(c.err("FULL"), "zok_dep: ZOK.DFT : ecriture impossible : disque plein\r\n");
        m(full, {"mcopy", "-n", "::ZOK.DFT", scratch + "/full.dft"});
        EXPECT_EQ(slurp(scratch + "/full.dft"), large) << "ZOK.DFT changed on the full disk";
        EXPECT_EQ(root_of(c, full), names_of({"::/FILL", "::/ZOK.DFT", "::/ZOK.EXE"}));
    }
    {
        // DOSBox says the file is not found, MS-DOS access denied: either
        // way a folder that takes no new file, where the usual run is
        // written in place.
        SCOPED_TRACE("a full root directory");
        m(crowded, {"mcopy", "-n", "::ZOK.DFT", scratch + "/crowded.dft"});
        const std::string after = slurp(scratch + "/crowded.dft");
        EXPECT_EQ(c.status("CROWDED"), "7");
        EXPECT_TRUE(is_there(c.c() + "/RESULTS/CROWDED.REC")) << "zok.EXE was not started";
        EXPECT_EQ(c.err("CROWDED"), "");
        EXPECT_EQ(stamp_fault(after, 1), "");
        EXPECT_EQ(after_line1(after), sample_rest(1));
        const std::vector<std::string> root = root_of(c, crowded);
        EXPECT_EQ(root.size(), 224u);
        for (const std::string& n : root)
            EXPECT_EQ(n.find("ZOK$"), std::string::npos) << "a file of the launcher's own left: " << n;
    }
}

// The Linux build's bytes for the same file and second: for each clock,
// offsets that move the date across a month's end, a leap day and a year's
// end. The second the DOS clock read is the stamp shifted back by the
// offset; the Linux build is then run at that second.
TEST(DosOnly, SameAsLinux)
{
    if (!unrunnable().empty())
        GTEST_SKIP() << unrunnable();
    dos_rig::drive c;
    ASSERT_TRUE(c.ready()) << c.failure();
    const int offsets[] = {-24, -13, -1, 0, 1, 5, 12, 24};
    const char* clocks[] = {"2026-03-01 00:30:15", "2028-02-29 23:40:15", "2026-12-31 23:50:15"};
    unsigned compared = 0, k = 0;
    for (const char* at : clocks) {
        ++k;
        const auto folder = [&](std::size_t i) { return "L" + std::to_string(k) + "_" + std::to_string(i); };
        for (std::size_t i = 0; i < std::size(offsets); ++i) {
            put(c.folder(folder(i)) + "/ZOK.DFT", sample(offsets[i]));
            c.run(folder(i), folder(i), "\\ZOK_DEP.EXE");
        }
        std::string why;
        dos_rig::start_options options;
        options.clock = at;
        ASSERT_TRUE(c.start(options, why)) << why;
        for (std::size_t i = 0; i < std::size(offsets); ++i) {
            const int o = offsets[i];
            SCOPED_TRACE(std::string(at) + ", offset " + std::to_string(o));
            const std::string dos = slurp(c.c() + "/" + folder(i) + "/ZOK.DFT");
            const std::string s = stamp_of(dos);
            std::tm t{};
            const char* end = ::strptime(s.c_str(), "%Y%m%d.%H%M%S", &t);
            if (s.size() != 15 || end == nullptr || *end != '\0') {
                ADD_FAILURE() << "no stamp in '" << s << "'";
                continue;
            }
            const std::time_t read_at = ::timegm(&t) + o * 3600L;
            const long gap = static_cast<long>(read_at - utc(at));
            EXPECT_TRUE(gap >= -2 && gap <= 45) << "the DOS clock read " << format(read_at, "%F %T");
            if (dos_rig::linux_build.empty())
                continue;
            const std::string linux_dir = c.scratch() + "/linux/" + folder(i);
            std::filesystem::create_directories(linux_dir);
            put(linux_dir + "/ZOK.DFT", sample(o));
            dos_rig::run({dos_rig::linux_build},
                         {"TZ=UTC0", std::string("LD_PRELOAD=") + dos_rig::faketime,
                          "FAKETIME=" + format(read_at, "%F %T")},
                         c.scratch() + "/linux.log", nullptr, linux_dir);
            const std::string linux = slurp(linux_dir + "/ZOK.DFT");
            EXPECT_TRUE(linux == dos) << "DOS wrote " << lines_of(dos, 1, 1) << ", Linux " << lines_of(linux, 1, 1);
            ++compared;
        }
    }
    if (dos_rig::linux_build.empty())
        GTEST_SKIP() << "no dynamically linked Linux build given: the stamps were held to the clock, but not "
                        "compared with its bytes";
    std::printf("same bytes as the Linux build: %u stamps compared\n", compared);
}

}  // namespace
