// The DOS build's tests in DOSBox, one host program: the end-to-end cases
// every system shares (tests/e2e/launch_cases.hpp), here, and what only DOS
// can show, in dos_only_test.cpp. For the shared cases it lays out every
// row with the dos bit in a folder of a scratch drive, runs them all in one
// DOSBox start (and one more for the rows that need another user), then
// hands what each run left to the checker (tests/e2e/checker.hpp).
//
//   dos_cases [GOOGLETEST FLAGS] [DOS_BUILD [LINUX_ZOK_DEP]]
//
// DOS_BUILD (else ZOK_DOS_BUILD in the environment, else the DOS build
// beside this one) holds ZOK_DEP.EXE, ZOK_STOP.EXE, RUN.COM and
// STAND_IN.EXE. LINUX_ZOK_DEP, a dynamically linked Linux build (whose clock
// libfaketime can set), is compared byte for byte with the DOS one. Exit
// status 77 when DOSBox or the DOS build is missing. ZOK_KEEP_SCRATCH=1
// keeps the scratch drives, and says where they are.
//
// How DOS reads the table's words is rows.hpp's, shared with the FreeDOS
// harness. Here, in DOSBox:
// - a host folder mounted as drive C shows no attributes, and root writes
//   any file: a row with a hidden file runs on a FAT floppy image, drive D,
//   its attributes set there; a row with a read-only file and no hidden one
//   runs on drive C in a second start, DOSBox as user nobody and the file
//   root's.
// A row this machine cannot set up (no mtools, not root) is skipped, and
// says why.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "checker.hpp"
#include "launch_cases.hpp"
#include "rig.hpp"
#include "rows.hpp"

namespace {

namespace fs = std::filesystem;
using dos_rig::is_there;
using dos_rig::on_path;
using launch_cases::launch_case;

// Where a row's folder is.
enum class drive { c, c_as_nobody, floppy };

// Why this machine cannot run a row; empty when it can.
std::string unrunnable(bool floppy, bool as_nobody)
{
    if (floppy && !on_path("mformat"))
        return "a hidden file needs a FAT image, and mtools is missing (Debian: mtools)";
    if (as_nobody && ::geteuid() != 0)
        return "a read-only file needs DOSBox run as another user, which only root can do here";
    return {};
}

std::string host_identity(const std::string& path)
{
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0)
        return "(not there)";
    return "file " + std::to_string(st.st_ino) + ", written " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ", mode " + std::to_string(st.st_mode);
}

// Every row laid out on drive C, or for a hidden file on the floppy, and
// run in DOSBox starts.
class box : public dos_rows::rig_rows {
public:
    // Lays out every row and runs the DOSBox starts; false when the rig
    // itself failed, with the reason in `why`.
    bool run_all(std::string& why);

    const dos_rows::laid_out& row(const launch_case* c) const override { return rows_.at(c); }
    std::string host_folder(const dos_rows::laid_out& r, const std::string& folder) const override
    {
        return (r.on_image ? floppy_copy_ : c_.c()) + "/" + folder;
    }
    std::string identity(const dos_rows::laid_out& r, const std::string& folder,
                         const std::string& name) const override
    {
        if (r.on_image)
            return image_.identity(folder + "/" + name);
        const std::string path = dos_rows::dos_path(host_folder(r, folder), name);
        return path.empty() ? "(not there)" : host_identity(path);
    }
    launch_cases::observed result(const std::string& folder) const override
    {
        return dos_rows::result(c_.c() + "/RESULTS", folder);
    }

private:
    void lay_out(const launch_case& c, dos_rows::laid_out& r, drive on, const std::string& folder);
    void add_run(const launch_case& c, const dos_rows::laid_out& r, const std::string& folder, bool joined)
    {
        c_.line(dos_rows::run_lines(c, r.drive, folder, "C:\\RESULTS", "C:\\", joined) + "C:");
    }

    dos_rig::drive c_;
    dos_rows::fat_image image_;
    std::string floppy_copy_;
    std::map<const launch_case*, dos_rows::laid_out> rows_;
};

