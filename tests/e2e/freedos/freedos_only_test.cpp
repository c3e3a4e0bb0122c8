// What only a DOS kernel shows, on FreeDOS under QEMU beside the shared
// cases (cases.cpp): the memory zok.EXE loses, and disk errors, which
// DOSBox never raises (its DOS calls no critical-error handler): a
// write-protected disk, a drive with no disk in it, a root directory with
// no entry left. Each row is a boot of its own, all of them side by side.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "host.hpp"
#include "launch_cases.hpp"
#include "machine.hpp"
#include "recovery_rows.hpp"

namespace {

using dos_rig::put;
using dos_rig::slurp;

const std::string six_lines(zok::data::six_lines, zok::data::six_lines_size);

std::string text_on(const dos_rows::fat_image& image, const std::string& name)
{
    const auto text = freedos::read_back(image, name);
    return text != nullptr ? *text : "(not there)";
}

// A run of ZOK_DEP.EXE with TAIL in the current folder, its results as ID:
// the stand-in's status 7 and its record on A:.
std::string run_line(const std::string& id, const std::string& tail = {})
{
    const std::string to = "A:\\RESULTS\\" + id;
    return "SET ZOK_STATUS=7\r\nSET ZOK_RECORD=" + to + ".REC\r\nA:\\RUN.COM " + to + ".OUT " + to + ".ERR " + to +
           ".ST A:\\ZOK_DEP.EXE" + (tail.empty() ? "" : " " + tail) + " <NUL";
}

// The boots of these rows, run side by side on first use.
class boots {
public:
    boots()
    {
        const std::string stand_in = dos_rig::dos_build + "/STAND_IN.EXE";
        put(freedos::scratch() + "/ZOK.DFT", six_lines);
        put(freedos::scratch() + "/EMPTY", "");
        int failed = 0;
        const auto m = [&](const dos_rows::fat_image& on, const std::vector<std::string>& args) {
            failed |= on.mtools(args);
        };

        // Started directly, and through the launcher, in an environment
        // larger than the memory it may lose, so that the launcher's own
        // copy of it shows if it is kept. In A:\MEMORY, with no disk in B:
        // for the row of a drive not ready, whose folder is A:\NODISK.
        for (int i = 1; i <= pads; ++i)
            memory.line("SET ZOKPAD" + std::to_string(i) + "=" + pad);
        memory.line("MD A:\\MEMORY");
        memory.line("CD \\MEMORY");
        memory.line("COPY A:\\STAND_IN.EXE ZOK.EXE >NUL");
        memory.line("A:\\RUN.COM A:\\RESULTS\\DIRECT.OUT A:\\RESULTS\\DIRECT.ERR A:\\RESULTS\\DIRECT.ST ZOK.EXE");
        memory.line("COPY ZOKREC.TXT DIRECT.TXT >NUL");
        memory.line("DEL ZOKREC.TXT");
        memory.put_a(freedos::scratch() + "/ZOK.DFT", "SIX.DFT");
        memory.line("COPY A:\\SIX.DFT ZOK.DFT >NUL");
        memory.line("A:\\RUN.COM A:\\RESULTS\\VIA.OUT A:\\RESULTS\\VIA.ERR A:\\RESULTS\\VIA.ST A:\\ZOK_DEP.EXE");
        for (int i = 1; i <= pads; ++i)
            memory.line("SET ZOKPAD" + std::to_string(i) + "=");
        memory.line("MD A:\\NODISK");
        memory.line("CD \\NODISK");
        memory.line("COPY A:\\STAND_IN.EXE ZOK.EXE >NUL");
        memory.line(run_line("NODISK", "B:ZOK.DFT"));
        memory.b = freedos::boot::drive_b::no_disk;

        // A disk QEMU writes nothing to.
        m(protected_b, {"mformat", "-C", "-f", "1440", "::"});
        m(protected_b, {"mcopy", freedos::scratch() + "/ZOK.DFT", "::ZOK.DFT"});
        m(protected_b, {"mcopy", stand_in, "::ZOK.EXE"});
        protect.b_image = protected_b.path();
        protect.b = freedos::boot::drive_b::write_protected;
        protect.line("B:");
        protect.line(run_line("PROTECT"));

        // A root directory with no entry left (224 on a 1.44 MB floppy): no
        // new copy can be made there.
        m(crowded_b, {"mformat", "-C", "-f", "1440", "::"});
        m(crowded_b, {"mcopy", freedos::scratch() + "/ZOK.DFT", "::ZOK.DFT"});
        m(crowded_b, {"mcopy", stand_in, "::ZOK.EXE"});
        for (int i = 1; i <= 222; ++i)
            m(crowded_b, {"mcopy", freedos::scratch() + "/EMPTY", "::E" + std::to_string(i)});
        crowded.b_image = crowded_b.path();
        crowded.line("B:");
        crowded.line(run_line("CROWDED"));
        crowded_names = freedos::names_on(crowded_b);

        // The recovery's rows, each in a folder of B: of its own.
        const std::string stage = freedos::scratch() + "/recovery";
        for (const dos_rows::recovery_row& row : dos_rows::recovery_rows()) {
            const std::string dir = stage + "/" + row.folder;
            std::filesystem::create_directories(dir);
            for (const auto& [name, bytes] : row.before) {
                if (bytes == dos_rows::a_folder)
                    std::filesystem::create_directories(dir + "/" + name);
                else
                    put(dir + "/" + name, bytes);
            }
            put(dir + "/ZOK.EXE", slurp(stand_in));
            recovery.line(std::string("B:\r\nCD \\") + row.folder);
            recovery.line(run_line(row.folder, dos_rows::on_drive(row.tail, "B:")));
        }
        // As under a caller that left files open for the launcher to
        // inherit: one handle free, which the input takes.
        std::filesystem::create_directories(stage + "/HANDLES");
        put(stage + "/HANDLES/ZOK.DFT", six_lines);
        put(stage + "/HANDLES/ZOK.EXE", slurp(stand_in));
        recovery.line("B:\r\nCD \\HANDLES\r\nSET ZOK_HANDLES=1");
        recovery.line(run_line("HANDLES"));
        recovery.line("SET ZOK_HANDLES=");
        m(recovery_b, {"mformat", "-C", "-f", "1440", "::"});
        m(recovery_b, {"mcopy", "-s", "-Q", stage + "/HANDLES", "::/"});
        for (const dos_rows::recovery_row& row : dos_rows::recovery_rows())
            m(recovery_b, {"mcopy", "-s", "-Q", stage + "/" + row.folder, "::/"});
        recovery.b_image = recovery_b.path();

        if (failed != 0) {
            failure = "mtools could not make the images (" + freedos::scratch() + "/mtools.log)";
            return;
        }
        freedos::run_all({&memory, &protect, &crowded, &recovery});
    }

