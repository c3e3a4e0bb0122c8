// Every system call the launcher makes, failed or interrupted in turn under
// strace, and the launcher killed at each of them: ZOK.DFT must always be
// either the old file or the complete new one, and a refusal must say so.
// A run without faults, traced, counts the calls of each setting; a row's
// fault lies on the launcher's way (the `must` column of fault_table.txt)
// when that run makes its call that often. One that must be reached and is
// not fails, and so does one reached past the calls of that run.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_support.hpp"
#include "fixtures.hpp"

namespace {

using e2e::entries;
using e2e::slurp;

const std::string old_file(zok::data::seven_lines, zok::data::seven_lines_size);

bool is_temp(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0; }

// The surroundings a row runs in: they decide which calls the launcher
// makes (a directory listing for other spellings, an owner change for a
// file of another user, more reads and writes for a large file).
struct setting {
    const char* name;
    const char* dft;
    const char* main;
    bool other_owner;
    std::size_t padding;  // bytes of extra lines
    mode_t mode;
};

// How many times the launcher makes each call, from main to the start of
// the main program, in a setting's run without faults (as strace counts
// them, the C library's calls on its behalf included). Up to its fault, a
// row's run is that run: a fault at when=N is reached exactly when N is at
// most the count. A call not counted is never made.
using call_counts = std::map<std::string, int>;

// How many times a traced run made each call from main (its first call
// names ZOK.DFT) to the start of the main program.
call_counts calls_from_main(const std::string& trace)
{
    call_counts n;
    bool in_main = false;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        in_main = in_main || line.find("\"ZOK.DFT\"") != std::string::npos;
        const std::size_t from = line.find_first_not_of("0123456789 ");
        const std::size_t paren = line.find('(', from);
        if (!in_main || from == std::string::npos || paren == std::string::npos || line[from] == '+' ||
            line[from] == '-')
            continue;
        const std::string call = line.substr(from, paren - from);
        ++n[call];
        if (call == "execve" && line.find(") = 0") != std::string::npos)
            break;
    }
    return n;
}

int calls_made(const call_counts& made, const std::string& call)
{
    const auto i = made.find(call);
    return i == made.end() ? 0 : i->second;
}

std::string content_for(const setting& s)
{
    std::string c = old_file;
    while (c.size() < s.padding)
        c += "MESURE 0042 STATION 17 TEMPERATURE 12.5 PRESSION 1013.2 HUMIDITE 81 VENT 5\r\n";
    return c;
}

// One row: the faults, in strace's terms, and what they must come to.
struct fault_row {
    const setting* st;
    std::string inject;  // faults separated by ';'
    bool must_reach;     // every fault before the main program starts
    // The whole of standard error, where the row states it ("<tmp>" stands
    // for the temporary file's name); empty: not stated.
    std::string err;
};

struct row_result {
    std::string verdict;  // empty when the row holds
    std::string outcome;
    const char* reached = "";
};

// The faults of an inject string, one a piece.
std::vector<std::string> faults_of(const std::string& inject)
{
    std::vector<std::string> v;
    std::istringstream parts(inject);
    for (std::string f; std::getline(parts, f, ';');)
        v.push_back(f);
    return v;
}

// A fault is reached where the run without it makes its call that often;
// the removal of the temporary file happens only after an earlier fault,
// which is reached in turn.
bool must_reach(const call_counts& made, const std::string& inject)
{
    const std::string first = faults_of(inject).front();
    const std::string call = first.substr(0, first.find(':'));
    const int when = std::stoi(first.substr(first.find(":when=") + 6));
    return when <= calls_made(made, call);
}

// The calls the launcher itself tries again when they are interrupted, so
// that an EINTR there must change nothing. The C library's own opening of a
// directory listing (O_DIRECTORY with O_NONBLOCK) is not among them.
bool retried_by_the_launcher(const std::string& line)
{
    for (const char* call : {"openat(", "read(", "write(", "close(", "unlinkat(", "flock("}) {
        const std::size_t at = line.find(call);
        if (at == std::string::npos || (at > 0 && line[at - 1] != ' '))
            continue;
        return call != std::string("openat(") ||
               line.find("O_DIRECTORY") == std::string::npos || line.find("O_NONBLOCK") == std::string::npos;
    }
    return false;
}

