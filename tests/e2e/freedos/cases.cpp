// The DOS build's tests on FreeDOS under QEMU, one host program: the
// end-to-end cases every system shares (tests/e2e/launch_cases.hpp), here,
// checked by the one checker as in DOSBox (rows.hpp says how DOS reads the
// table); what needs a DOS kernel, in freedos_only_test.cpp; a power cut
// before every sector write of a run, in power_cut_test.cpp.
//
//   freedos_cases [GOOGLETEST FLAGS] DOS_BUILD BOOT_FLOPPY
//
// DOS_BUILD holds ZOK_DEP.EXE and the test programs (RUN.COM, STAND_IN.EXE,
// OFF.COM, CUT.COM); BOOT_FLOPPY is a FreeDOS boot floppy, unpacked. Exit
// status 77 when QEMU or mtools is missing. ZOK_JOBS boots run at once (2
// by default); ZOK_KEEP_SCRATCH=1 keeps the boots' folders, and says where.
//
// Every row lies on one FAT floppy, drive B:, its read-only and hidden
// attributes the disk's own, set with mattrib; every row runs in one boot,
// before any is checked.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "checker.hpp"
#include "host.hpp"
#include "launch_cases.hpp"
#include "machine.hpp"
#include "rows.hpp"

namespace {

using launch_cases::launch_case;

class rig : public dos_rows::rig_rows {
public:
    // Lays every row out on B: and runs the boot; false, with the reason
    // in `why`, when the rig itself failed.
    bool run_all(std::string& why);

    const dos_rows::laid_out& row(const launch_case* c) const override { return rows_.at(c); }
    std::string host_folder(const dos_rows::laid_out&, const std::string& folder) const override
    {
        return b_copy_ + "/" + folder;
    }
    std::string identity(const dos_rows::laid_out&, const std::string& folder,
                         const std::string& name) const override
    {
        return b_.identity(folder + "/" + name);
    }
    launch_cases::observed result(const std::string& folder) const override
    {
        return dos_rows::result(boot_.results(), folder);
    }

private:
    void lay_out(const launch_case& c, dos_rows::laid_out& r, const std::string& folder);

    freedos::boot boot_{"shared"};
    dos_rows::fat_image b_ = freedos::image("shared.img");
    std::string b_copy_ = boot_.dir() + "/b";
    std::map<const launch_case*, dos_rows::laid_out> rows_;
};

void rig::lay_out(const launch_case& c, dos_rows::laid_out& r, const std::string& folder)
{
    const std::string dir = boot_.dir() + "/stage/" + folder;
    const dos_rows::staged s = dos_rows::stage(c, dir, true);
    if (!s.broken.empty()) {
        r.broken = s.broken;
        return;
    }
    if (!b_.put_row(dir, folder, s)) {
        r.broken = "mtools could not lay the row out on B: (" + freedos::scratch() + "/mtools.log)";
        return;
    }
    for (const launch_cases::entry& e : c.files) {
        if (e.name == nullptr)
            break;
        if (!e.is_folder)
            r.identity[e.name] = b_.identity(folder + "/" + e.name);
    }
    boot_.line(dos_rows::run_lines(c, 'B', folder, "A:\\RESULTS", "A:\\", folder != r.folder));
}

bool rig::run_all(std::string& why)
{
    if (!b_.format()) {
        why = "mformat failed (" + freedos::scratch() + "/mtools.log)";
        return false;
    }
    unsigned n = 0;
    for (const launch_case* c : launch_cases::rows_for(launch_cases::dos)) {
        dos_rows::laid_out& r = rows_[c];
        r.drive = 'B';
        r.on_image = true;
        ++n;
        r.folder = "R" + std::to_string(n);
        lay_out(*c, r, r.folder);
        if (r.broken.empty() && launch_cases::runs_joined(*c)) {
            r.joined = "J" + std::to_string(n);
            dos_rows::laid_out again;
            lay_out(*c, again, r.joined);
            r.broken = again.broken;
        }
    }
    boot_.b_image = b_.path();
    boot_.run();
    why = boot_.fault();
    if (!why.empty())
        return false;
    if (!b_.copy_out(b_copy_)) {
        why = "cannot copy B: back (" + freedos::scratch() + "/mtools.log)";
        return false;
    }
    return true;
}

// Every row runs in the suite's one boot, before any is checked.
ZOK_DOS_SHARED_ROWS(rig, "the FreeDOS rig");

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: freedos_cases [GOOGLETEST FLAGS] DOS_BUILD BOOT_FLOPPY\n");
        return 2;
    }
    dos_rig::dos_build = argv[1];
    freedos::boot_floppy = argv[2];
    const char* jobs = std::getenv("ZOK_JOBS");
    if (jobs != nullptr && std::atoi(jobs) > 0)
        freedos::jobs = static_cast<unsigned>(std::atoi(jobs));
    for (const char* command : {"qemu-system-i386", "mformat", "fsck.vfat"}) {
        if (!dos_rig::on_path(command)) {
            std::printf("%s missing (Debian: qemu-system-x86, mtools, dosfstools): FreeDOS is not tested\n",
                        command);
            return 77;
        }
    }
    if (!dos_rig::is_there(freedos::boot_floppy)) {
        std::printf("no FreeDOS boot floppy at %s\n", freedos::boot_floppy.c_str());
        return 77;
    }
    for (const char* program : {"ZOK_DEP.EXE", "RUN.COM", "STAND_IN.EXE", "OFF.COM", "CUT.COM"}) {
        if (!dos_rig::is_there(dos_rig::dos_build + "/" + program)) {
            std::printf("no %s in %s: make dos builds it\n", program, dos_rig::dos_build.c_str());
            return 77;
        }
    }
    if (freedos::scratch().empty()) {
        std::printf("mkdtemp failed\n");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const int status = RUN_ALL_TESTS();
    std::printf("%u boots of FreeDOS, %.1f s of QEMU, in %.1f s\n", freedos::boots_run(), freedos::boot_seconds(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return status;
}
