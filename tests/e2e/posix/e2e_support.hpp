// Runs the built launcher for real: in a scratch directory of its own, beside
// a stand-in main program, optionally as an unprivileged user or under
// strace's fault injection.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "launch_cases.hpp"

namespace e2e {

// A fresh directory tree: `work` is where the launcher runs; the stand-in's
// record and the captured streams live beside it, so that they never show
// among the files of the working directory.
class scratch {
public:
    scratch();
    ~scratch();
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;

    const std::string& root() const { return root_; }
    const std::string& work() const { return work_; }
    std::string at(const std::string& name) const { return work_ + "/" + name; }

    // Puts the stand-in main program in the working directory under `name`.
    void add_main_program(const std::string& name = "zok.EXE") const;

private:
    std::string root_;
    std::string work_;
};

struct options {
    std::string launcher;                // the program run; empty: this build's launcher
    std::vector<std::string> args;       // after the program name
    std::vector<std::string> env;        // NAME=value entries, over the defaults
    std::string tz = "UTC0";
    int main_status = 0;                 // what the stand-in exits with
    bool unprivileged = false;           // as user 65534 when run as root
    std::vector<gid_t> groups;           // that user's supplementary groups
    // strace -e inject=...; several split by ';'. Each names one call, and
    // its when=N counts the calls the launcher makes from main on, not
    // those the loader and the C library make before it.
    std::string inject;
    bool trace = false;                  // under strace without a fault
    mode_t umask = 022;
    long file_size_limit = -1;           // ulimit -f, in bytes
    // What the files of standard output and error already hold, as a log
    // that each run appends to does; `out` and `err` begin with it.
    std::string logged_before;
    std::vector<int> ignored_signals;    // set to SIG_IGN when started
    std::vector<int> blocked_signals;    // in the mask it is started with
    bool broken_out = false;             // standard output a pipe nobody reads
    bool broken_err = false;             // standard error the same
    // Standard output and error both to one file, as to a terminal: all of
    // it is in `out`, in the order it was written.
    bool joined = false;
    // Called with the launcher's process id before it is let go.
    std::function<void(pid_t)> before_start;
};

struct outcome {
    int status = -1;     // exit status, or 128 + signal number
    std::string out;     // standard output, raw bytes (none when broken)
    std::string err;     // standard error, raw bytes (none when broken)
    bool main_ran = false;
    std::map<std::string, std::string> record;  // what the stand-in received
    pid_t pid = 0;       // the process started
    std::string trace;   // strace's log, when traced or faults were injected
};

outcome run(const scratch& s, const options& o = {});

// Starts `count` launchers at the same instant in the same directory and
// returns their exit statuses.
std::vector<int> run_together(const scratch& s, const options& o, int count);

// A run the harness above cannot make: through a command that prepares the
// process (`prefix`, which runs the launcher named after it, as
// unshare ... does), or with at most `memory` bytes of address space (-1:
// no limit). Standard input and output go nowhere.
struct bare_outcome {
    int status = -1;  // exit status, or 128 + signal number
    std::string err;
    bool main_ran = false;
};
bare_outcome run_bare(const scratch& s, const std::vector<std::string>& prefix, long memory = -1);

// Whether strace can inject faults here (it needs ptrace).
bool strace_usable();

// CI must run every test: there a missing tool fails the test it would skip.
bool under_ci();

// Why the rows named were not run: they need strace, which cannot trace here.
std::string untraced(const std::vector<std::string>& rows);

std::string slurp(const std::string& path);
void put(const std::string& path, const std::string& bytes, mode_t mode = 0644);
bool exists(const std::string& path);
mode_t mode_of(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> entries(const std::string& dir);
// The launcher's temporary files in a directory, by the start of their names.
std::vector<std::string> temporaries(const std::string& dir);
// Hands a path to the unprivileged user.
void give_away(const std::string& path);

// A well-formed DFT file of six lines, offset 0.
inline const std::string six_lines(zok::data::six_lines, zok::data::six_lines_size);

// The one message of a launch without a DFT file, as it goes out.
inline const std::string no_dft_message = "\r\n  Pas de fichier .dft\r\n\r\n";

// What a run's file must hold, as every system's harness reads it.
using launch_cases::after_line1;
using launch_cases::renewed;
using launch_cases::stamp_of;

}  // namespace e2e

// Skips the test for want of a tool, saying why; under CI, where every test
// must run, fails it instead. A macro, as only the test's own body can end
// the test.
#define E2E_SKIP_WITHOUT(why)                                                  \
    do {                                                                       \
        const std::string e2e_why = (why);                                     \
        if (e2e::under_ci())                                                   \
            FAIL() << e2e_why << "; under CI a missing tool is a failure";     \
        GTEST_SKIP() << e2e_why;                                               \
    } while (false)