// What the trace says: whether the main program was started, and the
// faults injected before that.
struct trace_facts {
    bool exec_ok = false;
    bool injected_after = false;
    std::vector<std::string> injected_before;
};

trace_facts read_trace(const std::string& trace)
{
    trace_facts f;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("execve(\"./") != std::string::npos && line.find(") = 0") != std::string::npos)
            f.exec_ok = true;
        const bool injected = line.find("(INJECTED") != std::string::npos || line.find("killed by SIGKILL") != std::string::npos;
        if (injected && f.exec_ok)
            f.injected_after = true;
        else if (injected)
            f.injected_before.push_back(line);
    }
    return f;
}

// A fault the launcher may rightly get past: an interruption it retries, a
// signal setting it could not read or change (which only matters past the
// limits it guards against), a file-size limit it could not read (it then
// guards as if there were one), a temporary file it may not make, or a
// call the C library makes for itself and gets by without.
// The open of the folder refused for lack of access, as in a folder the
// user may search but not read: the run goes on without a turn, and
// without flushing the folder.
bool folder_refused(const std::string& line)
{
    return line.find("openat(") != std::string::npos && line.find("O_DIRECTORY") != std::string::npos &&
           (line.find("= -1 EACCES") != std::string::npos || line.find("= -1 EPERM") != std::string::npos);
}

bool tolerated(const std::string& line)
{
    if (folder_refused(line))
        return true;
    for (const char* call : {"rt_sigaction(", "rt_sigprocmask(", "prlimit64("}) {
        if (line.find(call) != std::string::npos)
            return true;
    }
    // malloc takes memory another way when a mapping is refused.
    if (line.find("mmap(") != std::string::npos)
        return true;
    const bool retried_call = line.find("openat(") != std::string::npos || line.find("read(") != std::string::npos ||
                              line.find("write(") != std::string::npos || line.find("close(") != std::string::npos ||
                              line.find("unlinkat(") != std::string::npos || line.find("flock(") != std::string::npos;
    if (retried_call && line.find("EINTR") != std::string::npos)
        return true;
    // A temporary file the directory may not hold: the file is written in
    // place, as the old program wrote it, and durable_order sees it flushed.
    if (line.find("openat(") != std::string::npos && line.find(".tmp\"") != std::string::npos &&
        line.find("EACCES") != std::string::npos)
        return true;
    for (const char* libc_own : {"/proc/self/exe", "/usr/share/zoneinfo", "/etc/localtime"}) {
        if (line.find(libc_own) != std::string::npos)
            return true;
    }
    return false;
}

// The number a call returned, at the end of its line of the trace.
long result_of(const std::string& line)
{
    const std::size_t eq = line.rfind(" = ");
    return eq == std::string::npos ? -2 : std::strtol(line.c_str() + eq + 3, nullptr, 10);
}

long first_argument_of(const std::string& line)
{
    const std::size_t paren = line.find('(');
    return paren == std::string::npos ? -2 : std::strtol(line.c_str() + paren + 1, nullptr, 10);
}

