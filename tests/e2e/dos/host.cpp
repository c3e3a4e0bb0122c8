/*
 * Gives the DOS test programs their host side: reading, writing and listing files, starting a
 * program and collecting its output and status, and checking key=value records. Records go in as
 * text, typically what slurp returned, and values splits them into the entries of one key.
 * main_program_fault compares two such records through value and values, and gathers the failed
 * checks into one string. Apart from the two build folders, which callers fill in, no state is
 * kept between calls.
 */
#include "host.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
    // toupper is undefined for negative values, which a plain char above 127 can be, hence the
    // cast.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string slurp(const std::string& path)
{
    // A file that can't be opened reads as an empty string, the same as an empty file.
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
    // lstat doesn't follow links, so a dangling symbolic link counts as there.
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

int run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
        std::string* output, const std::string& cwd)
{
    int pipe_ends[2] = {-1, -1};
    if (output != nullptr && ::pipe(pipe_ends) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        // Opened before the chdir, so a relative log path is resolved in the caller's folder. The
        // dup2 copies below lose the close-on-exec flag and survive execvp. Status 126 means this
        // setup failed, 127 that the program couldn't be started.
        const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const int to = output != nullptr ? pipe_ends[1] : err;
        if (in < 0 || err < 0 || (!cwd.empty() && ::chdir(cwd.c_str()) != 0))
            ::_exit(126);
        ::dup2(in, 0);
        ::dup2(to, 1);
        ::dup2(err, 2);
        // putenv keeps the pointer itself; the strings in env stay alive until execvp replaces the
        // process. Entries add to the inherited environment or override it.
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
    // The parent must close its write end, or read would never see the end of the output. Reading
    // comes before waitpid because a child that fills the pipe blocks until it is drained.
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
    // A death by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> dos_names(const std::string& dir)
{
    std::vector<std::string> names;
    // With the error code, a folder that can't be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
        names.push_back(upper(e.path().filename().string()));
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
        // Including the "=" keeps key "int2" from matching "int23=...".
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            found.push_back(line.substr(key.size() + 1));
    }
    return found;
}

std::string value(const std::string& record, const std::string& key)
{
    const std::vector<std::string> all = values(record, key);
    return all.empty() ? "(absent)" : all.front();
}

std::string main_program_fault(const std::string& direct, const std::string& through, int pads,
                               const std::string& pad, long& lost)
{
    std::string fault;
    const auto expect = [&fault](bool ok, const std::string& what) {
        if (!ok)
            fault += what + "; ";
    };
    expect(value(through, "tail").empty(), "a tail '" + value(through, "tail") + "'");
    // The launcher's own handlers are the caller's again when zok.EXE starts.
    for (const char* vector : {"int23", "int24"}) {
        // Checked apart, since two absent values would compare equal below.
        expect(value(direct, vector) != "(absent)", std::string("no ") + vector + " recorded");
        expect(value(through, vector) == value(direct, vector),
               std::string(vector) + " " + value(through, vector) + ", not the caller's " + value(direct, vector));
    }
    // A copy of the caller's environment, the same as it gets directly.
    const std::vector<std::string> env = values(through, "env");
    expect(std::count_if(env.begin(), env.end(), [](const std::string& e) { return e.compare(0, 8, "COMSPEC=") == 0; }) ==
               1,
           "not one COMSPEC");
    for (int i = 1; i <= pads; ++i) {
        const std::string entry = "ZOKPAD" + std::to_string(i) + "=" + pad;
        expect(std::count(env.begin(), env.end(), entry) == 1, "not one ZOKPAD" + std::to_string(i));
    }
    // Order counts here too, not just the set of entries.
    expect(env == values(direct, "env"), "another environment than the one got directly");
    const std::string direct_memory = value(direct, "memory"), through_memory = value(through, "memory");
    lost = 0;
    // std::stol would throw on "(absent)"; lost stays 0.
    if (direct_memory == "(absent)" || through_memory == "(absent)")
        return fault + "no memory recorded";
    // Memory is recorded in units of 16 bytes: a difference of 64 is 1024 bytes and passes, 65 is
    // 1040 and fails.
    lost = (std::stol(direct_memory) - std::stol(through_memory)) * 16;
    expect(lost <= 1024, "zok.EXE loses " + std::to_string(lost) + " bytes, more than 1 KiB");
    return fault;
}

}  // namespace dos_rig
