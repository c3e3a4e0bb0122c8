// A power cut just before every sector write of a run, on FreeDOS under
// QEMU: the kernel's own FAT driver, its buffers and its order of writes,
// which DOSBox, whose stops come between whole DOS calls, cannot show.
//
// CUT.COM, resident, counts the sector writes to B: through INT 13h, the
// way the kernel reaches the disk. A first boot counts those of a whole
// run; then, for each N of them, a boot cuts the power just before the
// Nth, the disk is read back and checked with fsck.vfat -n, and another
// boot runs the launcher again the same way, as a batch file would after
// the machine came back. The boots of each step run side by side.
//
// After a cut, ZOK.DFT must be the old file, the complete new one, or a
// state the recovery at start-up puts right (the table `after_cut` below
// says which state ends how); and fsck may find only what the kernel's
// own order of writes leaves (`allowed_findings`).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "host.hpp"
#include "launch_cases.hpp"
#include "machine.hpp"

namespace {

using dos_rig::put;
using dos_rig::slurp;

const std::string six_lines(zok::data::six_lines, zok::data::six_lines_size);
const std::string site(zok::data::site_deux, zok::data::site_deux_size);

// Six lines and enough after them for several clusters (512 bytes on a
// 1.44 MB floppy).
std::string several_clusters()
{
    std::string all = six_lines;
    char line[64];
    for (int i = 1; i <= 90; ++i) {
        const int n = std::snprintf(line, sizeof line, "LIGNE %02d DU RESTE DU FICHIER\r\n", i);
        all.append(line, static_cast<std::size_t>(n));
    }
    return all;
}

// A run whose every write is cut before, and the same run after the cut.
struct scenario {
    const char* name;
    const char* folder;  // the boots' folders begin with it
    std::string dft;     // ZOK.DFT before the run
    const char* argument;  // null: none
    std::string source;    // what the new ZOK.DFT is made from: its label and rest
};

// What a file of the launcher's is after a cut, compared with the old
// ZOK.DFT and the text the run makes from its source.
std::string kind_of(const std::string* bytes, const scenario& s)
{
    if (bytes == nullptr)
        return "absent";
    const std::string& b = *bytes;
    if (b == s.dft)
        return "the old file";
    if (b.empty())
        return "empty";
    if (b.find_first_not_of('\0') == std::string::npos)
        return "zeros";
    const std::string stamp = b.size() >= 33 ? b.substr(18, 15) : std::string();
    const std::string whole = s.source.substr(0, 18) + stamp + "\r\n" + launch_cases::after_line1(s.source);
    if (launch_cases::stamp_of(b).empty() || launch_cases::stamp_of(b) == launch_cases::stamp_of(s.dft)) {
        // Short of a line 1 with a stamp: a beginning of the new text?
        const std::string head = s.source.substr(0, 18);
        return b.size() < 35 && b.compare(0, std::min(b.size(), head.size()), head, 0,
                                          std::min(b.size(), head.size())) == 0
                   ? "a beginning of line 1"
                   : "other";
    }
    if (b == whole)
        return "the new file";
    return whole.compare(0, b.size(), b) == 0 ? "a beginning of the new file" : "other";
}

// What fsck.vfat -n may find after a cut: the kernel writes a FAT's two
// copies one after the other, and a file's clusters before the directory
// entry that holds them; a disk checker (CHKDSK /F) puts both right.
const char* const allowed_findings[] = {
    "FATs differ but appear to be intact.",
    "  Using first FAT.",
    "Reclaimed ",  // lost clusters: "Reclaimed N unused cluster(s) (M bytes)."
    "Leaving filesystem unchanged.",
};

// fsck's lines that are none of those; empty when there are none.
std::string unexpected_findings(const std::string& said)
{
    std::istringstream lines(said);
    std::string line, found;
    while (std::getline(lines, line)) {
        bool allowed = false;
        for (const char* a : allowed_findings)
            allowed = allowed || line.compare(0, std::string(a).size(), a) == 0;
        if (!allowed)
            found += line + "\n";
    }
    return found;
}

// The findings as a word or two each, for the table of cuts.
std::string findings_of(const std::string& said)
{
    std::string words;
    if (said.find("FATs differ") != std::string::npos)
        words = "FATs differ";
    if (said.find("Reclaimed ") != std::string::npos)
        words += std::string(words.empty() ? "" : ", ") + "lost clusters";
    return words.empty() ? "clean" : words;
}

// The state a cut left: what each name holds.
struct cut_state {
    std::string target, fresh, old;  // ZOK.DFT, ZOK$NEW.DFT, ZOK$OLD.DFT
    std::string words() const
    {
        return "ZOK.DFT " + target + ", ZOK$NEW.DFT " + fresh + ", ZOK$OLD.DFT " + old;
    }
};

// How the next run must end after a cut, by the state the cut left: it
// goes on (ZOK.DFT stamped from the source, no copy left, zok.EXE
// started), or it refuses, naming `refused` and leaving every file as it
// is. This is the recovery's table, as the DOS user's guide gives it.
struct outcome {
    const char* target, *fresh, *old;  // the state, as kind_of() words it
    bool goes_on;
    const char* refused;  // the names the refusal gives
    const char* why;
};
const outcome after_cut[] = {
    {"the old file", "absent", "absent", true, nullptr, "nothing written yet"},
    {"the old file", "empty", "absent", true, nullptr, "a new copy of nothing yet: removed"},
    {"the old file", "zeros", "absent", false, "ZOK.DFT (a garder), ZOK$NEW.DFT",
     "zeros are no beginning of a copy: unproved"},
    {"the old file", "a beginning of line 1", "absent", true, nullptr,
     "a beginning of the copy's line 1: removed"},
    {"the old file", "a beginning of the new file", "absent", true, nullptr,
     "a beginning of a copy of ZOK.DFT: removed"},
    {"the old file", "the new file", "absent", true, nullptr, "a whole copy of ZOK.DFT: removed"},
    {"absent", "the new file", "the old file", true, nullptr,
     "a whole copy of the old copy: renamed ZOK.DFT, the old copy removed"},
    {"the new file", "absent", "the old file", true, nullptr,
     "ZOK.DFT a whole copy of the old copy: the old copy removed"},
    {"the new file", "absent", "absent", true, nullptr, "the run was done"},
};
// With an argument, the new text is a copy of the argument: a new copy is
// proved against it, but the old file is no copy of it, and ZOK.DFT made
// from the argument no copy of the old file.
const outcome after_cut_from_another_file[] = {
    {"the old file", "absent", "absent", true, nullptr, "nothing written yet"},
    {"the old file", "empty", "absent", true, nullptr, "a new copy of nothing yet: removed"},
    {"the old file", "zeros", "absent", false, "ZOK.DFT (a garder), ZOK$NEW.DFT",
     "zeros are no beginning of a copy: unproved"},
    {"the old file", "a beginning of line 1", "absent", true, nullptr,
     "a beginning of the copy's line 1: removed"},
    {"the old file", "a beginning of the new file", "absent", true, nullptr,
     "a beginning of a copy of the argument: removed"},
    {"the old file", "the new file", "absent", true, nullptr, "a whole copy of the argument: removed"},
    {"absent", "the new file", "the old file", false, "ZOK$NEW.DFT, ZOK$OLD.DFT (a garder)",
     "the new copy is no copy of the old file: unproved, nothing renamed"},
    {"the new file", "absent", "the old file", false, "ZOK.DFT (a garder), ZOK$OLD.DFT",
     "ZOK.DFT is no copy of the old file: unproved"},
    {"the new file", "absent", "absent", true, nullptr, "the run was done"},
};

const outcome* expected_after(const scenario& s, const cut_state& c)
{
    const bool same_rest = launch_cases::after_line1(s.source) == launch_cases::after_line1(s.dft);
    const outcome* const first = same_rest ? std::begin(after_cut) : std::begin(after_cut_from_another_file);
    const outcome* const last = same_rest ? std::end(after_cut) : std::end(after_cut_from_another_file);
    for (const outcome* o = first; o != last; ++o) {
        if (c.target == o->target && c.fresh == o->fresh && c.old == o->old)
            return o;
    }
    return nullptr;
}

const scenario scenarios[] = {
    {"six lines", "SIX", six_lines, nullptr, six_lines},
    {"several clusters", "BIG", several_clusters(), nullptr, several_clusters()},
    {"an argument, run again with it", "ARG", six_lines, "SITE2.DFT", site},
};

// The batch lines of a run on B:, the stand-in's status 7 and its record
// on A: as ID, so that B: holds nothing but the run's own writes.
void add_run(freedos::boot& b, const scenario& s, const std::string& id)
{
    const std::string to = "A:\\RESULTS\\" + id;
    b.line("B:");
    b.line("SET ZOK_STATUS=7");
    b.line("SET ZOK_RECORD=" + to + ".REC");
    b.line("A:\\RUN.COM " + to + ".OUT " + to + ".ERR " + to + ".ST A:\\ZOK_DEP.EXE" +
           (s.argument != nullptr ? std::string(" ") + s.argument : std::string()) + " <NUL");
    b.line("A:");
}

// B: of a scenario, before its run.
bool make_disk(const scenario& s, const dos_rows::fat_image& disk)
{
    const std::string dir = freedos::scratch() + "/" + s.folder + "_files";
    std::filesystem::create_directories(dir);
    put(dir + "/ZOK.DFT", s.dft);
    int status = disk.format() ? 0 : 1;
    status |= disk.mtools({"mcopy", dir + "/ZOK.DFT", "::ZOK.DFT"});
    status |= disk.mtools({"mcopy", dos_rig::dos_build + "/STAND_IN.EXE", "::ZOK.EXE"});
    if (s.argument != nullptr) {
        put(dir + "/ARG", s.source);
        status |= disk.mtools({"mcopy", dir + "/ARG", std::string("::") + s.argument});
    }
    return status == 0;
}

// The names on B: but the launcher's copies, which the run must not leave.
std::vector<std::string> names_before(const scenario& s)
{
    std::vector<std::string> n{"ZOK.DFT", "ZOK.EXE"};
    if (s.argument != nullptr)
        n.emplace_back(s.argument);
    std::sort(n.begin(), n.end());
    return n;
}

class FreeDosPowerCut : public ::testing::TestWithParam<const scenario*> {};

TEST_P(FreeDosPowerCut, BeforeEverySectorWrite)
{
    const scenario& s = *GetParam();
    const std::string base = std::string(s.folder) + "_disk.img";
    const dos_rows::fat_image disk = freedos::image(base);
    ASSERT_TRUE(make_disk(s, disk)) << "mtools could not make " << disk.path();

    // The whole run, counted.
    freedos::boot counting(std::string(s.folder) + "_count");
    counting.b_image = freedos::scratch() + "/" + s.folder + "_counted.img";
    std::filesystem::copy_file(disk.path(), counting.b_image);
    counting.line("A:\\CUT.COM B 0");
    add_run(counting, s, "RUN");
    counting.line("A:\\CUT.COM ? A:\\RESULTS\\COUNT.TXT");
    counting.run();
    ASSERT_EQ(counting.fault(), "");
    ASSERT_EQ(dos_rows::result(counting.results(), "RUN").status, "7") << slurp(counting.results() + "/RUN.ERR");
    const std::string counted = slurp(counting.results() + "/COUNT.TXT");
    const unsigned writes = static_cast<unsigned>(std::atoi(counted.c_str()));
    // None would mean the kernel reaches the disk past the hooked vector,
    // and every cut below would cut nothing.
    ASSERT_GT(writes, 0u) << "CUT.COM counted no sector write to B: (it said '" << counted << "')";
    std::printf("%s: %u sector writes to B: in a run\n", s.name, writes);

    // A cut before each of them, then the next run, each step's boots side
    // by side.
    std::vector<std::unique_ptr<freedos::boot>> cuts, nexts;
    std::vector<freedos::boot*> all;
    for (unsigned n = 1; n <= writes; ++n) {
        auto b = std::make_unique<freedos::boot>(std::string(s.folder) + "_cut" + std::to_string(n));
        b->b_image = b->dir() + "/b.img";
        std::filesystem::copy_file(disk.path(), b->b_image);
        b->line("A:\\CUT.COM B " + std::to_string(n));
        add_run(*b, s, "RUN");
        all.push_back(b.get());
        cuts.push_back(std::move(b));
    }
    freedos::run_all(all);

    std::vector<cut_state> states(writes);
    std::vector<std::string> findings(writes);
    all.clear();
    for (unsigned n = 1; n <= writes; ++n) {
        const freedos::boot& b = *cuts[n - 1];
        SCOPED_TRACE(std::string(s.name) + ", a cut before write " + std::to_string(n) + " of " +
                     std::to_string(writes));
        ASSERT_EQ(b.fault(freedos::power_cut), "") << "no cut before write " << n;
        const dos_rows::fat_image cut_disk(b.b_image, b.dir() + "/mtools.log");
        cut_state& c = states[n - 1];
        const auto target = freedos::read_back(cut_disk, "ZOK.DFT");
        const auto fresh = freedos::read_back(cut_disk, "ZOK$NEW.DFT");
        const auto old = freedos::read_back(cut_disk, "ZOK$OLD.DFT");
        c = {kind_of(target.get(), s), kind_of(fresh.get(), s), kind_of(old.get(), s)};
        // The old file or the complete new one, under one name or another.
        EXPECT_TRUE(c.target == "the old file" || c.target == "the new file" || c.old == "the old file")
            << c.words();
        if (s.argument != nullptr) {
            const auto argument = freedos::read_back(cut_disk, s.argument);
            EXPECT_TRUE(argument != nullptr && *argument == s.source) << "the argument changed";
        }
        const std::string said = freedos::fsck(b.b_image);
        findings[n - 1] = findings_of(said);
        EXPECT_EQ(unexpected_findings(said), "") << "fsck.vfat -n found what a cut should not leave:\n" << said;

        auto next = std::make_unique<freedos::boot>(std::string(s.folder) + "_next" + std::to_string(n));
        next->b_image = next->dir() + "/b.img";
        std::filesystem::copy_file(b.b_image, next->b_image);
        add_run(*next, s, "NEXT");
        all.push_back(next.get());
        nexts.push_back(std::move(next));
    }
    freedos::run_all(all);

    for (unsigned n = 1; n <= writes; ++n) {
        const freedos::boot& b = *nexts[n - 1];
        const cut_state& c = states[n - 1];
        SCOPED_TRACE(std::string(s.name) + ", the run after a cut before write " + std::to_string(n) + " (" +
                     c.words() + ")");
        const outcome* o = expected_after(s, c);
        std::printf("%s, cut before write %2u of %u: %s; fsck: %s; next run: %s\n", s.name, n, writes,
                    c.words().c_str(), findings[n - 1].c_str(),
                    o == nullptr ? "(no row of the table)" : o->goes_on ? "goes on" : "refused");
        ASSERT_NE(o, nullptr) << "no row of the table after_cut for this state";
        ASSERT_EQ(b.fault(), "");
        const dos_rows::fat_image next_disk(b.b_image, b.dir() + "/mtools.log");
        const auto target = freedos::read_back(next_disk, "ZOK.DFT");
        const std::string err = slurp(b.results() + "/NEXT.ERR");
        EXPECT_EQ(unexpected_findings(freedos::fsck(b.b_image)), "");
        if (o->goes_on) {
            EXPECT_EQ(dos_rows::result(b.results(), "NEXT").status, "7") << err << "(" << o->why << ")";
            EXPECT_EQ(err, "");
            EXPECT_TRUE(dos_rig::is_there(b.results() + "/NEXT.REC")) << "zok.EXE was not started";
            ASSERT_NE(target, nullptr);
            EXPECT_EQ(target->substr(0, 18), s.source.substr(0, 18));
            EXPECT_FALSE(launch_cases::stamp_of(*target).empty()) << *target;
            EXPECT_EQ(launch_cases::after_line1(*target), launch_cases::after_line1(s.source));
            EXPECT_EQ(freedos::names_on(next_disk), names_before(s));
        } else {
            EXPECT_EQ(dos_rows::result(b.results(), "NEXT").status, "1");
            EXPECT_EQ(err, std::string("zok_dep: ") + o->refused +
                               " : reprise d'une reecriture interrompue impossible : copies non reconnues, "
                               "laissees\r\n")
                << "(" << o->why << ")";
            EXPECT_FALSE(dos_rig::is_there(b.results() + "/NEXT.REC")) << "zok.EXE was started";
            // Every proof comes before the first rename or removal: a
            // refusal leaves each name as the cut left it.
            const dos_rows::fat_image cut_disk(cuts[n - 1]->b_image, b.dir() + "/mtools.log");
            EXPECT_EQ(freedos::names_on(next_disk), freedos::names_on(cut_disk));
            for (const char* name : {"ZOK.DFT", "ZOK$NEW.DFT", "ZOK$OLD.DFT"}) {
                const auto before = freedos::read_back(cut_disk, name);
                const auto after = freedos::read_back(next_disk, name);
                EXPECT_TRUE((before == nullptr) == (after == nullptr) && (before == nullptr || *before == *after))
                    << name << " is not as the cut left it";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, FreeDosPowerCut, ::testing::Values(&scenarios[0], &scenarios[1], &scenarios[2]),
                         [](const ::testing::TestParamInfo<const scenario*>& p) {
                             return launch_cases::test_name(p.param->name);
                         });

}  // namespace