// Empty when the trace shows the durable order up to the start of the main
// program: the new file flushed before its rename, the directory flushed
// (or at least tried) after it, unless it could not be opened for lack of
// access; or, where no temporary file could be made, the old file written
// in place and flushed.
std::string durable_order(const std::string& trace)
{
    long tmp_fd = -1, dir_fd = -1, in_place_fd = -1;
    bool file_flushed = false, renamed = false, dir_flushed = false, in_place_flushed = false;
    bool dir_unopened = false;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (folder_refused(line))
            dir_unopened = true;
        else if (line.find("openat(") != std::string::npos && line.find(".tmp\"") != std::string::npos)
            tmp_fd = result_of(line);
        else if (line.find("openat(") != std::string::npos && line.find("O_WRONLY") != std::string::npos)
            in_place_fd = result_of(line);
        else if (line.find("fsync(") != std::string::npos && in_place_fd >= 0 &&
                 first_argument_of(line) == in_place_fd)
            in_place_flushed = in_place_flushed || result_of(line) == 0;
        else if (line.find("fsync(") != std::string::npos && !renamed)
            file_flushed = file_flushed || (first_argument_of(line) == tmp_fd && result_of(line) == 0);
        else if (line.find("renameat(") != std::string::npos && result_of(line) == 0) {
            renamed = true;
            dir_fd = first_argument_of(line);
        } else if (line.find("fsync(") != std::string::npos)
            dir_flushed = dir_flushed || first_argument_of(line) == dir_fd;
        else if (line.find("execve(\"./") != std::string::npos) {
            if (!renamed && in_place_fd >= 0)
                return in_place_flushed ? std::string() : "file written in place not flushed before the start";
            if (!renamed)
                return "main program started before the rename";
            if (!file_flushed)
                return "new file not flushed before its rename";
            if (!dir_flushed && !dir_unopened)
                return "directory not flushed after the rename";
            return {};
        }
    }
    return "no start of the main program in the trace";
}

// The lines of standard error, each without its line end; a last line
// without one is kept as it is, and then fails the shape below.
std::vector<std::string> lines_of(const std::string& err)
{
    std::vector<std::string> v;
    for (std::size_t from = 0; from < err.size();) {
        const std::size_t end = err.find('\n', from);
        v.push_back(err.substr(from, end == std::string::npos ? std::string::npos : end - from + 1));
        from = end == std::string::npos ? err.size() : end + 1;
    }
    for (std::string& l : v) {
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
        else
            l += " (no line end)";
    }
    return v;
}

// The one leftover there is no helping: a file the file system refused to
// remove while cleaning up. It must then be named on standard error, on a
// line of its own.
bool left_behind_is_said(const std::vector<std::string>& temps, const std::string& err)
{
    for (const std::string& tmp : temps) {
        bool said = false;
        for (const std::string& line : lines_of(err))
            said = said || line.rfind("zok_dep: " + tmp + " : suppression du fichier temporaire impossible : ", 0) == 0;
        if (!said)
            return false;
    }
    return true;
}

// The error numbers a row injects, whose system texts may stand as reasons.
std::vector<int> errors_of(const std::string& inject)
{
    static const std::pair<const char*, int> names[] = {
        {"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EACCES", EACCES}, {"EINTR", EINTR},
        {"EDQUOT", EDQUOT}, {"EXDEV", EXDEV}, {"EPERM", EPERM},
    };
    std::vector<int> v;
    for (const std::string& f : faults_of(inject)) {
        for (const auto& [name, number] : names) {
            if (f.find(std::string(":error=") + name + ":") != std::string::npos)
                v.push_back(number);
        }
    }
    return v;
}

// The launcher's own words, as a user reads them: every step, and every
// cause in French, but those of the recovery of a stopped replacement,
// which only a system whose moves replace no file (DOS) makes.
const char* const step_words[] = {
    "ouverture impossible",
    "lecture impossible",
    "lecture du repertoire impossible",
    "ouverture du repertoire impossible",
    "fermeture du repertoire impossible",
    "remplacement impossible",
    "ecriture impossible",
    "creation du fichier temporaire impossible",
    "changement de proprietaire impossible",
    "changement de groupe impossible",
    "changement des permissions impossible",
    "copie des attributs etendus impossible",
    "synchronisation impossible",
    "fermeture impossible",
    "renommage impossible",
    "suppression du fichier temporaire impossible",
    "synchronisation du repertoire impossible",
    "verrouillage impossible",
    "lecture de l'horloge impossible",
};
const char* const reason_words[] = {
    "fichier ou repertoire introuvable",
    "acces refuse",
    "systeme de fichiers en lecture seule",
    "disque plein",
    "repertoire plein",
    "quota de disque depasse",
    "erreur d'entree-sortie",
    "c'est un repertoire",
    "nom trop long",
    "trop de liens",
    "trop de niveaux de liens symboliques",
    "fichier trop gros",
    "pas un repertoire",
    "trop de fichiers ouverts",
    "pas un fichier ordinaire",
    "plusieurs fichiers de ce nom, en casses differentes",
    "peripherique ou ressource occupe",
    "ne peut etre reecrit que sur place, et le nouveau texte differe de l'ancien au-dela du debut",
    "lien d'un autre utilisateur dans un repertoire partage",
    "modifie par un autre programme pendant la reecriture",
    "memoire insuffisante",
    "verrou tenu trop longtemps par un autre programme",
    "valeur trop grande",
};

