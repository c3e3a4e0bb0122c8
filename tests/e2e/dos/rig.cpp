/*
 * Builds a scratch folder that DOSBox mounts as drive C, gathers batch lines for it and runs them
 * in one DOSBox start. A caller checks ready(), queues work with line() and run(), calls start(),
 * and only then reads results by run id from the files RUN.COM left in RESULTS. batch_ carries the
 * queued lines from one step to the next, and start() empties it. The scratch folder goes when the
 * drive object does, unless the environment asks to keep it.
 */
#include "rig.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace dos_rig {

namespace fs = std::filesystem;

drive::drive()
{
    const char* base = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp writes the final name over the
    // six X's, so it needs a string it can change.
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zok_dos.XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
        failure_ = "mkdtemp failed";
        return;
    }
    // Set only once the folder exists: the destructor takes an empty scratch_ to mean there is
    // nothing to remove.
    scratch_ = tmpl;
    // DOSBox run as nobody must reach the drive.
    ::chmod(scratch_.c_str(), 0755);
    c_ = scratch_ + "/c";
    fs::create_directories(c_ + "/RESULTS");
    for (const char* program : {"RUN.COM", "ZOK_DEP.EXE", "ZOK_STOP.EXE", "STAND_IN.EXE"}) {
        std::error_code ec;
        fs::copy_file(dos_build + "/" + program, c_ + "/" + program, ec);
        if (ec) {
            failure_ = std::string("cannot copy ") + program + ": " + ec.message();
            return;
        }
    }
}

drive::~drive()
{
    if (scratch_.empty())
        return;
    const char* keep = std::getenv("ZOK_KEEP_SCRATCH");
    if (keep != nullptr && *keep != '\0') {
        std::printf("scratch drive kept: %s\n", scratch_.c_str());
        return;
    }
    // With an error code remove_all reports a failure instead of throwing, which would end the
    // program from a destructor.
    std::error_code ec;
    fs::remove_all(scratch_, ec);
}

std::string drive::folder(const std::string& name)
{
    std::string dir = c_ + "/" + name;
    fs::create_directories(dir);
    return dir;
}

void drive::line(const std::string& text) { batch_ += text + "\r\n"; }

void drive::run(const std::string& id, const std::string& name, const std::string& program,
                const std::string& tail)
{
    // The paths start at the root because the CD before RUN.COM changes the current folder. Id
    // "A1" gives \RESULTS\A1.OUT, \RESULTS\A1.ERR and \RESULTS\A1.ST.
    const std::string results = "\\RESULTS\\" + id;
    line("CD \\" + name);
    line("\\RUN.COM " + results + ".OUT " + results + ".ERR " + results + ".ST " + program +
         (tail.empty() ? "" : " " + tail));
}

bool drive::start(const start_options& options, std::string& why)
{
    static unsigned starts = 0;
    const std::string batch = batch_;
    // Emptied before anything can fail, so a start that returns false drops its lines too and they
    // must be queued again.
    batch_.clear();
    if (!put(c_ + "/CASES.BAT", batch)) {
        why = "cannot write CASES.BAT";
        return false;
    }
    const std::string conf = scratch_ + "/dosbox.conf";
    std::string autoexec = "mount c \"" + c_ + "\"\n";
    if (!options.floppy.empty())
        autoexec += "imgmount d \"" + options.floppy + "\" -t floppy\n";
    // "call" brings control back from CASES.BAT to the "exit" after it, which ends DOSBox.
    put(conf, "[sdl]\noutput=surface\n[dosbox]\nmemsize=16\n[cpu]\ncore=normal\ncycles=" + options.cycles +
                  "\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[autoexec]\n" + autoexec +
                  "c:\ncall \\CASES.BAT\nexit\n");
    std::vector<std::string> env{"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + scratch_, "TZ=UTC0"};
    if (!options.clock.empty()) {
        // "@": the clock starts there and runs; a frozen one hangs DOSBox.
        env.insert(env.end(), {std::string("LD_PRELOAD=") + faketime, "FAKETIME=@" + options.clock,
                               "DONT_FAKE_MONOTONIC=1"});
    }
    std::vector<std::string> argv;
    const std::string results = c_ + "/RESULTS";
    const passwd* user = options.as_nobody ? ::getpwnam("nobody") : nullptr;
    if (options.as_nobody) {
        if (user == nullptr) {
            why = "no user nobody";
            return false;
        }
        // Only RESULTS changes owner; the rest of the drive stays as it was, so nobody can write
        // there only where the modes allow it.
        if (::chown(results.c_str(), user->pw_uid, user->pw_gid) != 0) {
            why = "cannot hand RESULTS to nobody";
            return false;
        }
        argv = {"setpriv", "--reuid=" + std::to_string(user->pw_uid), "--regid=" + std::to_string(user->pw_gid),
                "--clear-groups"};
    }
    // DOSBox on SDL's dummy drivers, no window, no sound; a start that hangs
    // is ended, and its runs then find no status.
    argv.insert(argv.end(), {"timeout", "120", "dosbox", "-conf", conf, "-exit"});
    const std::string log = scratch_ + "/dosbox-" + std::to_string(++starts) + ".log";
    // Qualified, since the member run() hides the free function here.
    const int status = dos_rig::run(argv, env, log);
    // Ownership comes back before the status is looked at, so a failed start returns the folder as
    // well.
    if (options.as_nobody) {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(results, ec))
            (void)::chown(e.path().c_str(), ::geteuid(), ::getegid());
        (void)::chown(results.c_str(), ::geteuid(), ::getegid());
    }
    if (status != 0) {
        why = "DOSBox ended with status " + std::to_string(status) + " (its output: " + log + ")";
        return false;
    }
    return true;
}

// Carriage returns go first, so that the line ends are last: "0\r\n" becomes "0\n", then "0".
std::string drive::status(const std::string& id) const
{
    const std::string path = c_ + "/RESULTS/" + id + ".ST";
    if (!is_there(path))
        return "(not run)";
    std::string s = slurp(path);
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

std::string drive::out(const std::string& id) const { return slurp(c_ + "/RESULTS/" + id + ".OUT"); }

std::string drive::err(const std::string& id) const { return slurp(c_ + "/RESULTS/" + id + ".ERR"); }

}  // namespace dos_rig
