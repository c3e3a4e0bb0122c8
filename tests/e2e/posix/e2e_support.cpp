/*
 * Builds a throwaway directory for each test, runs the launcher in it and reports its status,
 * output, strace log and the record left by the main program. A run goes through build_command,
 * which settles arguments and environment, then start, which forks a child that prepares itself
 * and stops at a gate pipe, then wait_for once the parent has closed the gate. Faults are injected
 * by strace, with counts shifted past the calls made before main; those counts are measured once
 * and shared by later runs. The pointers handed to execve lie inside the command's own strings, so
 * it must outlive the forks.
 */
#include "e2e_support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace e2e {

namespace {

// Serves as both user id and group id, in give_away and in start.
constexpr uid_t nobody = 65534;

// Prints errno, so call it straight after the failing call, before anything else can change it.
[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "e2e: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

// Uses lstat so that a symbolic link is unlinked, not followed out of the tree. A directory first
// gets mode 0700, since a test may have left it unreadable. Failures are passed over, and a
// missing path is no error.
void remove_tree(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), 0700);
        // entries returns a finished list without "." and "..", so deleting does not disturb a
        // directory being read and the recursion cannot climb upwards.
        for (const std::string& e : entries(path))
            remove_tree(path + "/" + e);
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

}  // namespace

scratch::scratch()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp then overwrites the six X's in place, which is why
    // the string must be writable.
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zok_e2e.XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr)
        die("mkdtemp");
    root_ = tmpl;
    // Open to the unprivileged user, who writes the record here.
    if (::chmod(root_.c_str(), 0777) != 0)
        die("chmod");
    // The launcher's working directory sits below the root, so the record, stdout, stderr and
    // strace log kept in the root do not show up among its entries.
    work_ = root_ + "/work";
    if (::mkdir(work_.c_str(), 0755) != 0)
        die("mkdir");
}

scratch::~scratch() { remove_tree(root_); }

void scratch::add_main_program(const std::string& name) const
{
    put(at(name), slurp(STAND_IN_PATH), 0755);
}

// A file that cannot be opened gives an empty string, the same as an empty file; use exists to
// tell them apart. Binary mode leaves "\r\n" as it is.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Unlinking first makes a new file, so a symbolic or hard link at that path is replaced and its
// target left untouched.
void put(const std::string& path, const std::string& bytes, mode_t mode)
{
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0)
        die(path.c_str());
    // A short write counts as a failure, and close is checked too because some write errors are
    // reported there.
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::close(fd) != 0)
        die(path.c_str());
    // open's mode is cut down by the umask; chmod sets exactly the bits asked for.
    if (::chmod(path.c_str(), mode) != 0)
        die(path.c_str());
}

// A dangling symbolic link exists here, because lstat looks at the link itself.
bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

mode_t mode_of(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return static_cast<mode_t>(-1);
    // Keeps the permission bits plus setuid, setgid and sticky. The -1 of a failed stat cannot be
    // mistaken for a mode, since it has bits outside this mask.
    return st.st_mode & 07777;
}

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        }
        ::closedir(d);
    }
    // readdir promises no order; sorting lets tests compare with a literal list. A directory that
    // cannot be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> temporaries(const std::string& dir)
{
    std::vector<std::string> t;
    // Searching backwards from position 0 can match at the very start and nowhere else, so
    // ".zokab" is taken and "a.zok" is not.
    for (const std::string& e : entries(dir))
        if (e.rfind(".zok", 0) == 0)
            t.push_back(e);
    return t;
}



// Does nothing unless the tests run as root, since changing the owner needs that right. lchown
// changes a link itself, not its target.
void give_away(const std::string& path)
{
    if (::geteuid() == 0 && ::lchown(path.c_str(), nobody, nobody) != 0)
        die(path.c_str());
}

// Runs the launcher behind `prefix`, with a small fixed environment and no strace or gate. execve
// does not search PATH, so the prefix must begin with the path of a program; an empty prefix runs
// the launcher directly. A negative `memory` means no limit.
bare_outcome run_bare(const scratch& s, const std::vector<std::string>& prefix, long memory)
{
    const std::string record = s.root() + "/record";
    const std::string err_path = s.root() + "/stderr";
    ::unlink(record.c_str());
    ::unlink(err_path.c_str());
    std::vector<std::string> args = prefix;
    args.emplace_back(ZOK_DEP_PATH);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "TZ=UTC0", "ZOK_RECORD=" + record,
                                    "ZOK_STATUS=0"};
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDWR);
        // Statuses 120 to 122 mark a child that failed before its program started.
        if (err < 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(s.work().c_str()) != 0)
            ::_exit(120);
        // The limit on address space survives execve, so it binds the prefix program as well as
        // the launcher.
        const rlimit limit{static_cast<rlim_t>(memory), static_cast<rlim_t>(memory)};
        if (memory >= 0 && ::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(121);
        ::alarm(60);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(122);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    bare_outcome r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.err = slurp(err_path);
    r.main_ran = exists(record);
    return r;
}