// Empty when every line of standard error is a whole message of the shape
// "zok_dep: <file> : <step> : <reason>", its line end "\n", the step one of
// the launcher's words and the reason one of its French reasons or the
// system's own text of an error the row injected.
std::string messages_misshapen(const std::string& err, const std::string& inject)
{
    const std::vector<std::string> steps(std::begin(step_words), std::end(step_words));
    std::vector<std::string> reasons(std::begin(reason_words), std::end(reason_words));
    for (const int e : errors_of(inject))
        reasons.emplace_back(std::strerror(e));
    for (const std::string& line : lines_of(err)) {
        const std::size_t last = line.rfind(" : ");
        const std::size_t middle = last == std::string::npos || last == 0 ? std::string::npos : line.rfind(" : ", last - 1);
        const bool shaped = line.rfind("zok_dep: ", 0) == 0 && middle != std::string::npos && middle > 9 &&
                            std::find(steps.begin(), steps.end(), line.substr(middle + 3, last - middle - 3)) !=
                                steps.end() &&
                            std::find(reasons.begin(), reasons.end(), line.substr(last + 3)) != reasons.end();
        if (!shaped)
            return "a message not of the launcher's shape and words: \"" + line + "\"";
    }
    return {};
}

row_result check_row(const fault_row& row)
{
    const setting& st = *row.st;
    const std::string& inject = row.inject;
    e2e::scratch s;
    const std::string before = content_for(st);
    e2e::put(s.at(st.dft), before, st.mode);
    if (st.other_owner)
        e2e::give_away(s.at(st.dft));
    s.add_main_program(st.main);
    e2e::options o;
    o.inject = inject;
    const e2e::outcome r = e2e::run(s, o);
    const trace_facts t = read_trace(r.trace);
    const std::string now = slurp(s.at(st.dft));
    const bool is_old = now == before;
    const bool is_new = !is_old && e2e::renewed(now, before) && now.size() == before.size();
    std::vector<std::string> temps;
    for (const std::string& e : entries(s.work()))
        if (is_temp(e))
            temps.push_back(e);
    const std::vector<std::string> others = [&] {
        std::vector<std::string> v;
        for (const std::string& e : entries(s.work()))
            if (!is_temp(e))
                v.push_back(e);
        return v;
    }();
    const std::vector<std::string> expected_names = [&] {
        std::vector<std::string> v = {st.dft, st.main};
        std::sort(v.begin(), v.end());
        return v;
    }();

    row_result res;
    const std::size_t faults = faults_of(inject).size();
    const bool reached = t.injected_before.size() == faults;
    res.reached = reached                      ? "yes"
                  : !t.injected_before.empty() ? "partly"
                  : t.injected_after           ? "after exec"
                                               : "no";
    const char* state = is_old ? "old" : is_new ? "new" : "MIXED";
    auto fail = [&](const std::string& why) {
        if (res.verdict.empty())
            res.verdict = why;
    };
    if (row.must_reach && !reached)
        fail("the fault was not reached before the main program started, where it must be");
    if (!row.must_reach && !t.injected_before.empty())
        fail("a fault reached past the calls the run without faults made");
    if (!row.err.empty()) {
        std::string want = row.err;
        const std::size_t at = want.find("<tmp>");
        if (at != std::string::npos)
            want.replace(at, 5, temps.empty() ? std::string("(none left)") : temps.front());
        if (r.err != want)
            fail("standard error is \"" + r.err + "\", not \"" + want + "\"");
    }
    // After a fault in the main program, what it says of it follows.
    const std::string shape = t.injected_after ? std::string() : messages_misshapen(r.err, inject);
    if (!shape.empty())
        fail(shape);
    // An interruption the launcher retries must change nothing.
    for (const std::string& line : t.injected_before) {
        if (faults == 1 && line.find("EINTR") != std::string::npos && retried_by_the_launcher(line) &&
            (!t.exec_ok || !r.err.empty()))
            fail("an interrupted call the launcher retries did not let the launch go on: " + line);
    }
    if (!is_old && !is_new)
        fail("ZOK.DFT is neither the old nor the complete new file");
    if (others != expected_names)
        fail("unexpected files in the directory");

    if (t.exec_ok) {
        res.outcome = std::string("started, ") + state;
        if (!is_new)
            fail("main program started without the new file");
        const std::string order = durable_order(r.trace);
        if (!order.empty())
            fail(order);
        if (!left_behind_is_said(temps, r.err))
            fail("temporary file left after a start");
        for (const std::string& line : t.injected_before) {
            if (!tolerated(line) && r.err.find("zok_dep: ") == std::string::npos)
                fail("started after a swallowed fault: " + line);
        }
    } else if (r.status == 1) {
        res.outcome = std::string("refused, ") + state;
        if (!is_old)
            fail("refused but ZOK.DFT changed");
        if (r.err.find("zok_dep: ") == std::string::npos)
            fail("refused without a message");
        if (!left_behind_is_said(temps, r.err))
            fail("temporary file left after a refusal");
        if (r.main_ran)
            fail("main program ran after a refusal");
    } else if (r.status == 255) {
        res.outcome = std::string("no start (255), ") + state;
        if (!is_new)
            fail("255 without the new file");
        if (!r.err.empty() || !r.out.empty())
            fail("255 with a message");
        const std::string order = durable_order(r.trace);
        if (!order.empty())
            fail(order);
        if (!temps.empty())
            fail("temporary file left");
    } else if (r.status == 128 + 9) {
        res.outcome = std::string("killed, ") + state + (temps.empty() ? "" : ", temp left");
        // Until its mode is set, a new file is its owner's alone: what a
        // killed run leaves grants no one what the old file did not.
        for (const std::string& tmp : temps) {
            const mode_t left = e2e::mode_of(s.at(tmp));
            if ((left & ~st.mode & 0777) != 0) {
                char why[96];
                std::snprintf(why, sizeof why, "the temporary file left has mode %04o, the old file %04o",
                              static_cast<unsigned>(left), static_cast<unsigned>(st.mode));
                fail(why);
            }
        }
        // The next run must get past whatever the killed one left.
        const e2e::outcome next = e2e::run(s);
        const std::string after = slurp(s.at(st.dft));
        std::vector<std::string> temps_after;
        for (const std::string& e : entries(s.work()))
            if (is_temp(e))
                temps_after.push_back(e);
        if (next.status != 0 || !next.main_ran || !e2e::renewed(after, before))
            fail("the run after a kill did not succeed: " + next.err);
        if (temps_after != temps)
            fail("the run after a kill left or removed temporary files");
        res.outcome += "; next run ok";
    } else {
        res.outcome = "status " + std::to_string(r.status) + ", " + state;
        fail("unexpected exit status " + std::to_string(r.status) + ": " + r.err);
    }
    return res;
}

