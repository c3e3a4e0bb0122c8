// The end-to-end cases every system shares (tests/e2e/launch_cases.hpp), run on
// the DOS build in DOSBox. A host program: it lays out every row with the
// dos bit in a folder of a scratch drive, runs them all in one DOSBox start
// (and one more for the rows that need another user), then checks each row
// as the table's header says.
//
//   dos_cases [GOOGLETEST FLAGS] [DOS_BUILD]
//
// DOS_BUILD (else ZOK_DOS_BUILD in the environment, else the DOS build
// beside this one) holds ZOK_DEP.EXE, RUN.COM and STAND_IN.EXE. Exit status
// 77 when DOSBox or the DOS build is missing. ZOK_KEEP_SCRATCH=1 keeps the
// scratch drive, and says where it is.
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

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "launch_cases.hpp"

namespace {

namespace fs = std::filesystem;
using launch_cases::after_line1;
using launch_cases::launch_case;
using launch_cases::stamp_of;
using launch_cases::str;

std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool put(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

bool is_there(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The name a path in a row gives among the folder's entries.
std::string top_of(const char* name)
{
    const std::string n = name;
    return n.substr(0, n.find('/'));
}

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

// Runs a program, standard input empty, its error output appended to `log`
// and its standard output too, or into `output`. Gives its exit status.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
        std::string* output = nullptr)
{
    int pipe_ends[2] = {-1, -1};
    if (output != nullptr && ::pipe(pipe_ends) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const int to = output != nullptr ? pipe_ends[1] : err;
        if (in < 0 || err < 0)
            ::_exit(126);
        ::dup2(in, 0);
        ::dup2(to, 1);
        ::dup2(err, 2);
        for (const std::string& e : env)
            ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (output != nullptr) {
        ::close(pipe_ends[1]);
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
            output->append(buffer, static_cast<std::size_t>(n));
        ::close(pipe_ends[0]);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool on_path(const char* command)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((dir + "/" + command).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// The entry of `dir` DOS takes for `name`: the exact spelling, else any.
std::string dos_entry(const std::string& dir, const std::string& name)
{
    if (is_there(dir + "/" + name))
        return name;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        const std::string n = e.path().filename().string();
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

// The names in a folder, in capitals, sorted.
std::vector<std::string> dos_names(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
        names.push_back(upper(e.path().filename().string()));
    std::sort(names.begin(), names.end());
    return names;
}

// What a row's run left: its status, its streams, the stand-in's record.
struct outcome {
    std::string status;  // as RUN.COM wrote it, without its line end
    std::string out, err;
    bool main_ran = false;
    std::map<std::string, std::string> record;
};

// Where a row's folder is.
enum class drive { c, c_as_nobody, floppy };

struct made_file {
    std::string name, bytes;
    // What tells the same file untouched: on drive C the host's file
    // number, modification time and mode; on the floppy the attributes.
    ino_t inode = 0;
    timespec modified{};
    mode_t mode = 0;
    std::string attributes;
};

// A row laid out: its folders and what was made in them, or why not.
struct laid_out {
    drive on = drive::c;
    std::string folder;  // in the root of its drive
    std::string joined;  // the run with both streams in one file; empty without one
    std::string skipped;
    std::string broken;  // a fault of the set-up, the row's failure
    std::vector<made_file> before;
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

class box {
public:
    explicit box(std::string dos_build) : build_(std::move(dos_build)) {}
    ~box();
    box(const box&) = delete;
    box& operator=(const box&) = delete;

    // Lays out every row and runs the DOSBox starts; false when the rig
    // itself failed, with the reason in `why`.
    bool run_all(std::string& why);

    const laid_out& row(const launch_case* c) const { return rows_.at(c); }
    // The host folder holding what a run left in a folder of a row's drive.
    std::string host_folder(drive on, const std::string& folder) const
    {
        return (on == drive::floppy ? floppy_copy_ : drive_) + "/" + folder;
    }
    outcome result(const std::string& folder) const;
    std::string attributes(const std::string& path) const;

private:
    void lay_out(const launch_case& c, laid_out& r, const std::string& folder);
    std::string mtools(std::vector<std::string> args, int* status = nullptr) const;
    void add_run(std::string& batch, const launch_case& c, drive on, const std::string& folder, bool joined) const;
    bool start(const std::string& batch, bool as_nobody, std::string& why) const;

    std::string build_, scratch_, drive_, image_, floppy_copy_;
    std::map<const launch_case*, laid_out> rows_;
};

box::~box()
{
    if (scratch_.empty())
        return;
    const char* keep = std::getenv("ZOK_KEEP_SCRATCH");
    if (keep != nullptr && *keep != '\0') {
        std::printf("scratch drive kept: %s\n", scratch_.c_str());
        return;
    }
    std::error_code ec;
    fs::remove_all(scratch_, ec);
}

std::string box::mtools(std::vector<std::string> args, int* status) const
{
    args.insert(args.begin() + 1, {"-i", image_});
    std::string output;
    const int s = run(args, {"MTOOLS_SKIP_CHECK=1"}, scratch_ + "/mtools.log", &output);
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

outcome box::result(const std::string& folder) const
{
    outcome r;
    const std::string base = drive_ + "/RESULTS/" + folder;
    r.status = is_there(base + ".ST") ? slurp(base + ".ST") : "(not run)";
    while (!r.status.empty() && (r.status.back() == '\n' || r.status.back() == '\r'))
        r.status.pop_back();
    r.out = slurp(base + ".OUT");
    r.err = slurp(base + ".ERR");
    r.main_ran = is_there(base + ".REC");
    std::istringstream lines(slurp(base + ".REC"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            r.record[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return r;
}

// Makes a row's entries in drive C's folder, or for the floppy in a host
// folder copied onto it after, with DOS's capitals.
void box::lay_out(const launch_case& c, laid_out& r, const std::string& folder)
{
    const bool floppy = r.on == drive::floppy;
    const std::string dir = (floppy ? scratch_ + "/stage" : drive_) + "/" + folder;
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
        fs::copy_file(build_ + "/STAND_IN.EXE", dir + "/" + spelled(c.main), fs::copy_options::overwrite_existing, ec);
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
            r.broken = "mtools could not lay the row out on the floppy (" + scratch_ + "/mtools.log)";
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
        if (e.is_folder)
            continue;
        made_file f;
        f.name = e.name;
        f.bytes = str(e.content);
        if (floppy) {
            f.attributes = attributes(folder + "/" + e.name);
        } else {
            struct stat st;
            if (::lstat((dir + "/" + f.name).c_str(), &st) != 0) {
                r.broken = "cannot see " + f.name;
                return;
            }
            f.inode = st.st_ino;
            f.modified = st.st_mtim;
            f.mode = st.st_mode;
        }
        r.before.push_back(f);
    }
}

// The lines of the batch that run a row in its folder: the stand-in's
// status and record in the environment, standard input empty.
void box::add_run(std::string& batch, const launch_case& c, drive on, const std::string& folder, bool joined) const
{
    std::string tail;
    for (const char* a : c.args) {
        if (a == nullptr)
            break;
        tail += std::string(" ") + a;
    }
    const std::string results = "C:\\RESULTS\\" + folder;
    batch += "SET ZOK_STATUS=" + std::to_string(c.main_status) + "\r\n";
    batch += "SET ZOK_RECORD=" + results + ".REC\r\n";
    batch += on == drive::floppy ? "D:\r\n" : "";
    batch += "CD \\" + folder + "\r\n";
    batch += "C:\\RUN.COM " + results + ".OUT " + results + (joined ? ".OUT " : ".ERR ") + results +
             ".ST C:\\ZOK_DEP.EXE" + tail + " <NUL\r\n";
    batch += on == drive::floppy ? "C:\r\n" : "";
}

bool box::start(const std::string& batch, bool as_nobody, std::string& why) const
{
    if (!put(drive_ + "/CASES.BAT", batch)) {
        why = "cannot write CASES.BAT";
        return false;
    }
    const std::string conf = scratch_ + "/dosbox.conf";
    std::string autoexec = "mount c \"" + drive_ + "\"\n";
    if (!image_.empty() && !as_nobody)
        autoexec += "imgmount d \"" + image_ + "\" -t floppy\n";
    put(conf, "[sdl]\noutput=surface\n[dosbox]\nmemsize=16\n[cpu]\ncore=normal\ncycles=max\n[mixer]\nnosound=true\n"
              "[speaker]\npcspeaker=false\n[autoexec]\n" +
                  autoexec + "c:\ncall \\CASES.BAT\nexit\n");
    std::vector<std::string> argv;
    if (as_nobody) {
        const passwd* user = ::getpwnam("nobody");
        if (user == nullptr) {
            why = "no user nobody";
            return false;
        }
        const std::string results = drive_ + "/RESULTS";
        if (::chown(results.c_str(), user->pw_uid, user->pw_gid) != 0) {
            why = "cannot hand RESULTS to nobody";
            return false;
        }
        argv = {"setpriv", "--reuid=" + std::to_string(user->pw_uid), "--regid=" + std::to_string(user->pw_gid),
                "--clear-groups"};
    }
    // DOSBox on SDL's dummy drivers, no window, no sound; a start that hangs
    // is ended, and its rows then find no status.
    argv.insert(argv.end(), {"timeout", "120", "dosbox", "-conf", conf, "-exit"});
    const std::string log = scratch_ + (as_nobody ? "/dosbox-nobody.log" : "/dosbox.log");
    const int status =
        run(argv, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + scratch_, "TZ=UTC0"}, log);
    if (status != 0) {
        why = "DOSBox ended with status " + std::to_string(status) + " (its output: " + log + ")";
        return false;
    }
    return true;
}

bool box::run_all(std::string& why)
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zok_dos_cases.XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
        why = "mkdtemp failed";
        return false;
    }
    scratch_ = tmpl;
    // DOSBox run as nobody must reach the drive.
    ::chmod(scratch_.c_str(), 0755);
    drive_ = scratch_ + "/c";
    floppy_copy_ = scratch_ + "/floppy";
    fs::create_directories(drive_ + "/RESULTS");
    fs::create_directories(floppy_copy_);
    for (const char* program : {"RUN.COM", "ZOK_DEP.EXE"}) {
        std::error_code ec;
        fs::copy_file(build_ + "/" + program, drive_ + "/" + program, ec);
        if (ec) {
            why = std::string("cannot copy ") + program + ": " + ec.message();
            return false;
        }
    }

    std::vector<const launch_case*> rows = launch_cases::rows_for(launch_cases::dos);
    bool any_floppy = false;
    for (const launch_case* c : rows) {
        for (const launch_cases::entry& e : c->files)
            any_floppy = any_floppy || (e.name != nullptr && (e.attributes & launch_cases::hidden) != 0);
    }
    if (any_floppy && on_path("mformat")) {
        image_ = scratch_ + "/floppy.img";
        int status = 0;
        mtools({"mformat", "-C", "-f", "1440", "::"}, &status);
        if (status != 0) {
            why = "mformat failed (" + scratch_ + "/mtools.log)";
            return false;
        }
    }

    std::string batch, nobody_batch;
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
        std::string& to = r.on == drive::c_as_nobody ? nobody_batch : batch;
        add_run(to, *c, r.on, r.folder, false);
        if (launch_cases::runs_joined(*c)) {
            r.joined = "J" + std::to_string(n);
            laid_out again;
            again.on = r.on;
            lay_out(*c, again, r.joined);
            if (!again.broken.empty()) {
                r.broken = again.broken;
                continue;
            }
            add_run(to, *c, r.on, r.joined, true);
        }
    }

    if (!batch.empty() && !start(batch, false, why))
        return false;
    if (!nobody_batch.empty() && !start(nobody_batch, true, why))
        return false;
    if (!image_.empty()) {
        int status = 0;
        mtools({"mcopy", "-s", "-n", "-Q", "::/*", floppy_copy_}, &status);
        if (status != 0) {
            why = "cannot copy the floppy's files back (" + scratch_ + "/mtools.log)";
            return false;
        }
    }
    return true;
}

box* the_box = nullptr;
std::string the_box_failure;

class Shared : public ::testing::TestWithParam<const launch_case*> {
protected:
    void run_row(const launch_case& c, const laid_out& r);
};

void Shared::run_row(const launch_case& c, const laid_out& r)
{
    const outcome o = the_box->result(r.folder);
    const std::string dir = the_box->host_folder(r.on, r.folder);

    EXPECT_EQ(o.status, std::to_string(c.status & 0xff));
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, launch_cases::err_of(c, 0, "\r\n"));
    EXPECT_EQ(o.main_ran, c.starts);
    if (o.main_ran && c.main != nullptr) {
        // DOS gives the program its own path, in capitals.
        const std::string letter = r.on == drive::floppy ? "D" : "C";
        EXPECT_EQ(o.record.count("arg0") != 0 ? o.record.at("arg0") : "(no arg0)",
                  letter + ":\\" + r.folder + "\\" + upper(c.main));
        const std::string dft_path = dos_path(dir, "ZOK.DFT");
        const std::string dft = dft_path.empty() ? std::string() : slurp(dft_path);
        EXPECT_EQ(o.record.count("line1") != 0 ? o.record.at("line1") : "(no line1)",
                  dft_path.empty() ? "(none)" : dft.substr(0, dft.find("\r\n")));
    }

    std::vector<std::string> listed;
    const auto list = [&](const std::string& name) {
        if (std::find(listed.begin(), listed.end(), upper(name)) == listed.end())
            listed.push_back(upper(name));
    };
    for (const launch_cases::entry& e : c.files) {
        if (e.name != nullptr)
            list(top_of(e.name));
    }
    if (c.main != nullptr)
        list(c.main);

    const auto set_up_as = [&](const std::string& name) -> const made_file* {
        for (const made_file& f : r.before)
            if (f.name == name)
                return &f;
        return nullptr;
    };
    for (const launch_cases::after_run& a : c.after) {
        if (a.name == nullptr)
            break;
        SCOPED_TRACE(a.name);
        const std::string path = dos_path(dir, a.name);
        if (a.is == launch_cases::state::gone) {
            EXPECT_EQ(path, "");
            listed.erase(std::remove(listed.begin(), listed.end(), upper(top_of(a.name))), listed.end());
            continue;
        }
        list(top_of(a.name));
        if (a.is == launch_cases::state::kept)
            continue;  // with every other file set up, below
        const made_file* from = set_up_as(a.from != nullptr ? a.from : a.name);
        ASSERT_NE(from, nullptr) << "a row renews a file from one it did not set up";
        if (path.empty()) {
            ADD_FAILURE() << "no such file after the run";
            continue;
        }
        const std::string now = slurp(path);
        EXPECT_EQ(launch_cases::renewal_fault(now, from->bytes, a), "");
    }
    // Every file set up and not renewed is the same file, untouched.
    for (const made_file& f : r.before) {
        if (launch_cases::changes(c, f.name.c_str()))
            continue;
        SCOPED_TRACE(f.name);
        const std::string path = dos_path(dir, f.name);
        if (path.empty()) {
            ADD_FAILURE() << "the file is gone";
            continue;
        }
        EXPECT_EQ(slurp(path), f.bytes);
        if (r.on == drive::floppy) {
            EXPECT_EQ(the_box->attributes(r.folder + "/" + f.name), f.attributes);
        } else {
            struct stat now{};
            EXPECT_EQ(::lstat(path.c_str(), &now), 0);
            EXPECT_EQ(now.st_ino, f.inode);
            EXPECT_EQ(now.st_mtim.tv_sec, f.modified.tv_sec);
            EXPECT_EQ(now.st_mtim.tv_nsec, f.modified.tv_nsec);
            EXPECT_EQ(now.st_mode, f.mode);
        }
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(dos_names(dir), listed);
}

TEST_P(Shared, Row)
{
    const launch_case& c = *GetParam();
    SCOPED_TRACE(c.name);
    ASSERT_NE(the_box, nullptr) << the_box_failure;
    const laid_out& r = the_box->row(&c);
    if (!r.skipped.empty())
        GTEST_SKIP() << r.skipped;
    ASSERT_EQ(r.broken, "");
    run_row(c, r);
    if (!r.joined.empty()) {
        SCOPED_TRACE("standard output and error to one file");
        const outcome o = the_box->result(r.joined);
        EXPECT_EQ(o.out, c.out + launch_cases::err_of(c, 0, "\r\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Shared, ::testing::ValuesIn(launch_cases::rows_for(launch_cases::dos)),
                         [](const ::testing::TestParamInfo<const launch_case*>& row) {
                             return launch_cases::test_name(row.param->name);
                         });

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const char* from_env = std::getenv("ZOK_DOS_BUILD");
    const std::string build = argc > 1                                       ? argv[1]
                              : from_env != nullptr && *from_env != '\0' ? from_env
                                                                         : ZOK_DOS_BUILD;
    if (!on_path("dosbox")) {
        std::printf("dosbox missing (Debian: dosbox): the shared cases are not run on DOS\n");
        return 77;
    }
    for (const char* program : {"ZOK_DEP.EXE", "RUN.COM", "STAND_IN.EXE"}) {
        if (!is_there(build + "/" + program)) {
            std::printf("no %s in %s: make dos builds it\n", program, build.c_str());
            return 77;
        }
    }
    box dos_box(build);
    if (dos_box.run_all(the_box_failure))
        the_box = &dos_box;
    else
        std::printf("the DOSBox rig failed: %s\n", the_box_failure.c_str());
    return RUN_ALL_TESTS();
}