    static constexpr int pads = 6;
    const std::string pad = std::string(120, '0');

    freedos::boot memory{"memory"}, protect{"protect"}, crowded{"crowded"}, recovery{"recovery"};
    dos_rows::fat_image protected_b = freedos::image("protect.img"), crowded_b = freedos::image("crowded.img"),
                        recovery_b = freedos::image("recovery.img");
    std::vector<std::string> crowded_names;
    std::string failure;
};

class FreeDosOnly : public ::testing::Test {
protected:
    static void SetUpTestSuite() { the_boots = std::make_unique<boots>(); }
    static void TearDownTestSuite() { the_boots.reset(); }
    void SetUp() override { ASSERT_EQ(the_boots->failure, ""); }

    static std::string status(const freedos::boot& b, const std::string& id)
    {
        return dos_rows::result(b.results(), id).status;
    }
    static std::string out(const freedos::boot& b, const std::string& id) { return dos_rows::result(b.results(), id).out; }
    static std::string err(const freedos::boot& b, const std::string& id) { return dos_rows::result(b.results(), id).err; }

    static std::unique_ptr<boots> the_boots;
};
std::unique_ptr<boots> FreeDosOnly::the_boots;

TEST_F(FreeDosOnly, WhatTheMainProgramGets)
{
    const freedos::boot& b = the_boots->memory;
    ASSERT_EQ(b.fault(), "");
    const std::string direct = slurp(b.a() + "/MEMORY/DIRECT.TXT");
    const std::string through = slurp(b.a() + "/MEMORY/ZOKREC.TXT");
    EXPECT_EQ(status(b, "VIA"), "0");
    EXPECT_EQ(out(b, "VIA"), "stand-in: sortie standard\r\n");
    EXPECT_EQ(err(b, "VIA"), "stand-in: erreur standard\r\n");
    long lost = 0;
    EXPECT_EQ(dos_rig::main_program_fault(direct, through, boots::pads, the_boots->pad, lost), "");
    std::printf("memory on FreeDOS: zok.EXE loses %ld bytes through the launcher\n", lost);
}

// FreeDOS fails the creation of the new copy with "access denied" once
// the critical-error handler has answered Fail: the cause is the disk's.
TEST_F(FreeDosOnly, WriteProtectedDisk)
{
    const freedos::boot& b = the_boots->protect;
    ASSERT_EQ(b.fault(), "");
    EXPECT_EQ(status(b, "PROTECT"), "1");
    EXPECT_EQ(out(b, "PROTECT"), "");
    EXPECT_EQ(err(b, "PROTECT"),
              "zok_dep: ZOK.DFT : creation du fichier temporaire impossible : disque protege en ecriture\r\n");
    EXPECT_EQ(text_on(the_boots->protected_b, "ZOK.DFT"), six_lines);
    EXPECT_FALSE(dos_rig::is_there(b.results() + "/PROTECT.REC")) << "zok.EXE was started";
}

// An argument on a drive with no disk in it: the cause is the one the
// kernel gave its critical-error handler, which FreeDOS, for QEMU's empty
// floppy drive, calls a general failure; the open's own code would have
// it a file not found.
TEST_F(FreeDosOnly, DriveWithNoDisk)
{
    const freedos::boot& b = the_boots->memory;
    ASSERT_EQ(b.fault(), "");
    EXPECT_EQ(status(b, "NODISK"), "1");
    EXPECT_EQ(out(b, "NODISK"), launch_cases::no_dft);
    EXPECT_EQ(err(b, "NODISK"), "zok_dep: B:ZOK.DFT : ouverture impossible : defaillance generale du disque\r\n");
    EXPECT_EQ(dos_rig::dos_names(b.a() + "/NODISK"), std::vector<std::string>{"ZOK.EXE"});
}

// No entry left in the root for the new copy: FreeDOS says too many files
// are open. A folder that takes no new file is written in place, for the
// usual run where only the stamp changes.
TEST_F(FreeDosOnly, FullRootDirectory)
{
    const freedos::boot& b = the_boots->crowded;
    ASSERT_EQ(b.fault(), "");
    EXPECT_EQ(err(b, "CROWDED"), "");
    EXPECT_EQ(status(b, "CROWDED"), "7");
    const std::string now = text_on(the_boots->crowded_b, "ZOK.DFT");
    EXPECT_TRUE(launch_cases::renewed(now, six_lines)) << "ZOK.DFT now:\n" << now;
    EXPECT_EQ(freedos::names_on(the_boots->crowded_b), the_boots->crowded_names);
    EXPECT_EQ(freedos::fsck(the_boots->crowded_b.path()), "");
}

// What the recovery at start-up does with what lies beside ZOK.DFT, on
// FreeDOS's kernel: its names, its folders, its full name of a path (the
// rows of recovery_rows.hpp, which DOSBox's kernel runs too).
TEST_F(FreeDosOnly, RecoveryTouchesOnlyWhatItMade)
{
    const freedos::boot& b = the_boots->recovery;
    ASSERT_EQ(b.fault(), "");
    const std::string left = freedos::scratch() + "/recovery_after";
    ASSERT_TRUE(the_boots->recovery_b.copy_out(left));
    for (const dos_rows::recovery_row& row : dos_rows::recovery_rows()) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(dos_rows::recovery_fault(row, "B:", status(b, row.folder), out(b, row.folder), err(b, row.folder),
                                           left + "/" + row.folder, {}, ""),
                  "");
    }
}

// One handle free, which the input takes: the check that ZOK.DFT may be
// written finds none left and says so, the file kept.
TEST_F(FreeDosOnly, NoHandleLeft)
{
    const freedos::boot& b = the_boots->recovery;
    ASSERT_EQ(b.fault(), "");
    EXPECT_EQ(status(b, "HANDLES"), "1");
    EXPECT_EQ(err(b, "HANDLES"), "zok_dep: ZOK.DFT : ecriture impossible : trop de fichiers ouverts\r\n");
    const std::string left = freedos::scratch() + "/handles_after";
    ASSERT_TRUE(the_boots->recovery_b.copy_out(left));
    EXPECT_EQ(slurp(left + "/HANDLES/ZOK.DFT"), six_lines);
    EXPECT_EQ(dos_rig::dos_names(left + "/HANDLES"), (std::vector<std::string>{"ZOK.DFT", "ZOK.EXE"}));
}

}  // namespace
