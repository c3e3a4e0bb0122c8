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
// Where DOS reads the header's words its own way:
// - names have no letter case: what DOSBox writes on the host comes out in
//   capitals whatever the row spelled, so names are compared in capitals;
//   arg0 is the path DOS gives the program, which must be the main program
//   of the row's own folder;
// - a host folder mounted as drive C shows no attributes, and root writes
//   any file: a row with a hidden file runs on a FAT floppy image, drive D,
//   its attributes set there; a row with a read-only file and no hidden one
//   runs on drive C in a second start, DOSBox as user nobody and the file
//   root's;
// - "<pid>" has no DOS value: a row that has one fails here until it has;
// - the stand-in is STAND_IN.EXE with ZOK_RECORD set, and RUN.COM gives the
//   launcher its standard handles and tells the status.
// A row this machine cannot set up (no mtools, not root) is skipped, and
// says why.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checker.hpp"
#include "launch_cases.hpp"
#include "rig.hpp"

namespace {

namespace fs = std::filesystem;
using dos_rig::is_there;
using dos_rig::on_path;
using dos_rig::put;
using dos_rig::slurp;
using dos_rig::upper;
using launch_cases::launch_case;
using launch_cases::str;

// A name DOS can hold: 1 to 8 characters, then a dot and 1 to 3 more.
bool dos_name(const std::string& n)
{
    const std::size_t dot = n.find('.');
    const std::size_t base = dot == std::string::npos ? n.size() : dot;
    if (base == 0 || base > 8)
        return false;
    if (dot != std::string::npos && (n.size() - dot - 1 == 0 || n.size() - dot - 1 > 3))
        return false;
    for (std::size_t i = 0; i < n.size(); ++i) {
        const auto c = static_cast<unsigned char>(n[i]);
        if (i != dot && std::isalnum(c) == 0 && std::strchr("!#$%&'()-@^_`{}~", c) == nullptr)
            return false;
    }
    return true;
}

// The entry of `dir` DOS takes for `name`: the exact spelling, else any.
std::string dos_entry(const std::string& dir, const std::string& name)
{
    if (is_there(dir + "/" + name))
        return name;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        std::string n = e.path().filename().string();
        if (upper(n) == upper(name))
            return n;
    }
    return {};
}

// A row's path ("/" between its components) under `dir`, each component
// found as DOS finds it; empty when one is missing.
std::string dos_path(const std::string& dir, const std::string& name)
{
    std::string at = dir;
    for (std::size_t start = 0;;) {
        const std::size_t slash = name.find('/', start);
        const std::string found = dos_entry(at, name.substr(start, slash - start));
        if (found.empty())
            return {};
        at += "/" + found;
        if (slash == std::string::npos)
            return at;
        start = slash + 1;
    }
}

// Where a row's folder is.
enum class drive { c, c_as_nobody, floppy };

// A row laid out: its folders and what tells each file it made untouched,
// or why not.
struct laid_out {
    drive on = drive::c;
    std::string folder;  // in the root of its drive
    std::string joined;  // the run with both streams in one file; empty without one
    std::string skipped;
    std::string broken;  // a fault of the set-up, the row's failure
    // On drive C the host's file number, modification time and mode; on the
    // floppy the attributes.
    std::map<std::string, std::string> identity;
};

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

class box {
public:
    // Lays out every row and runs the DOSBox starts; false when the rig
    // itself failed, with the reason in `why`.
    bool run_all(std::string& why);

    const laid_out& row(const launch_case* c) const { return rows_.at(c); }
    // The host folder holding what a run left in a folder of a row's drive.
    std::string host_folder(drive on, const std::string& folder) const
    {
        return (on == drive::floppy ? floppy_copy_ : c_.c()) + "/" + folder;
    }
    launch_cases::observed result(const std::string& folder) const;
    std::string attributes(const std::string& path) const;

private:
    void lay_out(const launch_case& c, laid_out& r, const std::string& folder);
    std::string mtools(std::vector<std::string> args, int* status = nullptr) const;
    void add_run(const launch_case& c, drive on, const std::string& folder, bool joined);

