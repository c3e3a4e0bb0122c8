// Measures what the launcher costs at every start of the main program,
// against the floor program (the least a correct launcher must do) and
// against the shell script people write instead. Prints figures; asserts
// nothing about them beyond saying whether each goal is met.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "zok_bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

std::string report;

void say(const char* fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::fputs(line, stdout);
    std::fflush(stdout);
    report += line;
}

void put(const std::string& path, const std::string& bytes, mode_t mode = 0644)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush())
        die(path);
    if (::chmod(path.c_str(), mode) != 0)
        die(path);
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

struct program {
    const char* name;
    std::vector<std::string> argv;
};

struct run_result {
    double seconds;
    long max_rss_kib;
    int status;
};

// One run in `dir`, its output thrown away, with a fixed environment so
// that every program sees the same zone and search path.
run_result run_in(const std::string& dir, const std::vector<std::string>& args, const char* err_path = "/dev/null")
{
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (std::string& s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    char path_env[] = "PATH=/usr/bin:/bin";
    char tz_env[] = "TZ=CET-1";
    char* envp[] = {path_env, tz_env, nullptr};

    timespec start{}, end{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = ::fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        const int err = ::open(err_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null < 0 || err < 0 || ::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        ::close(null);
        ::close(err);
        ::execve(argv[0], argv.data(), envp);
        ::_exit(127);
    }
    int status = 0;
    rusage use{};
    while (::wait4(pid, &status, 0, &use) < 0) {
        if (errno != EINTR)
            die("wait4");
    }
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    return {static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9,
            use.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Instructions from start to the failed exec, summed over every process
// the program starts (the script starts several).
double instructions(const std::string& dir, const program& p, const std::string& scratch)
{
    std::vector<std::string> args = {"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                     "--trace-children=yes"};
    args.insert(args.end(), p.argv.begin(), p.argv.end());
    const std::string log = scratch + "/callgrind.log";
    run_in(dir, args, log.c_str());
    std::istringstream lines(slurp(log));
    double total = 0;
    bool seen = false;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("Collected : ");
        if (at != std::string::npos) {
            total += std::atof(line.c_str() + at + 12);
            seen = true;
        }
    }
    if (!seen) {
        std::fprintf(stderr, "zok_bench: callgrind gave no count for %s:\n%s", p.name, slurp(log).c_str());
        std::exit(1);
    }
    return total;
}

const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

std::string sample_dft(std::size_t size)
{
    std::string s =
        "STATION MERIDIEN  19961014.081503\r\n"
        "C:\\ZOK\\DONNEES\\\r\n"
        "C:\\ZOK\\RESULTATS\\\r\n"
        "IMPRIMANTE LPT1 EPSON\r\n"
        "FORMAT A4 PORTRAIT 66\r\n"
        "PAYS FR FUSEAU 1 HEURE\r\n";
    const std::string filler = "MESURE 0042 STATION 17 TEMPERATURE 12.5 PRESSION 1013.2 HUMIDITE 81 VENT 5\r\n";
    while (s.size() + filler.size() <= size)
        s += filler;
    s.append(size - s.size() >= 2 ? size - s.size() - 2 : 0, 'X');
    if (s.size() + 2 <= size)
        s += "\r\n";
    return s;
}

// The least share of the floor's speed the launcher keeps, whatever the
// file's size.
constexpr double size_goal = 0.9;

void size_table(const std::string& base, const char* where, const std::string& trivial)
{
    say("\nZOK.DFT growing, %s\n", where);
    say("%-10s %13s %13s %13s %18s\n", "ZOK.DFT", "zok_dep", "floor", "cp", "zok_dep vs floor");
    struct size_case { const char* name; std::size_t bytes; int runs; };
    for (const size_case c : {size_case{"200 B", 200, 101}, size_case{"1 MiB", 1u << 20, 41},
                              size_case{"16 MiB", 16u << 20, 15}}) {
        const std::string dir = base + "/size";
        ::mkdir(dir.c_str(), 0755);
        put(dir + "/ZOK.DFT", sample_dft(c.bytes));
        put(dir + "/zok.EXE", trivial, 0755);
        const std::vector<std::string> cmds[3] = {{ZOK_DEP}, {FLOOR}, {"/bin/cp", "ZOK.DFT", "copie.dft"}};
        std::vector<double> t[3];
        for (int r = 0; r < c.runs; ++r) {
            for (int k = 0; k < 3; ++k) {
                const int i = (r + k) % 3;
                t[i].push_back(run_in(dir, cmds[i]).seconds);
            }
        }
        // The floor flushes as the launcher must; cp, which flushes nothing,
        // is there for the reader only.
        const double lm = median(t[0]), fm = median(t[1]), cm = median(t[2]);
        const double speed = fm / lm;
        say("%-10s %10.2f ms %10.2f ms %10.2f ms %8.2f x floor  %s\n", c.name, lm * 1e3, fm * 1e3, cm * 1e3, speed,
            verdict(speed >= size_goal));
    }
}
const std::vector<program> programs = {
    {"zok_dep", {ZOK_DEP}},
    {"floor", {FLOOR}},
    {"shell script", {"/bin/sh", SCRIPT}},
    {"zok_dep unhardened", {UNHARDENED}},
    {"zok_dep static-pie", {STATIC_PIE}},
};
enum { launcher, floor_prog, script, unhardened, static_pie };

// Instructions, wall time and memory of every program, run in `base`.
// Instructions hardly depend on the file system: counted on the first
// table only.
void launch_table(const std::string& base, const char* where, const std::string& trivial, int launches,
                  bool count_instructions)
{
    // A directory per program, so that none sees another's files.
    std::vector<std::string> with_main, without_main;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        with_main.push_back(base + "/run" + std::to_string(i));
        without_main.push_back(base + "/bare" + std::to_string(i));
        for (const std::string& d : {with_main.back(), without_main.back()}) {
            if (::mkdir(d.c_str(), 0755) != 0)
                die(d);
            put(d + "/ZOK.DFT", sample_dft(200));
        }
        put(with_main.back() + "/zok.EXE", trivial, 0755);
    }

    // Every program must do its job before its figures mean anything.
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const run_result r = run_in(with_main[i], programs[i].argv);
        const std::string now_dft = slurp(with_main[i] + "/ZOK.DFT");
        if (r.status != 0 || now_dft.compare(0, 18, "STATION MERIDIEN  ") != 0 ||
            now_dft.compare(18, 15, "19961014.081503") == 0) {
            std::fprintf(stderr, "zok_bench: %s did not do the job (status %d)\n", programs[i].name, r.status);
            std::exit(1);
        }
    }

    // 1. Instructions, alternated, median of a few (they barely vary).
    std::vector<std::vector<double>> counts(programs.size());
    for (int round = 0; count_instructions && round < 3; ++round) {
        for (std::size_t i = 0; i < programs.size(); ++i)
            counts[i].push_back(instructions(without_main[i], programs[i], base));
    }
    // 2. Wall time to the main program's exit; 3. peak resident memory.
    // The order turns every round: a flush to disk pays for whatever the
    // run before it left dirty, so no program may always follow the same one.
    std::vector<std::vector<double>> times(programs.size());
    for (int round = 0; round < launches; ++round) {
        for (std::size_t k = 0; k < programs.size(); ++k) {
            const std::size_t i = (static_cast<std::size_t>(round) + k) % programs.size();
            times[i].push_back(run_in(with_main[i], programs[i].argv).seconds);
        }
    }
    std::vector<long> rss(programs.size(), 0);
    for (std::size_t i = 0; i < programs.size(); ++i)
        rss[i] = run_in(without_main[i], programs[i].argv).max_rss_kib;

    say("Launches, %s\n", where);
    say("%-20s %14s %16s %12s\n", "program", "instructions", "wall (median)", "peak RSS");
    std::vector<double> instr(programs.size(), 0), wall(programs.size());
    for (std::size_t i = 0; i < programs.size(); ++i) {
        wall[i] = median(times[i]);
        if (count_instructions) {
            instr[i] = median(counts[i]);
            say("%-20s %14.0f %13.1f us %9ld KiB\n", programs[i].name, instr[i], wall[i] * 1e6, rss[i]);
        } else {
            say("%-20s %14s %13.1f us %9ld KiB\n", programs[i].name, "", wall[i] * 1e6, rss[i]);
        }
    }
    const double w_ratio = wall[launcher] / wall[floor_prog];
    const double s_ratio = wall[script] / wall[launcher];
    if (count_instructions) {
        const double i_ratio = instr[launcher] / instr[floor_prog];
        say("instructions, zok_dep / floor      %6.2f   goal <= 1.15  %s\n", i_ratio, verdict(i_ratio <= 1.15));
    }
    say("wall time,    zok_dep / floor      %6.2f   goal <= 1.10  %s\n", w_ratio, verdict(w_ratio <= 1.10));
    say("wall time,    script / zok_dep     %6.2f   goal >= 5     %s\n", s_ratio, verdict(s_ratio >= 5));
    if (count_instructions) {
        say("hardening:    instructions x%.3f, wall time x%.3f against the unhardened build\n",
            instr[launcher] / instr[unhardened], wall[launcher] / wall[unhardened]);
        say("static-pie:   instructions x%.3f, wall time x%.3f against the static build\n",
            instr[static_pie] / instr[launcher], wall[static_pie] / wall[launcher]);
    } else {
        say("hardening:    wall time x%.3f against the unhardened build\n", wall[launcher] / wall[unhardened]);
        say("static-pie:   wall time x%.3f against the static build\n", wall[static_pie] / wall[launcher]);
    }
    say("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    const char* out_file = argc > 1 ? argv[1] : nullptr;
    const int launches = argc > 2 ? std::atoi(argv[2]) : 201;
    const char* base = std::getenv("BENCH_DIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : ".") + "/zok_bench.XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr)
        die("mkdtemp " + tmpl);
    const std::string scratch = tmpl;
    std::string shm;
    if (::access("/dev/shm", W_OK) == 0) {
        shm = "/dev/shm/zok_bench.XXXXXX";
        if (::mkdtemp(shm.data()) == nullptr)
            die("mkdtemp " + shm);
    }
    const std::string trivial = slurp(TRIVIAL_MAIN);

    utsname u{};
    ::uname(&u);
    const std::time_t now = std::time(nullptr);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d", std::gmtime(&now));
    const char* commit = std::getenv("ZOK_COMMIT");
    say("zok_dep benchmark, %s, commit %s, %s %s, %ld processors online\n", when,
        commit != nullptr && *commit != '\0' ? commit : "(unknown)", u.sysname, u.release,
        ::sysconf(_SC_NPROCESSORS_ONLN));
    say("Instructions: from start to the exec attempt, no zok.EXE present (callgrind, children included).\n"
        "Wall time: to the exit of a trivial zok.EXE, median of %d launches each, order turning every round.\n"
        "Peak RSS: of the whole run, children included. Every figure compares programs run side by side.\n\n",
        launches);

    // On disk every correct program pays two flushes, which dwarf the rest;
    // in memory they cost nothing and what is left is each program's work.
    launch_table(scratch, "in the scratch directory, on its file system", trivial, launches, true);
    if (!shm.empty())
        launch_table(shm, "in memory (/dev/shm), where fsync costs nothing", trivial, launches, false);

    // 4. Cost as the file grows, against the floor, and a plain copy of the
    // same file beside.
    size_table(scratch, "in the scratch directory, on its file system", trivial);
    if (!shm.empty())
        size_table(shm, "in memory (/dev/shm), where fsync costs nothing", trivial);
    say("(median time per run, order turning every run; goal for every size: zok_dep at least %.1f of the\n"
        " floor's speed, >= %.2f x floor; cp, which flushes nothing, for comparison only)\n",
        size_goal, size_goal);

    if (out_file != nullptr)
        put(out_file, report);
    std::system(("rm -rf '" + scratch + "'").c_str());
    if (!shm.empty())
        std::system(("rm -rf '" + shm + "'").c_str());
    return 0;
}