TEST(Faults, EveryCallFailedOrKilledLeavesTheOldOrTheNewFile)
{
#ifdef ZOK_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime's own system calls would take the faults";
#endif
    if (!e2e::strace_usable())
        E2E_SKIP_WITHOUT("strace cannot trace here");
    const setting settings[] = {
        {"exact names, 0600", "ZOK.DFT", "zok.EXE", false, 0, 0600},
        {"other spellings", "zok.dft", "Zok.Exe", false, 0, 0644},
        {"file of another user", "ZOK.DFT", "zok.EXE", true, 0, 0644},
        {"large file", "ZOK.DFT", "zok.EXE", false, 300 * 1024, 0644},
    };
    const char* calls[] = {"openat",     "read",       "write",      "close",        "newfstatat",     "readlink",
                           "faccessat2", "fchmod",     "fchown",     "fsync",        "renameat",       "unlinkat",
                           "getdents64", "mmap",       "llistxattr", "prlimit64",    "rt_sigaction",   "rt_sigprocmask", "flock",
                           "execve"};
    // Calls the launcher makes that no fault of this table could tell
    // anything by: getpid cannot fail.
    const char* not_faulted[] = {"getpid"};

    // Each setting's run without faults: the calls the rows fault, and how
    // far each must reach. Every call it makes must be one the rows fault.
    std::map<const setting*, call_counts> clean;
    for (const setting& st : settings) {
        e2e::scratch s;
        e2e::put(s.at(st.dft), content_for(st), st.mode);
        if (st.other_owner)
            e2e::give_away(s.at(st.dft));
        s.add_main_program(st.main);
        e2e::options o;
        o.trace = true;
        const call_counts made = calls_from_main(e2e::run(s, o).trace);
        // A trace that lost the launcher's calls would make every row one
        // that need not be reached.
        ASSERT_GT(calls_made(made, "execve"), 0) << st.name << ": no start of the main program in the trace";
        for (const auto& [call, n] : made) {
            EXPECT_TRUE(std::find_if(std::begin(calls), std::end(calls), [&](const char* c) { return call == c; }) !=
                            std::end(calls) ||
                        std::find_if(std::begin(not_faulted), std::end(not_faulted),
                                     [&](const char* c) { return call == c; }) != std::end(not_faulted))
                << st.name << ": the launcher calls " << call << ", which no row of the table faults";
        }
        clean[&st] = made;
    }

    const char* faults[] = {"error=ENOSPC", "error=EIO", "error=EACCES", "error=EINTR", "signal=KILL"};
    // Rows whose whole message is stated: the step a fault stops and its
    // reason, in the launcher's words or the system's.
    struct stated {
        const char* setting;
        const char* inject;
        const char* err;
    };
    const stated messages[] = {
        {"exact names, 0600", "write:error=ENOSPC:when=1", "zok_dep: ZOK.DFT : ecriture impossible : disque plein\n"},
        {"exact names, 0600", "write:error=EDQUOT:when=1",
         "zok_dep: ZOK.DFT : ecriture impossible : quota de disque depasse\n"},
        {"exact names, 0600", "write:error=EIO:when=1", "zok_dep: ZOK.DFT : ecriture impossible : erreur d'entree-sortie\n"},
        {"exact names, 0600", "fsync:error=EIO:when=1",
         "zok_dep: ZOK.DFT : synchronisation impossible : erreur d'entree-sortie\n"},
        {"exact names, 0600", "renameat:error=EXDEV:when=1",
         "zok_dep: ZOK.DFT : renommage impossible : Invalid cross-device link\n"},
        {"other spellings", "write:error=ENOSPC:when=1", "zok_dep: zok.dft : ecriture impossible : disque plein\n"},
        {"exact names, 0600", "faccessat2:error=EACCES:when=1",
         "zok_dep: ZOK.DFT : ecriture impossible : acces refuse\n"},
        // What the question gives for an immutable file, root's too.
        {"exact names, 0600", "faccessat2:error=EPERM:when=1",
         "zok_dep: ZOK.DFT : ecriture impossible : acces refuse\n"},
        // A file system mounted read-only says so at the first question.
        {"exact names, 0600", "faccessat2:error=EROFS:when=1",
         "zok_dep: ZOK.DFT : ecriture impossible : systeme de fichiers en lecture seule\n"},
        // The removal that fails names the file left behind; one that is
        // interrupted is tried again, and leaves nothing to name.
        {"exact names, 0600", "write:error=ENOSPC:when=1;unlinkat:error=EIO:when=1",
         "zok_dep: ZOK.DFT : ecriture impossible : disque plein\n"
         "zok_dep: <tmp> : suppression du fichier temporaire impossible : erreur d'entree-sortie\n"},
        {"exact names, 0600", "write:error=ENOSPC:when=1;unlinkat:error=EINTR:when=1",
         "zok_dep: ZOK.DFT : ecriture impossible : disque plein\n"},
    };

    std::vector<fault_row> rows;
    auto add = [&](const setting& st, const std::string& inject) {
        rows.push_back({&st, inject, must_reach(clean[&st], inject), {}});
    };
    for (const setting& st : settings) {
        // Every fault at every call the run without faults makes, and at
        // the first three of each call at least, reached or not.
        for (const char* call : calls) {
            for (int when = 1; when <= std::max(3, calls_made(clean[&st], call)); ++when) {
                for (const char* fault : faults)
                    add(st, std::string(call) + ":" + fault + ":when=" + std::to_string(when));
            }
        }
        // A write that claims less than it was given, and one that claims
        // to have written all while writing nothing.
        for (int when = 1; when <= 3; ++when) {
            add(st, "write:retval=1:when=" + std::to_string(when));
            add(st, "write:retval=35:when=" + std::to_string(when));
        }
        // A failure, and then the removal of the temporary file failing too.
        for (const char* first : {"write:error=ENOSPC:when=1", "fsync:error=EIO:when=1", "renameat:error=EXDEV:when=1",
                                  "fchmod:error=EPERM:when=1"})
            add(st, std::string(first) + ";unlinkat:error=EIO:when=1");
    }
    for (const stated& m : messages) {
        const auto same = std::find_if(rows.begin(), rows.end(), [&](const fault_row& r) {
            return r.inject == m.inject && std::string(r.st->name) == m.setting;
        });
        if (same != rows.end()) {
            same->err = m.err;
            continue;
        }
        const auto st = std::find_if(std::begin(settings), std::end(settings),
                                     [&](const setting& x) { return std::string(x.name) == m.setting; });
        ASSERT_NE(st, std::end(settings)) << m.setting;
        add(*st, m.inject);
        rows.back().err = m.err;
    }

    // Rows run several at once, each in its own directory: the table is
    // most of the suite's time, and its launches mostly wait on the disk.
    std::vector<row_result> results(rows.size());
    std::atomic<std::size_t> next{0};
    const unsigned workers = std::max(1u, std::min(8u, std::thread::hardware_concurrency() / 2));
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            for (std::size_t i = next++; i < rows.size(); i = next++)
                results[i] = check_row(rows[i]);
        });
    }
    for (std::thread& t : pool)
        t.join();

    std::string table;
    int bad = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const fault_row& row = rows[i];
        const row_result& r = results[i];
        char line[512];
        std::snprintf(line, sizeof line, "%-22s %-54s %-5s %-10s %-38s %s\n", row.st->name, row.inject.c_str(),
                      row.must_reach ? "yes" : "no", r.reached, r.outcome.c_str(),
                      r.verdict.empty() ? "ok" : r.verdict.c_str());
        table += line;
        if (!r.verdict.empty()) {
            ++bad;
            ADD_FAILURE() << row.st->name << " / " << row.inject << ": " << r.verdict;
        }
    }
    char header[256];
    std::snprintf(header, sizeof header, "%-22s %-54s %-5s %-10s %-38s %s\n", "setting", "injected", "must", "reached",
                  "outcome", "verdict");
    const std::string all = header + table + std::to_string(rows.size()) + " rows, " + std::to_string(bad) + " faulty\n";
    std::fputs(all.c_str(), stdout);
    // Kept in the build's folder of tables, for the eye after a run that passed.
    if (FILE* f = std::fopen(ZOK_TABLE_DIR "/fault_table.txt", "w")) {
        std::fputs(all.c_str(), f);
        std::fclose(f);
    }
}

}  // namespace