    dos_rig::drive c_;
    std::string image_, floppy_copy_;
    std::map<const launch_case*, laid_out> rows_;
};

std::string box::mtools(std::vector<std::string> args, int* status) const
{
    args.insert(args.begin() + 1, {"-i", image_});
    std::string output;
    const int s = dos_rig::run(args, {"MTOOLS_SKIP_CHECK=1"}, c_.scratch() + "/mtools.log", &output);
    if (status != nullptr)
        *status = s;
    return output;
}

// The attribute letters mattrib shows for a file of the floppy, its path
// "/" between components from the root.
std::string box::attributes(const std::string& path) const
{
    const std::string listing = mtools({"mattrib", "::/" + upper(path)});
    return listing.substr(0, listing.find("::"));
}

launch_cases::observed box::result(const std::string& folder) const
{
    launch_cases::observed r;
    r.status = c_.status(folder);
    r.out = c_.out(folder);
    r.err = c_.err(folder);
    const std::string record = c_.c() + "/RESULTS/" + folder + ".REC";
    r.main_ran = is_there(record);
    for (const char* key : {"arg0", "line1"}) {
        const std::vector<std::string> v = dos_rig::values(slurp(record), key);
        if (!v.empty())
            r.record[key] = v.front();
    }
    return r;
}

// Makes a row's entries in drive C's folder, or for the floppy in a host
// folder copied onto it after, with DOS's capitals.
void box::lay_out(const launch_case& c, laid_out& r, const std::string& folder)
{
    const bool floppy = r.on == drive::floppy;
    const std::string dir = (floppy ? c_.scratch() + "/stage" : c_.c()) + "/" + folder;
    fs::create_directories(dir);
    const auto spelled = [&](const std::string& name) { return floppy ? upper(name) : name; };
    std::vector<std::pair<std::string, unsigned>> attributed;
    for (const launch_cases::entry& e : c.files) {
        if (e.name == nullptr)
            break;
        const std::string name = e.name;
        if (name == ".") {
            r.broken = "a folder's attributes: DOS has none for the working folder";
            return;
        }
        for (std::size_t start = 0;;) {
            const std::size_t slash = name.find('/', start);
            if (!dos_name(name.substr(start, slash - start))) {
                r.broken = "\"" + name + "\" is no DOS name (8.3)";
                return;
            }
            if (slash == std::string::npos)
                break;
            fs::create_directories(dir + "/" + spelled(name.substr(0, slash)));
            start = slash + 1;
        }
        const std::string path = dir + "/" + spelled(name);
        if (e.is_folder) {
            fs::create_directories(path);
            continue;
        }
        if (!put(path, str(e.content))) {
            r.broken = "cannot write " + path;
            return;
        }
        if ((e.attributes & (launch_cases::read_only | launch_cases::hidden)) != 0)
            attributed.emplace_back(name, e.attributes);
    }
    if (c.main != nullptr) {
        std::error_code ec;
        fs::copy_file(dos_rig::dos_build + "/STAND_IN.EXE", dir + "/" + spelled(c.main),
                      fs::copy_options::overwrite_existing, ec);
        if (ec) {
            r.broken = "cannot copy STAND_IN.EXE: " + ec.message();
            return;
        }
    }

    if (floppy) {
        int status = 0;
        mtools({"mcopy", "-s", "-Q", dir, "::/"}, &status);
        for (const auto& [name, bits] : attributed) {
            int s = 0;
            std::vector<std::string> args{"mattrib"};
            if ((bits & launch_cases::read_only) != 0)
                args.emplace_back("+r");
            if ((bits & launch_cases::hidden) != 0)
                args.emplace_back("+h");
            args.push_back("::/" + folder + "/" + upper(name));
            mtools(args, &s);
            status |= s;
        }
        if (status != 0) {
            r.broken = "mtools could not lay the row out on the floppy (" + c_.scratch() + "/mtools.log)";
            return;
        }
    } else if (r.on == drive::c_as_nobody) {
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
            for (const auto& a : attributed)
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
            r.identity[e.name] = floppy ? attributes(folder + "/" + e.name) : host_identity(dir + "/" + e.name);
    }
}