bool strace_usable()
{
    // Tries an injection as well as plain tracing, on a hundredth getpid that `true` is not
    // expected to reach. The static keeps the answer, so the trial runs once per process.
    static const bool usable =
        std::system("strace -f -qq -o /dev/null -e inject=getpid:error=EPERM:when=100 true >/dev/null 2>&1") == 0;
    return usable;
}

bool under_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

std::string untraced(const std::vector<std::string>& rows)
{
    // Rows "a" and "b" give "strace cannot trace here; not run: a; b".
    std::string why = "strace cannot trace here; not run:";
    for (std::size_t i = 0; i < rows.size(); ++i)
        why += (i == 0 ? " " : "; ") + rows[i];
    return why;
}

namespace {

// argv and envp point into the strings of args and env. Moving a command keeps those addresses
// good; a copy would still point into the original.
struct command {
    std::vector<std::string> args, env;
    std::vector<char*> argv, envp;
};

// The name of the call on one line of strace's log ("1234  openat(...":
// the process id is padded).
std::string call_on(const std::string& line)
{
    // "1234  openat(AT_FDCWD" gives "openat"; a line without a parenthesis gives an empty name.
    const std::size_t from = line.find_first_not_of("0123456789 ");
    const std::size_t paren = line.find('(', from);
    return paren == std::string::npos ? std::string() : line.substr(from, paren - from);
}

// Declared early because the functions form a circle: build_command calls from_main, which calls
// calls_before_main, which calls build_command. The empty `inject` in that last call breaks it.
command build_command(const scratch& s, const options& o, const std::string& inject, bool traced);
pid_t start(const scratch& s, const options& o, command& c, const int (&gate)[2], const std::string& out_path,
            const std::string& err_path, int ready = -1);
int wait_for(pid_t pid);

// How many times the program calls each system call before its main runs
// (the loader's and the C library's own calls), taken from one traced run:
// main's first call is the one that opens ZOK.DFT.
const std::map<std::string, int>& calls_before_main()
{
    // Initialising a static is thread-safe in C++, so rows running at once wait for one
    // measurement and share it.
    static const std::map<std::string, int> counts = [] {
        std::map<std::string, int> n;
        scratch s;
        options o;
        command c = build_command(s, o, {}, true);
        int gate[2];
        if (::pipe2(gate, O_CLOEXEC) != 0)
            die("pipe");
        const pid_t pid = start(s, o, c, gate, "/dev/null", "/dev/null");
        ::close(gate[0]);
        ::close(gate[1]);
        // The log is read after the traced run has ended, when it is complete.
        wait_for(pid);
        std::istringstream lines(slurp(s.root() + "/strace.log"));
        bool reached = false;
        // The first line is the execve that starts the traced program: strace
        // attaches in the middle of it and does not count it for when=N.
        bool first = true;
        for (std::string line; !reached && std::getline(lines, line); first = false) {
            // The line that opens ZOK.DFT ends the count and is not counted itself, as it already
            // belongs to main.
            reached = line.find("\"ZOK.DFT\"") != std::string::npos;
            if (!reached && !(first && call_on(line) == "execve"))
                ++n[call_on(line)];
        }
        // Without this stop the counts would cover the whole run and shift every injection too
        // far.
        if (!reached) {
            std::fprintf(stderr, "e2e: the traced launcher never opened ZOK.DFT\n");
            std::abort();
        }
        return n;
    }();
    return counts;
}

// "call:fault:when=N" with N counted from main on.
std::string from_main(const std::string& injection)
{
    // If openat is called 3 times before main, "openat:error=EIO:when=2+" becomes
    // "openat:error=EIO:when=5+": the digits alone are replaced and what follows them is kept.
    const std::size_t colon = injection.find(':');
    const std::size_t when = injection.find(":when=");
    const std::string call = injection.substr(0, colon);
    if (call.find(',') != std::string::npos || when == std::string::npos) {
        std::fprintf(stderr, "e2e: inject one call at a time, with when=N: %s\n", injection.c_str());
        std::abort();
    }
    // 6 is the length of ":when=".
    const std::size_t digits = when + 6;
    std::size_t end = digits;
    while (end < injection.size() && injection[end] >= '0' && injection[end] <= '9')
        ++end;
    const auto found = calls_before_main().find(call);
    const int before = found == calls_before_main().end() ? 0 : found->second;
    const int n = std::stoi(injection.substr(digits, end - digits)) + before;
    return injection.substr(0, digits) + std::to_string(n) + injection.substr(end);
}

command build_command(const scratch& s, const options& o, const std::string& inject, bool traced)
{
    command c;
    c.env = {
        "PATH=/usr/bin:/bin",
        "TZ=" + o.tz,
        "ZOK_RECORD=" + s.root() + "/record",
        "ZOK_STATUS=" + std::to_string(o.main_status),
    };
    // LeakSanitizer cannot work under ptrace and says so, fatally, at exit:
    // in a sanitized build, under strace, the leak check is left out.
    if (traced || !inject.empty())
        c.env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    // A row's own entry takes the place of a default of the same name: the
    // program sees the first of two.
    for (const std::string& e : o.env) {
        // The name keeps its '=', so "TZ=" cannot match a longer name such as "TZDIR=".
        const std::string name = e.substr(0, e.find('=') + 1);
        const auto same = std::find_if(c.env.begin(), c.env.end(),
                                       [&](const std::string& d) { return d.compare(0, name.size(), name) == 0; });
        if (same != c.env.end())
            *same = e;
        else
            c.env.push_back(e);
    }
    if (traced || !inject.empty()) {
        c.args = {"/usr/bin/strace", "-f", "-qq", "-o", s.root() + "/strace.log"};
        // Several faults at once are separated by semicolons.
        std::size_t from = 0;
        // For "a;b" the first pass takes "a" and the second "b", where find returns npos and ends
        // the loop. An empty `inject` skips it, leaving a trace without faults.
        for (std::size_t end = 0; !inject.empty() && end != std::string::npos; from = end + 1) {
            end = inject.find(';', from);
            c.args.insert(c.args.end(), {"-e", "inject=" + from_main(inject.substr(from, end - from))});
        }
    }
    const std::string launcher = o.launcher.empty() ? ZOK_DEP_PATH : o.launcher;
    if (o.unprivileged && ::geteuid() == 0) {
        // The build tree may lie where that user cannot reach it.
        const std::string copy = s.root() + "/zok_dep";
        if (!exists(copy))
            put(copy, slurp(launcher), 0755);
        c.args.push_back(copy);
    } else {
        c.args.push_back(launcher);
    }
    c.args.insert(c.args.end(), o.args.begin(), o.args.end());
    // Pointers are taken after the last string is added, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    for (std::string& a : c.args)
        c.argv.push_back(a.data());
    c.argv.push_back(nullptr);
    for (std::string& e : c.env)
        c.envp.push_back(e.data());
    c.envp.push_back(nullptr);
    return c;
}

// Forks a launcher that waits on `gate` until the parent closes it.
pid_t start(const scratch& s, const options& o, command& c, const int (&gate)[2], const std::string& out_path,
            const std::string& err_path, int ready)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        die("fork");
    if (pid != 0)
        return pid;
    const int in = ::open("/dev/null", O_RDONLY);
    // Appending without truncation keeps the text run has put there beforehand, and lets launchers
    // started together write to one file.
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // With `joined`, both streams share one open file, so their output stays in the order written.
    const int err = o.joined ? ::dup(out) : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
        ::_exit(120);
    // A pipe whose read end is closed takes the stream's place: writing to it raises SIGPIPE, or
    // fails with EPIPE when that signal is ignored.
    for (const auto& [broken, fd] : {std::pair{o.broken_out, 1}, std::pair{o.broken_err, 2}}) {
        int p[2];
        if (broken && (::pipe(p) != 0 || ::close(p[0]) != 0 || ::dup2(p[1], fd) < 0 || ::close(p[1]) != 0))
            ::_exit(125);
    }
    // Nothing of the test process but this start's own gate: a launcher
    // started beside it (the fault table runs several rows at once) must not
    // hold another's gate open.
    for (int fd = 3; fd < 1024; ++fd) {
        // This also closes the child's copy of the gate's write end; holding it, the child would
        // wait for itself forever. A `ready` of -1 matches no descriptor.
        if (fd != gate[0] && fd != ready)
            ::close(fd);
    }
    // In the directory before the gate: a test may remove it meanwhile.
    if (::chdir(s.work().c_str()) != 0)
        ::_exit(121);
    if (ready >= 0 && ::write(ready, "r", 1) != 1)
        ::_exit(124);
    char go;
    // No byte is sent: read returns 0 once the last write end is closed.
    while (::read(gate[0], &go, 1) < 0 && errno == EINTR) {
    }
    // Whatever the test process has open must not look like the launcher's.
    for (int fd = 3; fd < 1024; ++fd)
        ::close(fd);
    ::umask(o.umask);
    // The signal settings a shell would give, then the row's own.
    sigset_t mask;
    // Blocked and ignored signals pass through execve, so both are set afresh here and not left as
    // the test process has them.
    sigemptyset(&mask);
    for (const int sig : o.blocked_signals)
        sigaddset(&mask, sig);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    for (const int sig : {SIGPIPE, SIGXFSZ})
        ::signal(sig, SIG_DFL);
    for (const int sig : o.ignored_signals)
        ::signal(sig, SIG_IGN);
    if (o.file_size_limit >= 0) {
        const rlimit limit{static_cast<rlim_t>(o.file_size_limit), static_cast<rlim_t>(o.file_size_limit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(126);
    }
    if (o.unprivileged && ::geteuid() == 0) {
        // The user id goes last, because giving up root also gives up the right to change groups.
        if (::setgroups(o.groups.size(), o.groups.data()) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(122);
    }
    // Nothing the launcher does may hang a test.
    ::alarm(20);
    ::execve(c.argv[0], c.argv.data(), c.envp.data());
    ::_exit(123);
}

int wait_for(pid_t pid)
{
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR)
            die("waitpid");
    }
    // A death by signal reads as 128 plus its number: the alarm, SIGALRM, 14, gives 142.
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace

// Old results are unlinked first, so that what is read afterwards comes from this run.
outcome run(const scratch& s, const options& o)
{
    const std::string record = s.root() + "/record";
    const std::string out_path = s.root() + "/stdout";
    const std::string err_path = s.root() + "/stderr";
    for (const std::string& f : {record, out_path, err_path, s.root() + "/strace.log"})
        ::unlink(f.c_str());
    if (!o.logged_before.empty()) {
        put(out_path, o.logged_before);
        put(err_path, o.logged_before);
    }

    command c = build_command(s, o, o.inject, o.trace);
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0)
        die("pipe");
    // The child writes one byte here once its streams and directory are set. The parent closes its
    // own write end, so a child that dies earlier gives end of file instead of a hang.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        die("pipe");
    const pid_t pid = start(s, o, c, gate, out_path, err_path, ready[1]);
    ::close(gate[0]);
    ::close(ready[1]);
    char r_byte;
    while (::read(ready[0], &r_byte, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    // The launcher is held at the gate in its working directory, so this hook can change files or
    // use the pid before any of its code runs.
    if (o.before_start)
        o.before_start(pid);
    ::close(gate[1]);

    outcome r;
    r.pid = pid;
    r.status = wait_for(pid);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    if (o.trace || !o.inject.empty())
        r.trace = slurp(s.root() + "/strace.log");
    if (exists(record)) {
        r.main_ran = true;
        std::istringstream lines(slurp(record));
        for (std::string line; std::getline(lines, line);) {
            // Splits at the first '=', so "A=b=c" records "b=c" under "A"; lines without one are
            // skipped.
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos)
                r.record[line.substr(0, eq)] = line.substr(eq + 1);
        }
        ::unlink(record.c_str());
    }
    return r;
}

// The launchers share one command and one gate, and their statuses come back in the order they
// were started. There is no ready pipe: a child that reaches the gate after it has opened goes
// straight through.
std::vector<int> run_together(const scratch& s, const options& o, int count)
{
    command c = build_command(s, o, o.inject, false);
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0)
        die("pipe");
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i)
        pids.push_back(start(s, o, c, gate, "/dev/null", s.root() + "/stderr"));
    ::close(gate[0]);
    ::close(gate[1]);  // every launcher goes at once
    std::vector<int> statuses;
    for (const pid_t pid : pids)
        statuses.push_back(wait_for(pid));
    return statuses;
}

}  // namespace e2e