// Makes a row's entries in drive C's folder, or for the floppy in a host
// folder copied onto it after, with DOS's capitals.
void box::lay_out(const launch_case& c, dos_rows::laid_out& r, drive on, const std::string& folder)
{
    const bool floppy = on == drive::floppy;
    const std::string dir = (floppy ? c_.scratch() + "/stage" : c_.c()) + "/" + folder;
    const dos_rows::staged s = dos_rows::stage(c, dir, floppy);
    if (!s.broken.empty()) {
        r.broken = s.broken;
        return;
    }
    if (floppy) {
        if (!image_.put_row(dir, folder, s)) {
            r.broken = "mtools could not lay the row out on the floppy (" + c_.scratch() + "/mtools.log)";
            return;
        }
    } else if (on == drive::c_as_nobody) {
        // The read-only files stay root's and cannot be written; the rest
        // is the user's, who may make and remove files beside them.
        const passwd* user = ::getpwnam("nobody");
        if (user == nullptr) {
            r.broken = "no user nobody";
            return;
        }
        std::vector<std::string> own{dir};
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
            own.push_back(e.path().string());
        for (const std::string& p : own) {
            bool locked = false;
            for (const auto& a : s.attributed)
                locked = locked || (p == dir + "/" + a.first && (a.second & launch_cases::read_only) != 0);
            if (locked ? ::chmod(p.c_str(), 0444) != 0 : ::chown(p.c_str(), user->pw_uid, user->pw_gid) != 0) {
                r.broken = "cannot hand " + p + " to nobody";
                return;
            }
        }
    }

    for (const launch_cases::entry& e : c.files) {
        if (e.name == nullptr)
            break;
        if (!e.is_folder)
            r.identity[e.name] = floppy ? image_.identity(folder + "/" + e.name) : host_identity(dir + "/" + e.name);
    }
}

bool box::run_all(std::string& why)
{
    if (!c_.ready()) {
        why = c_.failure();
        return false;
    }
    floppy_copy_ = c_.scratch() + "/floppy";

    std::vector<const launch_case*> rows = launch_cases::rows_for(launch_cases::dos);
    bool any_floppy = false;
    for (const launch_case* c : rows)
        any_floppy = any_floppy || dos_rows::has_attribute(*c, launch_cases::hidden);
    if (any_floppy && on_path("mformat")) {
        image_ = dos_rows::fat_image(c_.scratch() + "/floppy.img", c_.scratch() + "/mtools.log");
        if (!image_.format()) {
            why = "mformat failed (" + c_.scratch() + "/mtools.log)";
            return false;
        }
    }

    bool any = false;
    std::vector<const launch_case*> as_nobody;
    unsigned n = 0;
    for (const launch_case* c : rows) {
        dos_rows::laid_out& r = rows_[c];
        const bool hidden = dos_rows::has_attribute(*c, launch_cases::hidden);
        const bool read_only = dos_rows::has_attribute(*c, launch_cases::read_only);
        const drive on = hidden ? drive::floppy : read_only ? drive::c_as_nobody : drive::c;
        r.drive = hidden ? 'D' : 'C';
        r.on_image = hidden;
        r.skipped = unrunnable(hidden, on == drive::c_as_nobody);
        if (!r.skipped.empty())
            continue;
        ++n;
        r.folder = "R" + std::to_string(n);
        lay_out(*c, r, on, r.folder);
        if (!r.broken.empty())
            continue;
        if (launch_cases::runs_joined(*c)) {
            r.joined = "J" + std::to_string(n);
            dos_rows::laid_out again;
            lay_out(*c, again, on, r.joined);
            if (!again.broken.empty()) {
                r.broken = again.broken;
                continue;
            }
        }
        if (on == drive::c_as_nobody) {
            as_nobody.push_back(c);
            continue;
        }
        any = true;
        add_run(*c, r, r.folder, false);
        if (!r.joined.empty())
            add_run(*c, r, r.joined, true);
    }

    dos_rig::start_options options;
    options.floppy = image_.path();
    if (any && !c_.start(options, why))
        return false;
    // The rows run as nobody, in a second start, without the floppy.
    for (const launch_case* c : as_nobody) {
        const dos_rows::laid_out& r = rows_[c];
        add_run(*c, r, r.folder, false);
        if (!r.joined.empty())
            add_run(*c, r, r.joined, true);
    }
    dos_rig::start_options nobody;
    nobody.as_nobody = true;
    if (!as_nobody.empty() && !c_.start(nobody, why))
        return false;
    if (!image_.path().empty() && !image_.copy_out(floppy_copy_)) {
        why = "cannot copy the floppy's files back (" + c_.scratch() + "/mtools.log)";
        return false;
    }
    return true;
}

// Every row runs in the suite's first DOSBox starts, before any is checked.
ZOK_DOS_SHARED_ROWS(box, "the DOSBox rig");

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const char* from_env = std::getenv("ZOK_DOS_BUILD");
    dos_rig::dos_build = argc > 1                                       ? argv[1]
                         : from_env != nullptr && *from_env != '\0' ? from_env
                                                                    : ZOK_DOS_BUILD;
    if (argc > 2)
        dos_rig::linux_build = argv[2];
    if (!on_path("dosbox")) {
        std::printf("dosbox missing (Debian: dosbox): the DOS build is not tested\n");
        return 77;
    }
    for (const char* program : {"ZOK_DEP.EXE", "ZOK_STOP.EXE", "RUN.COM", "STAND_IN.EXE"}) {
        if (!is_there(dos_rig::dos_build + "/" + program)) {
            std::printf("no %s in %s: make dos builds it\n", program, dos_rig::dos_build.c_str());
            return 77;
        }
    }
    return RUN_ALL_TESTS();
}