// The lines of the batch that run a row in its folder: the stand-in's
// status and record in the environment, standard input empty.
void box::add_run(const launch_case& c, drive on, const std::string& folder, bool joined)
{
    dos_rig::drive& to = c_;
    std::string tail;
    for (const char* a : c.args) {
        if (a == nullptr)
            break;
        tail += std::string(" ") + a;
    }
    const std::string results = "C:\\RESULTS\\" + folder;
    to.line("SET ZOK_STATUS=" + std::to_string(c.main_status));
    to.line("SET ZOK_RECORD=" + results + ".REC");
    if (on == drive::floppy)
        to.line("D:");
    to.line("CD \\" + folder);
    to.line("C:\\RUN.COM " + results + ".OUT " + results + (joined ? ".OUT " : ".ERR ") + results +
            ".ST C:\\ZOK_DEP.EXE" + tail + " <NUL");
    if (on == drive::floppy)
        to.line("C:");
}

bool box::run_all(std::string& why)
{
    if (!c_.ready()) {
        why = c_.failure();
        return false;
    }
    floppy_copy_ = c_.scratch() + "/floppy";
    fs::create_directories(floppy_copy_);

    std::vector<const launch_case*> rows = launch_cases::rows_for(launch_cases::dos);
    bool any_floppy = false;
    for (const launch_case* c : rows) {
        for (const launch_cases::entry& e : c->files)
            any_floppy = any_floppy || (e.name != nullptr && (e.attributes & launch_cases::hidden) != 0);
    }
    if (any_floppy && on_path("mformat")) {
        image_ = c_.scratch() + "/floppy.img";
        int status = 0;
        mtools({"mformat", "-C", "-f", "1440", "::"}, &status);
        if (status != 0) {
            why = "mformat failed (" + c_.scratch() + "/mtools.log)";
            return false;
        }
    }

    bool any = false;
    std::vector<const launch_case*> as_nobody;
    unsigned n = 0;
    for (const launch_case* c : rows) {
        laid_out& r = rows_[c];
        bool hidden = false, read_only = false;
        for (const launch_cases::entry& e : c->files) {
            if (e.name == nullptr)
                break;
            hidden = hidden || (e.attributes & launch_cases::hidden) != 0;
            read_only = read_only || (e.attributes & launch_cases::read_only) != 0;
        }
        r.on = hidden ? drive::floppy : read_only ? drive::c_as_nobody : drive::c;
        r.skipped = unrunnable(hidden, r.on == drive::c_as_nobody);
        if (!r.skipped.empty())
            continue;
        ++n;
        r.folder = "R" + std::to_string(n);
        lay_out(*c, r, r.folder);
        if (!r.broken.empty())
            continue;
        if (launch_cases::runs_joined(*c)) {
            r.joined = "J" + std::to_string(n);
            laid_out again;
            again.on = r.on;
            lay_out(*c, again, r.joined);
            if (!again.broken.empty()) {
                r.broken = again.broken;
                continue;
            }
        }
        if (r.on == drive::c_as_nobody) {
            as_nobody.push_back(c);
            continue;
        }
        any = true;
        add_run(*c, r.on, r.folder, false);
        if (!r.joined.empty())
            add_run(*c, r.on, r.joined, true);
    }

    dos_rig::start_options options;
    options.floppy = image_;
    if (any && !c_.start(options, why))
        return false;
    // The rows run as nobody, in a second start, without the floppy.
    for (const launch_case* c : as_nobody) {
        const laid_out& r = rows_[c];
        add_run(*c, r.on, r.folder, false);
        if (!r.joined.empty())
            add_run(*c, r.on, r.joined, true);
    }
    dos_rig::start_options nobody;
    nobody.as_nobody = true;
    if (!as_nobody.empty() && !c_.start(nobody, why))
        return false;
    if (!image_.empty()) {
        int status = 0;
        mtools({"mcopy", "-s", "-n", "-Q", "::/*", floppy_copy_}, &status);
        if (status != 0) {
            why = "cannot copy the floppy's files back (" + c_.scratch() + "/mtools.log)";
            return false;
        }
    }
    return true;
}

