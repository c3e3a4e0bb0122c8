/*
 * Builds a throwaway C: drive in a scratch directory, runs DOS programs on it under DOSBox and
 * reads back what they left. A drive collects batch lines through line and run; start writes them
 * to CASES.BAT, boots DOSBox through the free run function and waits for it to end. Only then do
 * status, out and err have files to read, each found by the id given to drive::run. dos_build must
 * be set before a drive is constructed, because the constructor copies its programs from there.
 */
#include "rig.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace dos_rig {

namespace fs = std::filesystem;

std::string dos_build;
std::string linux_build;

std::string upper(std::string s)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char above 127 can be.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A file that cannot be opened reads as an empty string, so callers that must tell missing from
// empty ask is_there first, as drive::status does.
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
    // lstat does not follow links, so a dangling symbolic link counts as there.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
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

// Returns the child's exit status, 128 plus the signal number if a signal killed it (signal 9
// gives 137), or -1 if the pipe, fork or wait failed. The child itself exits with 126 when its
// setup fails and 127 when the command cannot be executed. With output given, only standard error
// goes to the log; otherwise both streams do.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
        std::string* output, const std::string& cwd)
{
    int pipe_ends[2] = {-1, -1};
    if (output != nullptr && ::pipe(pipe_ends) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const int to = output != nullptr ? pipe_ends[1] : err;
        if (in < 0 || err < 0 || (!cwd.empty() && ::chdir(cwd.c_str()) != 0))
            ::_exit(126);
        ::dup2(in, 0);
        ::dup2(to, 1);
        ::dup2(err, 2);
        // putenv changes only the forked child's environment, and it keeps the pointer itself,
        // which stays valid because env lives until the exec.
        for (const std::string& e : env)
            ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // The parent must drop its own write end, or read would never see end of file. Draining the
    // pipe before waitpid matters too: a child blocked on a full pipe would never exit.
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

std::vector<std::string> dos_names(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
        names.push_back(upper(e.path().filename().string()));
    // Directory order is arbitrary, so sorting makes two listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> values(const std::string& record, const std::string& key)
{
    std::vector<std::string> found;
    std::istringstream lines(record);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Including the equals sign keeps a key from matching a longer one: key AB finds AB=1 but
        // not ABC=1.
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            found.push_back(line.substr(key.size() + 1));
    }
    return found;
}

// A key present with nothing after its equals sign gives an empty string, which stays distinct
// from "(absent)".
std::string value(const std::string& record, const std::string& key)
{
    const std::vector<std::string> all = values(record, key);
    return all.empty() ? "(absent)" : all.front();
}

drive::drive()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zok_dos.XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
        failure_ = "mkdtemp failed";
        return;
    }
    // Set only once the directory exists, so the destructor has nothing to remove after a failed
    // mkdtemp.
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

// The id names three files in RESULTS, so reusing one within a drive points two runs at the same
// paths. Nothing executes here; the lines wait for start.
void drive::run(const std::string& id, const std::string& name, const std::string& program,
                const std::string& tail)
{
    const std::string results = "\\RESULTS\\" + id;
    line("CD \\" + name);
    line("\\RUN.COM " + results + ".OUT " + results + ".ERR " + results + ".ST " + program +
         (tail.empty() ? "" : " " + tail));
}

bool drive::start(const start_options& options, std::string& why)
{
    static unsigned starts = 0;
    const std::string batch = batch_;
    // Cleared before anything can fail, so a later start never repeats these lines.
    batch_.clear();
    if (!put(c_ + "/CASES.BAT", batch)) {
        why = "cannot write CASES.BAT";
        return false;
    }
    const std::string conf = scratch_ + "/dosbox.conf";
    std::string autoexec = "mount c \"" + c_ + "\"\n";
    if (!options.floppy.empty())
        autoexec += "imgmount d \"" + options.floppy + "\" -t floppy\n";
    // CASES.BAT is invoked with call so that control returns to the autoexec section and reaches
    // exit; without it DOS would not come back to the lines after it.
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
        // Changing the owner needs privilege, and it must happen before setpriv gives that up in
        // the child.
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
    // The counter is shared by all drives in the process, so each start gets its own log, which
    // matters because run appends.
    const std::string log = scratch_ + "/dosbox-" + std::to_string(++starts) + ".log";
    const int status = dos_rig::run(argv, env, log);
    // Ownership is taken back before the status is checked, so it also happens after a failed or
    // timed-out start, for which timeout reports 124.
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

// "(not run)" means no status file exists. Otherwise carriage returns and trailing newlines go, so
// "0\r\n" becomes "0".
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