// What the checker asks of DOS: the folder a row ran in, found as DOS
// finds names, on the drive it ran on.
class dos_harness : public launch_cases::harness {
public:
    dos_harness(const box* b, std::string failure) : box_(b), failure_(std::move(failure))
    {
        line_end = "\r\n";
        status_low_8_bits = true;
    }

    std::string skip_reason(const launch_case& c) override
    {
        return box_ != nullptr ? box_->row(&c).skipped : std::string();
    }

    void set_up(const launch_case& c, bool joined) override
    {
        ASSERT_NE(box_, nullptr) << failure_;
        row_ = &box_->row(&c);
        ASSERT_EQ(row_->broken, "");
        folder_ = joined ? row_->joined : row_->folder;
        ran_ = false;
    }

    launch_cases::observed run(const launch_case&, bool) override
    {
        ran_ = true;
        return box_->result(folder_);
    }

    std::optional<std::string> bytes(const std::string& name) override
    {
        const std::string path = dos_path(dir(), name);
        if (path.empty())
            return std::nullopt;
        return fs::is_directory(path) ? std::string("(a folder)") : slurp(path);
    }

    std::string identity(const std::string& name) override
    {
        if (!ran_) {
            const auto noted = row_->identity.find(name);
            return noted != row_->identity.end() ? noted->second : "(not set up)";
        }
        if (row_->on == drive::floppy)
            return box_->attributes(folder_ + "/" + name);
        const std::string path = dos_path(dir(), name);
        return path.empty() ? "(not there)" : host_identity(path);
    }

    std::vector<std::string> names() override { return dos_rig::dos_names(dir()); }

    std::string compared_name(const std::string& name) const override { return upper(name); }

    // DOS gives the program its own path, in capitals.
    std::string arg0_fault(const launch_case& c, const std::string& arg0) const override
    {
        const std::string want =
            std::string(row_->on == drive::floppy ? "D" : "C") + ":\\" + folder_ + "\\" + upper(c.main);
        return arg0 == want ? std::string() : "arg0 is \"" + arg0 + "\", not \"" + want + "\"";
    }

private:
    std::string dir() const { return box_->host_folder(row_->on, folder_); }

    const box* box_;
    std::string failure_;
    const laid_out* row_ = nullptr;
    std::string folder_;
    bool ran_ = false;
};

class Shared : public ::testing::TestWithParam<const launch_case*> {
protected:
    // Every row runs in the suite's first DOSBox starts, before any is checked.
    static void SetUpTestSuite()
    {
        the_box = std::make_unique<box>();
        if (!the_box->run_all(the_box_failure)) {
            std::printf("the DOSBox rig failed: %s\n", the_box_failure.c_str());
            the_box.reset();
        }
    }
    static void TearDownTestSuite() { the_box.reset(); }

    static std::unique_ptr<box> the_box;
    static std::string the_box_failure;
};

std::unique_ptr<box> Shared::the_box;
std::string Shared::the_box_failure;

// Not ZOK_SHARED_ROWS: the harnesses of every row share one box, whose
// DOSBox starts have run them all before the first is checked.
TEST_P(Shared, Row)
{
    dos_harness h(the_box.get(), the_box_failure);
    launch_cases::check_row(h, *GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, Shared, ::testing::ValuesIn(launch_cases::rows_for(launch_cases::dos)),
                         launch_cases::row_name);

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
