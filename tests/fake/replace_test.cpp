// The launcher's sequence and its replacement of ZOK.DFT, run over the fake
// platform: the order of the steps in the calls it makes, and what a failure
// of any call at any moment leaves behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "fixtures.hpp"

namespace {

using zok::fake::machine;
namespace fake = zok::fake;

constexpr int main_status = 42;
constexpr int refused = 1;
constexpr int no_start = 255;

const std::string no_dft = "\r\n  Pas de fichier .dft\r\n\r\n";

// `text` with `stamp` after the 18 columns of the label on its line 1, as
// the launcher writes the line.
std::string restamped(const std::string& text, const std::string& stamp)
{
    return text.substr(0, 18) + stamp + text.substr(text.find("\r\n"));
}

// The sample: line 6 puts the stamp one hour behind the fake clock's
// 15:30:25. Its lines 2 to 7 every run copies unchanged.
const std::string sample(zok::data::seven_lines_one_hour_east, zok::data::seven_lines_one_hour_east_size);
const std::string line1 = sample.substr(0, sample.find("\r\n") + 2);
const std::string after_line1 = sample.substr(line1.size());
const std::string stamped = restamped(sample, "19920315.143025");
// Another program's save of the sample, its line 1 kept.
const std::string theirs = line1 + "LEUR TEXTE\r\n";
// Another launcher's rewrite of the sample, half an hour later.
const std::string other_launcher = restamped(sample, "19920315.150000");

// A file of several reads and several writes: its first six lines come in
// the first read, the rest in later ones.
std::string big_tail()
{
    std::string tail;
    for (int i = 0; tail.size() < 300 * 1024; ++i)
        tail += "LIGNE " + std::to_string(i) + " DU RESTE DU FICHIER, COPIEE TELLE QUELLE\r\n";
    return tail;
}
const std::string big_rest = big_tail();

// The old file's attributes, unlike what the fake gives a new file, so that
// a replacement that does not carry them over shows.
constexpr std::uint32_t old_mode = 0640, old_owner = 1001, old_group = 100;

void add_old(const std::string& path, const std::string& bytes)
{
    machine.add_file(path, bytes, old_mode);
    machine.find(path)->info.owner = old_owner;
    machine.find(path)->info.group = old_group;
}

// The current directory writable by all, where only a name's owner may
// remove it, and owned by another user.
void shared_directory()
{
    fake::node* cwd = machine.find(machine.cwd);
    cwd->info.mode = 01777;
    cwd->info.shared_sticky = true;
    cwd->info.owner = 0;
}

// The directory a run starts in, and what it must become.
struct setting {
    const char* name;
    void (*prepare)();
    std::vector<std::string> args;
    std::string input;    // the file read, as the launcher names it
    std::string written;  // the file that ZOK.DFT's replacement changes, in the tree
    std::string label;    // how the launcher's messages name it
    std::string new_bytes;
    bool existed;
    // No temporary file can be made: the file is written in place.
    bool in_place = false;
};

const setting settings[] = {
    {"plain file", [] { add_old("ZOK.DFT", sample); }, {}, "ZOK.DFT", "ZOK.DFT", "ZOK.DFT", stamped, true},
    {"file reached through a link",
     [] {
         add_old("data/reel.dft", sample);
         machine.add_link("ZOK.DFT", "data/reel.dft");
     },
     {}, "ZOK.DFT", "data/reel.dft", "ZOK.DFT -> data/reel.dft", stamped, true},
    {"own link in a directory shared with others",
     [] {
         shared_directory();
         add_old("data/reel.dft", sample);
         machine.add_link("ZOK.DFT", "data/reel.dft");
     },
     {}, "ZOK.DFT", "data/reel.dft", "ZOK.DFT -> data/reel.dft", stamped, true},
    {"another spelling", [] { add_old("zok.dft", sample); }, {}, "zok.dft", "zok.dft", "zok.dft", stamped,
     true},
    {"another spelling, on a system that ignores letter case",
     [] {
         machine.fold_case = true;
         add_old("zok.dft", sample);
     },
     {}, "ZOK.DFT", "zok.dft", "ZOK.DFT", stamped, true},
    {"files written kept to themselves, as on Windows",
     [] {
         machine.pinned_while_written = true;
         add_old("ZOK.DFT", sample);
     },
     {}, "ZOK.DFT", "ZOK.DFT", "ZOK.DFT", stamped, true},
    {"missing ZOK.DFT, another file as argument", [] { machine.add_file("site2.dft", sample); }, {"site2.dft"},
     "site2.dft", "ZOK.DFT", "ZOK.DFT", stamped, false},
    {"file larger than one read", [] { add_old("ZOK.DFT", sample + big_rest); }, {}, "ZOK.DFT", "ZOK.DFT",
     "ZOK.DFT", stamped + big_rest, true},
    // Line 2 is no longer in hand when the head is in: the rest is read
    // again from where it begins.
    {"file read in small pieces",
     [] {
         machine.chunk = 10;
         add_old("ZOK.DFT", sample);
     },
     {}, "ZOK.DFT", "ZOK.DFT", "ZOK.DFT", stamped, true},
    {"directory where no file can be made",
     [] {
         add_old("ZOK.DFT", sample);
         machine.find(machine.cwd)->info.mode = 0555;
     },
     {}, "ZOK.DFT", "ZOK.DFT", "ZOK.DFT", stamped, true, true},
    // A read may give fewer bytes than asked, down to one: the old file read
    // along with the new text must still be read to the end of each piece.
    {"directory where no file can be made, file read a byte at a time",
     [] {
         machine.chunk = 1;
         add_old("ZOK.DFT", sample);
         machine.find(machine.cwd)->info.mode = 0555;
     },
     {}, "ZOK.DFT", "ZOK.DFT", "ZOK.DFT", stamped, true, true},
};

const setting& named(const std::string& name)
{
    for (const setting& s : settings) {
        if (s.name == name)
            return s;
    }
    throw std::invalid_argument("no setting " + name);
}

void prepare(const setting& s)
{
    machine.reset();
    s.prepare();
    machine.add_program("zok.EXE", main_status);
}

// The tree as paths and what they hold, to compare whole.
using tree_state = std::map<std::string, std::string>;

std::string describe(const fake::node& n)
{
    std::ostringstream text;
    switch (n.info.type) {
    case zok::platform::file_type::link: text << "link to " << n.target; break;
    case zok::platform::file_type::directory: text << "directory"; break;
    default:
        text << (n.program ? "program " : "file ") << std::oct << n.info.mode << std::dec << ' ' << n.info.owner << ':'
             << n.info.group << ' ' << n.bytes.size() << " bytes ";
        // A short view of the bytes in a message; the whole of them in the
        // comparison.
        text << '"' << n.bytes.substr(0, 48) << (n.bytes.size() > 48 ? "..." : "") << '"';
        text << " #" << std::hash<std::string>{}(n.bytes);
    }
    return text.str();
}

tree_state tree_now()
{
    tree_state t;
    for (const std::string& path : machine.paths())
        t[path] = describe(*machine.find(path));
    return t;
}

// What differs between two trees, one line a path; empty when nothing does.
std::string differences(const tree_state& want, const tree_state& got)
{
    std::string lines;
    for (const auto& [path, what] : want) {
        const auto g = got.find(path);
        if (g == got.end())
            lines += path + ": missing, wanted " + what + '\n';
        else if (g->second != what)
            lines += path + ": " + g->second + ", wanted " + what + '\n';
    }
    for (const auto& [path, what] : got) {
        if (want.count(path) == 0)
            lines += path + ": " + what + ", not wanted\n";
    }
    return lines;
}

// The tree once `s` has replaced its file: the new bytes, with the old
// file's attributes where there was one.
tree_state replaced_tree(const setting& s, tree_state before)
{
    fake::node n;
    n.info.type = zok::platform::file_type::regular;
    n.bytes = s.new_bytes;
    n.info.mode = s.existed ? old_mode : 0666 & ~machine.umask;
    n.info.owner = s.existed ? old_owner : machine.user;
    n.info.group = s.existed ? old_group : machine.group;
    before[s.written] = describe(n);
    return before;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t lf = text.find('\n', from);
        if (lf == std::string::npos)
            lf = text.size() - 1;
        lines.push_back(text.substr(from, lf + 1 - from));
        from = lf + 1;
    }
    return lines;
}

std::vector<std::string> temporary_files()
{
    std::vector<std::string> found;
    for (const std::string& path : machine.paths()) {
        const std::string base = path.substr(path.rfind('/') + 1);
        if (base.compare(0, 4, ".zok") == 0 && base.size() > 4 && base.compare(base.size() - 4, 4, ".tmp") == 0)
            found.push_back(path);
    }
    return found;
}

// The index in `calls` of the `n`-th call of `primitive`; calls.size() when
// there is none.
std::size_t nth(const std::vector<fake::call>& calls, const std::string& primitive, int n)
{
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].primitive == primitive && --n == 0)
            return i;
    }
    return calls.size();
}

std::size_t index_of(const std::vector<fake::call>& calls, const std::string& primitive, const std::string& argument)
{
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].primitive == primitive && calls[i].argument == argument)
            return i;
    }
    return calls.size();
}

// The reasons a user reads for the errors of the rows.
std::string french(zok::platform::error e)
{
    switch (e) {
    case fake::not_found: return "fichier ou repertoire introuvable";
    case fake::access_denied: return "acces refuse";
    case fake::io_error: return "erreur d'entree-sortie";
    case fake::disk_full: return "disque plein";
    case fake::busy: return "peripherique ou ressource occupe";
    case fake::strange: return "Strange failure of the fake system";
    default: return "?";
    }
}

// The handle of the DFT file read, as the call record names it: the one
// the first read is made on.
std::string input_handle(const std::vector<fake::call>& calls)
{
    return calls[nth(calls, "read", 1)].argument;
}

std::string message(const std::string& file, const std::string& step, zok::platform::error e)
{
    return "zok_dep: " + file + " : " + step + " : " + french(e) + "\n";
}

TEST(Replace, CleanRunRewritesAndStarts)
{
    for (const setting& s : settings) {
        SCOPED_TRACE(s.name);
        prepare(s);
        const tree_state before = tree_now();
        const fake::result r = fake::run(s.args);
        EXPECT_EQ(r.status, main_status);
        EXPECT_EQ(r.started, "zok.EXE");
        EXPECT_EQ(machine.out, "");
        EXPECT_EQ(machine.err, "");
        EXPECT_EQ(machine.problems, std::vector<std::string>());
        EXPECT_EQ(differences(replaced_tree(s, before), tree_now()), "");
    }
}

// In the calls made: every write of the new file, its size checked, its
// attributes set, then its flush, its close and only then the move over the
// old file, and the directory flushed after the move. The input is closed
// before the move, as some systems replace no open file.
TEST(Replace, DataFlushedBeforeTheMove)
{
    for (const setting& s : settings) {
        SCOPED_TRACE(s.name);
        prepare(s);
        fake::run(s.args);
        const std::vector<fake::call> calls = machine.calls;
        // Its turn taken before the input is opened: a file held open while
        // waiting stops the rename of the launcher whose turn it is, on some
        // systems.
        EXPECT_LT(nth(calls, "try_lock", 1), nth(calls, "open_read", 1));
        if (s.in_place) {
            // Written in place: the one write, then its flush and close, and
            // the input closed before, and the old file as it was read to
            // be compared: a DOS program has few handles.
            const std::size_t opened = nth(calls, "open_write", 1);
            ASSERT_LT(opened, calls.size());
            const std::string compared = std::to_string(calls[nth(calls, "open_read", 2)].made);
            EXPECT_LT(index_of(calls, "discard", compared), opened);
            const std::string h = std::to_string(calls[opened].made);
            const std::size_t written = index_of(calls, "write_all", h);
            EXPECT_LT(opened, written);
            EXPECT_LT(written, index_of(calls, "flush", h));
            EXPECT_LT(index_of(calls, "flush", h), index_of(calls, "close", h));
            EXPECT_LT(index_of(calls, "close", h), calls.size());
            EXPECT_LT(index_of(calls, "close", input_handle(calls)), opened);
            continue;
        }
        const std::size_t created = nth(calls, "create_new", 1);
        ASSERT_LT(created, calls.size());
        const std::string tmp = calls[created].argument;
        const std::string h = std::to_string(calls[created].made);

        std::size_t last_write = 0;
        int writes = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].primitive == "write_all") {
                EXPECT_EQ(calls[i].argument, h) << "a write to another handle than the new file's";
                last_write = i;
                ++writes;
            }
        }
        EXPECT_GE(writes, 1);
        const std::string folder = s.written.substr(0, s.written.rfind('/') + 1);
        const std::size_t sized = index_of(calls, "size_of", h);
        const std::size_t kept = index_of(calls, "keep_attributes", h);
        const std::size_t flushed = index_of(calls, "flush", h);
        const std::size_t closed = index_of(calls, "close", h);
        const std::size_t moved = index_of(calls, "move_over", tmp + ' ' + s.written);
        const std::size_t folder_flushed = index_of(calls, "flush_folder", folder);
        ASSERT_LT(moved, calls.size()) << "no move of " << tmp << " over " << s.written;
        EXPECT_LT(last_write, sized);
        if (s.existed) {
            EXPECT_LT(sized, kept);
            EXPECT_LT(kept, flushed);
        } else {
            EXPECT_EQ(kept, calls.size()) << "attributes of no old file";
        }
        EXPECT_LT(sized, flushed);
        EXPECT_LT(flushed, closed);
        EXPECT_LT(closed, moved);
        EXPECT_LT(moved, folder_flushed);
        EXPECT_LT(folder_flushed, calls.size());
        EXPECT_EQ(tmp, folder + ".zok7-0.tmp");

        EXPECT_LT(index_of(calls, "close", input_handle(calls)), moved) << "the input still open at the move";
    }
}

// Every primitive that can fail, and the steps a user is told of when it
// does: the step words of the launcher's message, as the user reads them. A
// primitive the launcher calls to several ends has the step of each (a look
// finds the file, or sees whether it is still the one read, just before the
// move); the rows of `told` below pin those apart. remove is called only on
// a failure, and reached in the rows that fail two calls.
const std::string opening = "ouverture impossible", reading = "lecture impossible",
                  listing = "lecture du repertoire impossible", writing = "ecriture impossible";
struct primitive_steps {
    const char* primitive;
    std::vector<std::string> steps;
    // A failure of it while the DFT file is opened or read is told as no
    // DFT file at all, on standard output.
    bool reads_input = false;
};
const primitive_steps failing_primitives[] = {
    {"open_read", {opening, reading}, true},
    {"info_of", {opening}, true},
    {"read", {reading}, true},
    {"seek", {reading}},
    {"look", {opening, "remplacement impossible"}},
    {"read_link", {opening}},
    // A listing that failed while the input was looked for in another
    // spelling proves nothing: the name as asked for was not found.
    {"open_listing", {listing, opening}, true},
    {"next_name", {listing, opening}, true},
    {"close_listing", {listing, opening}, true},
    {"open_folder", {"ouverture du repertoire impossible"}},
    {"close_folder", {"fermeture du repertoire impossible"}},
    {"flush_folder", {"synchronisation du repertoire impossible"}},
    {"may_write", {writing}},
    {"create_new", {"creation du fichier temporaire impossible"}},
    {"open_write", {writing}},
    {"write_all", {writing}},
    // The fault's attribute is the owner: Replace.AttributeNotKeptNamesItsStep has the others.
    {"keep_attributes", {"changement de proprietaire impossible"}},
    {"size_of", {writing}},
    {"flush", {"synchronisation impossible"}},
    // The new file's close, or the input's once it is read.
    {"close", {"fermeture impossible", reading}},
    {"move_over", {"renommage impossible"}},
    {"remove", {"suppression du fichier temporaire impossible"}},
    // Never told: the launcher ends with 255, silent.
    {"start_program", {}},
    {"try_lock", {"verrouillage impossible"}},
    {"read_clock", {"lecture de l'horloge impossible"}},
    {"may_reach", {writing}},
};
// Said after the reason when a write in place failed once it had begun.
const std::string maybe_changed = " ; le fichier a pu etre modifie";
// Causes the launcher puts into its own words, one that makes it write in
// place what it cannot rename over, and one it leaves in the system's.
const zok::platform::error row_errors[] = {fake::access_denied, fake::io_error, fake::busy, fake::strange};

bool is_listing(const std::string& primitive)
{
    return primitive == "open_listing" || primitive == "next_name" || primitive == "close_listing";
}

// Faults the launcher gets past without a word: a main program it cannot
// start, which ends it with 255; a folder it may not open, where it goes on
// without a turn; and where the file exists, a directory where it may not
// make a new file, or a file the system will not rename over while it uses
// it, both written in place.
bool got_past(const setting& s, const fake::fault& f)
{
    return f.primitive == "start_program" || (f.primitive == "open_folder" && f.error == fake::access_denied) ||
           (s.existed && ((f.primitive == "create_new" && f.error == fake::access_denied) ||
                          (f.primitive == "move_over" && f.error == fake::busy)));
}

// Rows whose whole output is stated, both streams as one terminal shows
// them: which step and which file each names, where a primitive serves
// several, and the words of each cause.
struct told {
    const char* setting;
    const char* primitive;
    int call;
    zok::platform::error error;
    std::string shown;
};
const told told_rows[] = {
    {"plain file", "open_read", 1, fake::access_denied,
     no_dft + "zok_dep: ZOK.DFT : ouverture impossible : acces refuse\n"},
    {"plain file", "read", 1, fake::io_error,
     no_dft + "zok_dep: ZOK.DFT : lecture impossible : erreur d'entree-sortie\n"},
    // The look at ZOK.DFT once the input is open: nothing of it is read yet,
    // but it is the file to replace that could not be seen.
    {"plain file", "look", 2, fake::io_error, "zok_dep: ZOK.DFT : ouverture impossible : erreur d'entree-sortie\n"},
    {"plain file", "look", 3, fake::busy,
     "zok_dep: ZOK.DFT : remplacement impossible : peripherique ou ressource occupe\n"},
    {"plain file", "close", 1, fake::strange,
     "zok_dep: ZOK.DFT : lecture impossible : Strange failure of the fake system\n"},
    {"plain file", "close", 2, fake::io_error, "zok_dep: ZOK.DFT : fermeture impossible : erreur d'entree-sortie\n"},
    {"another spelling", "open_listing", 1, fake::strange,
     "zok_dep: ZOK.DFT : lecture du repertoire impossible : Strange failure of the fake system\n"},
    {"another spelling", "open_listing", 2, fake::io_error,
     no_dft + "zok_dep: ZOK.DFT : ouverture impossible : fichier ou repertoire introuvable\n"},
    {"file reached through a link", "write_all", 1, fake::access_denied,
     "zok_dep: ZOK.DFT -> data/reel.dft : ecriture impossible : acces refuse\n"},
    // The input read on as the new text is written: named as it was opened.
    {"file reached through a link", "read", 2, fake::io_error,
     "zok_dep: ZOK.DFT : lecture impossible : erreur d'entree-sortie\n"},
    {"missing ZOK.DFT, another file as argument", "open_read", 1, fake::access_denied,
     no_dft + "zok_dep: site2.dft : ouverture impossible : acces refuse\n"},
    // The old file read again, to be compared with the new text.
    {"directory where no file can be made", "open_read", 2, fake::io_error,
     "zok_dep: ZOK.DFT : lecture impossible : erreur d'entree-sortie\n"},
    {"directory where no file can be made", "flush", 1, fake::busy,
     "zok_dep: ZOK.DFT : synchronisation impossible : peripherique ou ressource occupe ; le fichier a pu etre "
     "modifie\n"},
};

// The index of the first call from `from` on of which `holds` holds;
// calls.size() when there is none.
template <class Holds>
std::size_t first_where(const std::vector<fake::call>& calls, std::size_t from, Holds holds)
{
    for (std::size_t i = from; i < calls.size(); ++i) {
        if (holds(calls[i]))
            return i;
    }
    return calls.size();
}

// What must hold of a run of `s` whose fault `f` fired, given the trees
// before it and once replaced: the old file or the complete new one,
// nothing left behind, and the failure told in one line that names a file
// of the setting, the step of the primitive that failed and the fault's
// cause. A failure before the new file is in place is a refusal that keeps
// the old file, unless a write in place began, which the line then says;
// after it, a warning, and the main program starts. Empty when all holds.
std::string broken(const setting& s, const primitive_steps& p, const fake::fault& f, const fake::result& r,
                   const tree_state& before, const tree_state& after)
{
    using zok::platform::ok;
    const std::vector<fake::call>& calls = machine.calls;
    const std::size_t k = nth(calls, f.primitive, f.call);
    const tree_state now = tree_now();
    const bool is_old = differences(before, now).empty(), is_new = differences(after, now).empty();
    std::string wrong;
    const auto check = [&wrong](bool holds, const std::string& what) {
        if (!holds)
            wrong += what + '\n';
    };
    check(r.started == (r.status == main_status ? "zok.EXE" : ""), "started \"" + r.started + "\"");
    check(is_old || is_new, "neither the old tree nor the new one:\n" + differences(before, now));
    check(machine.problems.empty(), "a problem: " + (machine.problems.empty() ? "" : machine.problems[0]));
    if (got_past(s, f)) {
        check(r.status == (f.primitive == "start_program" ? no_start : main_status),
              "status " + std::to_string(r.status) + " where the launcher gets past");
        check(is_new, "got past, but without the new file");
        check(machine.joined.empty(), "got past, but said \"" + machine.joined + "\"");
        return wrong;
    }
    // The new text in place: moved over the file, or written over it and
    // closed; a write in place that began may have changed the file.
    std::size_t placed = first_where(calls, 0, [&s](const fake::call& c) {
        const std::string to = ' ' + s.written;
        return c.primitive == "move_over" && c.result == ok && c.argument.size() > to.size() &&
               c.argument.compare(c.argument.size() - to.size(), to.size(), to) == 0;
    });
    std::size_t began = calls.size();
    const std::size_t opened =
        first_where(calls, 0, [](const fake::call& c) { return c.primitive == "open_write" && c.result == ok; });
    if (opened < calls.size()) {
        const std::string h = std::to_string(calls[opened].made);
        began = first_where(calls, opened,
                            [&h](const fake::call& c) { return c.primitive == "write_all" && c.argument == h; });
        placed = std::min(placed, first_where(calls, opened, [&h](const fake::call& c) {
                              return c.primitive == "close" && c.argument == h && c.result == ok;
                          }));
    }
    const bool warned = placed < k, touched = !warned && began <= k;
    check(r.status == (warned ? main_status : refused),
          "status " + std::to_string(r.status) + (warned ? ", the new file in place before the failure"
                                                          : ", the failure before the new file was in place"));
    check(warned ? is_new : is_old || touched,
          warned ? "started without the new file" : "refused, the old file changed");
    // The lines the launcher may give, one of which it must.
    std::vector<std::string> may;
    for (const std::string& step : p.steps) {
        const bool unfound = is_listing(f.primitive) && step == opening;
        for (const std::string& file : {s.label, s.input, std::string("ZOK.DFT")})
            may.push_back("zok_dep: " + file + " : " + step + " : " + french(unfound ? fake::not_found : f.error) +
                          (touched ? maybe_changed : "") + "\n");
    }
    const std::vector<std::string> lines = lines_of(machine.err);
    const bool one = lines.size() == 1 && std::find(may.begin(), may.end(), lines[0]) != may.end();
    check(one, "told \"" + machine.err + "\", not one line with a file of the setting, a step of " + f.primitive +
                   " and " + french(f.error) + (touched ? ", the file maybe changed" : ""));
    // No DFT file, said where the input could not be opened or read, before
    // the clock is read.
    const auto step_is = [&lines](const std::string& step) {
        return lines.size() == 1 && lines[0].find(" : " + step + " : ") != std::string::npos;
    };
    const bool no_input = r.status == refused && p.reads_input && machine.calls_of("read_clock").empty() &&
                          (step_is(opening) || step_is(reading));
    check(machine.out == (no_input ? no_dft : ""), "standard output \"" + machine.out + "\"");
    return wrong;
}

// What a crash would leave of the file replaced, from the moment the run
// starts to its end: the old file whole (or none, where there was none),
// or the complete new one. Watched at every call until the run is over.
class crash_watch {
public:
    explicit crash_watch(const setting& s) : s_(s)
    {
        existed_ = machine.after_crash(s.written, old_);
        machine.watch = [this](const fake::call& c) { check(c.text()); };
    }
    ~crash_watch() { machine.watch = nullptr; }
    crash_watch(const crash_watch&) = delete;
    crash_watch& operator=(const crash_watch&) = delete;

    void check(const std::string& at)
    {
        std::string now;
        const bool there = machine.after_crash(s_.written, now);
        if ((there != existed_ || now != old_) && (!there || now != s_.new_bytes))
            wrong_ += "a crash at " + at + " leaves " + (there ? std::to_string(now.size()) + " bytes" : "none") +
                      " of " + s_.written + '\n';
    }
    // Every moment at which a crash would have left something else.
    std::string wrong()
    {
        check("the end");
        return wrong_;
    }

private:
    const setting& s_;
    bool existed_ = false;
    std::string old_;
    std::string wrong_;
};

TEST(Replace, CrashAtAnyMomentLeavesTheOldFileOrTheNew)
{
    for (const setting& s : settings) {
        SCOPED_TRACE(s.name);
        prepare(s);
        crash_watch crash(s);
        EXPECT_EQ(fake::run(s.args).status, main_status);
        EXPECT_EQ(crash.wrong(), "");
        std::string on_disk;
        EXPECT_TRUE(machine.after_crash(s.written, on_disk) && on_disk == s.new_bytes)
            << "the new file not on disk when the main program starts";
    }
}

// A failure of any primitive, at its first, second or third call, leaves
// the old file byte for byte, and no temporary file, or the complete new
// one; what the launcher says names the file and the step, in whole lines.
TEST(Replace, FailureAtAnyCallKeepsTheOldFile)
{
    std::map<std::string, int> reached;
    std::vector<bool> told_seen(std::size(told_rows));
    std::string table;
    int rows = 0;
    for (const setting& s : settings) {
        prepare(s);
        const tree_state before = tree_now();
        const tree_state after = replaced_tree(s, before);
        fake::run(s.args);
        const std::vector<fake::call> clean = machine.calls;
        for (const primitive_steps& p : failing_primitives) {
            for (int n = 1; n <= 3; ++n) {
                for (const zok::platform::error e : row_errors) {
                    prepare(s);
                    machine.faults = {{p.primitive, n, e}};
                    crash_watch crash(s);
                    const fake::result r = fake::run(s.args);
                    const fake::fault& f = machine.faults[0];
                    SCOPED_TRACE(std::string(s.name) + ": " + p.primitive + " fails at call " + std::to_string(n) +
                                 " with " + french(e));
                    // Up to its fault, a run is the run without it.
                    EXPECT_EQ(f.fired, nth(clean, p.primitive, n) < clean.size());
                    if (f.fired) {
                        EXPECT_EQ(broken(s, p, f, r, before, after), "");
                    } else {
                        EXPECT_EQ(r.status, main_status);
                        EXPECT_EQ(machine.joined, "");
                        EXPECT_EQ(differences(after, tree_now()), "");
                    }
                    EXPECT_EQ(crash.wrong(), "");
                    for (std::size_t i = 0; i < std::size(told_rows); ++i) {
                        const told& t = told_rows[i];
                        if (s.name == std::string(t.setting) && p.primitive == std::string(t.primitive) &&
                            n == t.call && e == t.error) {
                            told_seen[i] = true;
                            EXPECT_EQ(lines_of(machine.joined), lines_of(t.shown));
                        }
                    }
                    reached[p.primitive] += f.fired ? 1 : 0;
                    char line[256];
                    std::snprintf(line, sizeof line, "%-44s %-16s %d %-36s %-8s %s\n", s.name, p.primitive, n,
                                  french(e).c_str(), f.fired ? "yes" : "no",
                                  r.status == main_status ? "started" : r.status == no_start ? "255" : "refused");
                    table += line;
                    ++rows;
                }
            }
        }
    }
    // Kept in the build's folder of tables, for the eye after a run that passed.
    if (std::FILE* f = std::fopen(ZOK_TABLE_DIR "/replace_table.txt", "w")) {
        std::fprintf(f, "%-44s %-16s %s %-36s %-8s %s\n", "setting", "failing", "n", "with", "reached", "outcome");
        std::fputs(table.c_str(), f);
        std::fprintf(f, "%d rows\n", rows);
        std::fclose(f);
    }
    // A name the fake does not know would make its rows clean runs.
    for (const primitive_steps& p : failing_primitives) {
        if (std::string(p.primitive) != "remove") {
            EXPECT_GT(reached[p.primitive], 0) << p.primitive << " failed in no row";
        }
    }
    for (std::size_t i = 0; i < std::size(told_rows); ++i)
        EXPECT_TRUE(told_seen[i]) << told_rows[i].setting << ": " << told_rows[i].primitive
                                  << " is no row of the table";
}

// A failure after the temporary file was made, and then its removal
// refused: both are said, the leftover is named, and it grants no one more
// than the old file did.
TEST(Replace, TemporaryFileNamedWhenItsRemovalFails)
{
    // Which call of the primitive fails, counted from the temporary file's
    // creation.
    struct removal_case {
        const char* primitive;
        int after;
        const char* step;
        bool on_input;
    };
    const removal_case cases[] = {
        {"write_all", 1, "ecriture impossible", false},
        {"read", 1, "lecture impossible", true},
        {"close", 1, "lecture impossible", true},
        {"size_of", 1, "ecriture impossible", false},
        {"keep_attributes", 1, "changement de proprietaire impossible", false},
        {"flush", 1, "synchronisation impossible", false},
        {"close", 2, "fermeture impossible", false},
        {"move_over", 1, "renommage impossible", false},
    };
    for (const setting& s : settings) {
        if (!s.existed || s.in_place)
            continue;
        prepare(s);
        fake::run(s.args);
        const std::vector<fake::call> clean = machine.calls;
        const std::size_t created = nth(clean, "create_new", 1);
        for (const removal_case& c : cases) {
            int call = c.after;
            for (std::size_t i = 0; i < created; ++i)
                call += clean[i].primitive == c.primitive ? 1 : 0;
            SCOPED_TRACE(std::string(s.name) + ": " + c.primitive + " fails at call " + std::to_string(call));
            prepare(s);
            const tree_state before = tree_now();
            machine.faults = {{c.primitive, call, fake::io_error}, {"remove", 1, fake::access_denied}};
            const fake::result r = fake::run(s.args);
            const std::string tmp = s.written.substr(0, s.written.rfind('/') + 1) + ".zok7-0.tmp";
            EXPECT_EQ(r.status, refused);
            EXPECT_EQ(r.started, "");
            EXPECT_EQ(lines_of(machine.err),
                      (std::vector<std::string>{
                          message(c.on_input ? s.input : s.label, c.step, fake::io_error),
                          message(tmp, "suppression du fichier temporaire impossible", fake::access_denied)}));
            EXPECT_FALSE(machine.fault_unfired());
            ASSERT_EQ(temporary_files(), std::vector<std::string>{tmp});
            EXPECT_EQ(machine.find(tmp)->info.mode & 0777 & ~old_mode, 0u) << "leftover mode " << std::oct
                                                                          << machine.find(tmp)->info.mode;
            tree_state now = tree_now();
            now.erase(tmp);
            EXPECT_EQ(differences(before, now), "");
            EXPECT_EQ(machine.problems, std::vector<std::string>());
        }
    }
}

// A file the system will not rename over while it uses it is written in
// place from the temporary file, which is removed before the run goes on: a
// removal refused then is said, and the leftover named.
TEST(Replace, TemporaryFileLeftAfterAWriteInPlaceIsNamed)
{
    const setting& s = named("plain file");
    prepare(s);
    const tree_state before = tree_now();
    machine.faults = {{"move_over", 1, fake::busy}, {"remove", 1, fake::access_denied}};
    const fake::result r = fake::run(s.args);
    EXPECT_EQ(r.status, main_status);
    EXPECT_EQ(lines_of(machine.err),
              (std::vector<std::string>{
                  message(".zok7-0.tmp", "suppression du fichier temporaire impossible", fake::access_denied)}));
    EXPECT_FALSE(machine.fault_unfired());
    tree_state now = tree_now();
    EXPECT_EQ(now.erase(".zok7-0.tmp"), 1u);
    EXPECT_EQ(differences(replaced_tree(s, before), now), "");
    EXPECT_EQ(machine.problems, std::vector<std::string>());
}

// Once the new file is in place, a step that fails is a warning and the run
// goes on; of two, the first is told: letting the next launcher have its
// turn comes last, and its failure matters least.
TEST(Replace, FirstWarningIsTold)
{
    struct warning_case {
        const char* what;
        std::vector<fake::fault> faults;
        const char* told;
    };
    const warning_case cases[] = {
        {"the folder not flushed", {{"flush_folder", 1, fake::io_error}},
         "zok_dep: ZOK.DFT : synchronisation du repertoire impossible : erreur d'entree-sortie\n"},
        {"the turn not given back", {{"close_folder", 1, fake::io_error}},
         "zok_dep: ZOK.DFT : fermeture du repertoire impossible : erreur d'entree-sortie\n"},
        {"both", {{"flush_folder", 1, fake::io_error}, {"close_folder", 1, fake::access_denied}},
         "zok_dep: ZOK.DFT : synchronisation du repertoire impossible : erreur d'entree-sortie\n"},
    };
    for (const warning_case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare(named("plain file"));
        const tree_state before = tree_now();
        machine.faults = c.faults;
        const fake::result r = fake::run();
        EXPECT_EQ(r.status, main_status);
        EXPECT_EQ(machine.err, c.told);
        EXPECT_FALSE(machine.fault_unfired());
        EXPECT_EQ(differences(replaced_tree(named("plain file"), before), tree_now()), "");
    }
}

// Names a killed run left, or that another launcher holds, are stepped
// over and left alone; the new file goes through the next free name.
TEST(Replace, StepsOverTemporaryNamesTaken)
{
    struct taken_case {
        const char* what;
        void (*leftovers)();
        std::vector<fake::fault> faults;
        const char* used;
    };
    const taken_case cases[] = {
        {"two names a killed run left",
         [] {
             machine.add_file(".zok7-0.tmp", "reste d'une autre fois", 0600);
             machine.add_file(".zok7-1.tmp", "reste d'une autre fois", 0600);
         },
         {}, ".zok7-2.tmp"},
        {"a link of that name that leads nowhere", [] { machine.add_link(".zok7-0.tmp", "ailleurs/rien"); }, {},
         ".zok7-1.tmp"},
        {"a name taken meanwhile", [] {}, {{"create_new", 1, fake::exists}}, ".zok7-1.tmp"},
    };
    for (const taken_case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare(named("plain file"));
        c.leftovers();
        const tree_state before = tree_now();
        machine.faults = c.faults;
        const fake::result r = fake::run();
        EXPECT_EQ(r.status, main_status);
        EXPECT_EQ(machine.err, "");
        EXPECT_LT(index_of(machine.calls, "move_over", std::string(c.used) + " ZOK.DFT"), machine.calls.size());
        EXPECT_EQ(differences(replaced_tree(named("plain file"), before), tree_now()), "");
    }
}

// Another program that saves ZOK.DFT while the launcher rewrites it keeps
// its save, whether by a new file moved into place or by a write in place;
// another launcher's rewrite of the same text loses nothing but its stamp,
// and both go on.
TEST(Replace, AnotherProgramsSaveIsNotLost)
{
    // No zone offset in their text: the stamp is the fake clock's local time.
    const std::string theirs_stamped = restamped(theirs, "19920315.153025");
    enum outcome { refused_kept, refused_link_kept, stamped_ours, stamped_theirs };
    // The launcher's own new text but for the label's last byte: a save
    // all the same.
    std::string label_end = stamped;
    label_end[17] = 'X';
    std::string same_size = sample;
    same_size.replace(same_size.find("DONNEES"), 7, "FICHIER");
    // Another program's save that keeps the label, its last line dropped or
    // one more: not another launcher's rewrite, whatever its stamp.
    const std::string last_line_dropped = other_launcher.substr(0, other_launcher.rfind("\r\n", other_launcher.size() - 3) + 2);
    const std::string line_added = other_launcher + "UNE LIGNE DE PLUS\r\n";
    struct meanwhile_case {
        const char* what;
        const setting& where;
        const char* before;  // the call just before which the other program acts
        int call;            // which call of it; 0 for the last one of a clean run
        void (*act)(const std::string& bytes);
        const std::string& bytes;
        outcome end;
    };
    const auto save = [](const std::string& bytes) { machine.add_file("ZOK.DFT", bytes); };
    // ZOK.DFT made a link to a copy of the text, the link the save.
    const auto linked = [](const std::string& bytes) {
        machine.add_file("copie.dft", bytes);
        machine.tree.erase(machine.absolute("ZOK.DFT"));
        machine.add_link("ZOK.DFT", "copie.dft");
    };
    const auto edit = [](const std::string& bytes) { machine.find("ZOK.DFT")->bytes = bytes; };
    // As a system's clock sees it: within the same second, a change time
    // that differs in its nanoseconds.
    const auto edit_timed = [](const std::string& bytes) {
        machine.find("ZOK.DFT")->bytes = bytes;
        machine.find("ZOK.DFT")->info.changed_ns = ++machine.tick;
    };
    const setting& plain = named("plain file");
    const setting& in_place = named("directory where no file can be made");
    const meanwhile_case cases[] = {
        {"a save just before the move", plain, "look", 0, save, theirs, refused_kept},
        {"a save while the old text is read", plain, "read", 1, save, theirs, refused_kept},
        {"a save while the new text is written", plain, "write_all", 1, save, theirs, refused_kept},
        {"an edit in place while the new text is written", plain, "write_all", 1, edit, theirs, refused_kept},
        {"a save just before a write in place", in_place, "look", 0, save, theirs, refused_kept},
        {"a save while the old text is read, in place", in_place, "read", 1, save, theirs, refused_kept},
        {"a save after the comparison, before the write in place", in_place, "may_reach", 1, save, theirs,
         refused_kept},
        {"an edit after the comparison, before the write in place", in_place, "may_reach", 1, edit_timed, same_size,
         refused_kept},
        {"an edit in place between the open and the look after it", plain, "look", 2, edit, theirs, refused_kept},
        // Nothing is read yet: the save is what the launcher reads. The
        // first look is the one its turn is waited on, before the open.
        {"a save between the open and the look after it", plain, "look", 2, save, theirs, stamped_theirs},
        {"another launcher's rewrite just before the move", plain, "look", 0, save, other_launcher, stamped_ours},
        {"a save keeping the label, its last line dropped, just before the move", plain, "look", 0, save,
         last_line_dropped, refused_kept},
        {"a save keeping the label, a line added, just before the move", plain, "look", 0, save, line_added,
         refused_kept},
        {"ZOK.DFT made a link to another launcher's rewrite just before the move", plain, "look", 0, linked,
         other_launcher, refused_link_kept},
        {"a save of another label's last byte just before the move", plain, "look", 0, save, label_end, refused_kept},
        {"a same-size edit in place within the second, just before the move", plain, "look", 0, edit_timed,
         same_size, refused_kept},
    };
    for (const meanwhile_case& c : cases) {
        SCOPED_TRACE(c.what);
        int call = c.call;
        if (call == 0) {
            prepare(c.where);
            fake::run(c.where.args);
            call = static_cast<int>(machine.calls_of(c.before).size());
        }
        prepare(c.where);
        const std::string& bytes = c.bytes;
        const auto act = c.act;
        machine.events = {{c.before, call, [&bytes, act] { act(bytes); }}};
        const fake::result r = fake::run(c.where.args);
        EXPECT_TRUE(machine.events[0].done) << "the other program never came";
        if (c.end == refused_kept || c.end == refused_link_kept) {
            EXPECT_EQ(r.status, refused);
            EXPECT_EQ(lines_of(machine.err),
                      std::vector<std::string>{"zok_dep: ZOK.DFT : remplacement impossible : modifie par un autre "
                                               "programme pendant la reecriture\n"});
            const fake::node* now = machine.find("ZOK.DFT");
            ASSERT_NE(now, nullptr);
            if (c.end == refused_link_kept) {
                EXPECT_EQ(now->info.type, zok::platform::file_type::link);
                EXPECT_EQ(now->target, "copie.dft");
                EXPECT_EQ(machine.bytes_of("copie.dft"), c.bytes);
            } else {
                EXPECT_EQ(machine.bytes_of("ZOK.DFT"), c.bytes);
            }
        } else {
            EXPECT_EQ(r.status, main_status);
            EXPECT_EQ(machine.err, "");
            EXPECT_EQ(machine.bytes_of("ZOK.DFT"), c.end == stamped_ours ? stamped : theirs_stamped);
        }
        EXPECT_EQ(temporary_files(), std::vector<std::string>());
        EXPECT_EQ(machine.problems, std::vector<std::string>());
    }
}

// An argument that names ZOK.DFT is ZOK.DFT, however it spells it: a save
// by another program between the open and the look after it, when nothing
// is read yet, is what the launcher reads, as without an argument; so is
// the later of two saves, one before the open and one after. A name that
// leads elsewhere keeps its own file.
TEST(Replace, ArgumentThatNamesZokDftIsZokDftInAnySpelling)
{
    const std::string theirs_stamped = restamped(theirs, "19920315.153025");
    const std::string first_save = line1 + "UNE PREMIERE SAUVEGARDE\r\n";
    const auto save = [](const std::string& bytes) { return [bytes] { machine.add_file("ZOK.DFT", bytes); }; };
    struct spelling_case {
        const char* what;
        std::vector<std::string> args;
        std::vector<fake::event> meanwhile;
        std::string after;  // ZOK.DFT once the run is over
    };
    const spelling_case cases[] = {
        {"no argument", {}, {{"look", 2, save(theirs)}}, theirs_stamped},
        {"./ZOK.DFT", {"./ZOK.DFT"}, {{"look", 2, save(theirs)}}, theirs_stamped},
        {"its full path", {"/zok/ZOK.DFT"}, {{"look", 2, save(theirs)}}, theirs_stamped},
        {"through its folder's parent", {"../zok/ZOK.DFT"}, {{"look", 2, save(theirs)}}, theirs_stamped},
        {"a link to it", {"lien.dft"}, {{"look", 2, save(theirs)}}, theirs_stamped},
        {"./ZOK.DFT, saved before the open and after it", {"./ZOK.DFT"},
         {{"open_read", 1, save(first_save)}, {"look", 2, save(theirs)}}, theirs_stamped},
        // Another file read, as asked: the save before the look is replaced.
        {"another file", {"site2.dft"}, {{"look", 2, save(theirs)}}, stamped},
    };
    for (const spelling_case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare(named("plain file"));
        machine.add_link("lien.dft", "ZOK.DFT");
        machine.add_file("site2.dft", sample);
        machine.events = c.meanwhile;
        const fake::result r = fake::run(c.args);
        for (const fake::event& e : machine.events)
            EXPECT_TRUE(e.done) << "nothing happened at " << e.primitive << " " << e.call;
        EXPECT_EQ(r.status, main_status);
        EXPECT_EQ(machine.err, "");
        EXPECT_EQ(machine.bytes_of("ZOK.DFT"), c.after);
        EXPECT_EQ(machine.bytes_of("site2.dft"), sample);
        EXPECT_EQ(temporary_files(), std::vector<std::string>());
        EXPECT_EQ(machine.problems, std::vector<std::string>());
    }
}

// The input opened again because the name was replaced after its open, and
// replaced again before that second open: the file read is then not the one
// looked at, and the run is refused, the last save kept.
TEST(Replace, InputReplacedTwiceIsRefused)
{
    const std::string again = line1 + "ENCORE UN AUTRE\r\n";
    // The argument naming ZOK.DFT, in any spelling, is the run without one.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"./ZOK.DFT"}}) {
        SCOPED_TRACE(args.empty() ? "no argument" : "the argument " + args.front());
        prepare(named("plain file"));
        machine.events = {{"look", 2, [] { machine.add_file("ZOK.DFT", theirs); }},
                          {"open_read", 2, [&again] { machine.add_file("ZOK.DFT", again); }}};
        const fake::result r = fake::run(args);
        for (const fake::event& e : machine.events)
            EXPECT_TRUE(e.done) << "nothing happened at " << e.primitive << " " << e.call;
        EXPECT_EQ(r.status, refused);
        EXPECT_EQ(lines_of(machine.err),
                  std::vector<std::string>{"zok_dep: ZOK.DFT : remplacement impossible : modifie par un autre "
                                           "programme pendant la reecriture\n"});
        EXPECT_EQ(machine.bytes_of("ZOK.DFT"), again);
        EXPECT_EQ(temporary_files(), std::vector<std::string>());
    }
}

// Launchers started together take turns under a lock from before they read
// until they have replaced the file, so that none takes another's rewrite
// for a save: a launcher waits for the one that holds it, and finds the file
// again when that one replaced it meanwhile. A holder that makes no progress
// for seconds is given up on, with the old file kept.
TEST(Replace, LaunchersTakeTurnsUnderALock)
{
    enum outcome { started, given_up };
    struct turn_case {
        const char* what;
        const setting& where;
        int held_for;  // tries that find the lock held; -1 for ever
        bool locks;
        std::vector<fake::event> meanwhile;
        outcome end;
    };
    const auto replace = [] {
        machine.add_file("ZOK.DFT", other_launcher);
        machine.lock_held_for = 0;
    };
    const auto edit = [] { machine.find("ZOK.DFT")->info.changed_ns = ++machine.tick; };
    const setting& plain = named("plain file");
    const setting& in_place = named("directory where no file can be made");
    const turn_case cases[] = {
        {"the lock free", plain, 0, true, {}, started},
        {"the lock held a moment", plain, 5, true, {}, started},
        {"the lock held a moment, in place", in_place, 5, true, {}, started},
        {"the lock held a moment, ZOK.DFT yet to be made", named("missing ZOK.DFT, another file as argument"), 5,
         true, {}, started},
        {"no locks on this file system", plain, 0, false, {}, started},
        {"the holder replaces the file, then lets go", plain, -1, true, {{"try_lock", 5, replace}}, started},
        // 8 seconds of waiting, but the holder changes the file at 4.
        {"a long queue that moves", in_place, 16, true, {{"try_lock", 8, edit}}, started},
        {"a holder stopped for good", plain, -1, true, {}, given_up},
        {"a holder stopped for good, in place", in_place, -1, true, {}, given_up},
    };
    for (const turn_case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare(c.where);
        const tree_state before = tree_now();
        machine.lock_held_for = c.held_for;
        machine.locks = c.locks;
        // A monotonic clock counts from some moment long past, as from boot.
        constexpr std::uint64_t boot = 3600000;
        machine.now_ms = boot;
        machine.events = c.meanwhile;
        const fake::result r = fake::run(c.where.args);
        for (const fake::event& e : machine.events)
            EXPECT_TRUE(e.done) << "nothing happened at " << e.primitive << " " << e.call;
        if (c.end == started) {
            EXPECT_EQ(r.status, main_status);
            EXPECT_EQ(machine.err, "");
            EXPECT_EQ(machine.bytes_of("ZOK.DFT"), stamped);
            EXPECT_EQ(machine.calls_of("try_lock").empty(), false);
        } else {
            EXPECT_EQ(r.status, refused);
            EXPECT_EQ(lines_of(machine.err), std::vector<std::string>{"zok_dep: ZOK.DFT : verrouillage impossible : "
                                                                      "verrou tenu trop longtemps par un autre "
                                                                      "programme\n"});
            EXPECT_EQ(differences(before, tree_now()), "");
            // Given up on after about five seconds: neither at once nor never.
            EXPECT_GE(machine.now_ms - boot, 5000u);
            EXPECT_LE(machine.now_ms - boot, 5600u);
        }
        EXPECT_EQ(temporary_files(), std::vector<std::string>());
        EXPECT_EQ(machine.problems, std::vector<std::string>());
        // The lock's handle is closed before the main program starts: the
        // fake counts one still open as a problem.
    }
}

// A lock says nothing of who holds it: a waiting launcher watches for the
// holder's progress, every half second. Its temporary file beside the file,
// growing, or another launcher's in its place, is a launcher's progress,
// for as long as it lasts. A change to the file alone (a write in place
// leaves no other trace, and a folder that cannot be listed shows none)
// may be another program's save while the holder is stopped: it counts for
// 30 seconds at most. With no progress at all, 5 seconds.
TEST(Replace, WaitingLauncherWatchesTheHoldersProgress)
{
    enum outcome { started, given_up };
    struct progress_case {
        const char* what;
        const setting& where;
        // What the holder and other programs do at the n-th try of the lock,
        // counted from 1, half a second apart; the holder lets go when it
        // says so.
        bool (*at_try)(int n);
        bool listing_fails;
        outcome end;
        // When given up, the wait's length in milliseconds, within a look.
        std::uint64_t waited;
    };
    // The holder's temporary file, and its rename over ZOK.DFT.
    static const std::string tmp = ".zok99-0.tmp";
    static const auto holder_done = [] {
        machine.tree.erase(machine.absolute(tmp));
        machine.add_file("ZOK.DFT", other_launcher);
    };
    const setting& plain = named("plain file");
    const setting& in_place = named("directory where no file can be made");
    const progress_case cases[] = {
        // 20 MB at 2 MB/s: ten seconds of writing, ZOK.DFT the same meanwhile.
        {"a slow holder, its temporary file growing for 10 s", plain,
         [](int n) {
             if (n == 1)
                 machine.add_file(tmp, "", 0600);
             else if (n <= 21)
                 machine.find(tmp)->bytes += std::string(100000, 'x');
             else
                 holder_done();
             return n > 21;
         },
         false, started, 0},
        {"a slow holder that stops after 10 s", plain,
         [](int n) {
             if (n == 1)
                 machine.add_file(tmp, "", 0600);
             else if (n <= 21)
                 machine.find(tmp)->bytes += std::string(100000, 'x');
             return false;
         },
         false, given_up, 15000},
        // Each turn's temporary file a new one, for 40 s.
        {"a long queue of launchers, each with its temporary file", plain,
         [](int n) {
             machine.tree.erase(machine.absolute(".zok" + std::to_string(n + 99) + "-0.tmp"));
             machine.add_file(".zok" + std::to_string(n + 100) + "-0.tmp", "", 0600);
             if (n > 80)
                 machine.tree.erase(machine.absolute(".zok" + std::to_string(n + 100) + "-0.tmp"));
             return n > 80;
         },
         false, started, 0},
        // Each turn a write in place, for 20 s.
        {"a long queue of launchers writing in place", in_place,
         [](int n) {
             machine.find("ZOK.DFT")->info.changed_ns = ++machine.tick;
             return n > 40;
         },
         false, started, 0},
        {"a holder stopped, another program saving every half second", plain,
         [](int n) {
             machine.add_file("ZOK.DFT", line1 + "SAUVEGARDE " + std::to_string(n) + "\r\n");
             // The holder lets go after 200 s: a wait that never ended
             // would otherwise hang the test.
             return n > 400;
         },
         false, given_up, 30000},
        {"a holder stopped with its temporary file, another program saving every half second", plain,
         [](int n) {
             if (n == 1)
                 machine.add_file(tmp, std::string(5000, 'x'), 0600);
             machine.add_file("ZOK.DFT", line1 + "SAUVEGARDE " + std::to_string(n) + "\r\n");
             return n > 400;
         },
         false, given_up, 30000},
        // A folder that cannot be listed hides the temporary file.
        {"a slow holder in a folder that cannot be listed", plain,
         [](int n) {
             if (n == 1)
                 machine.add_file(tmp, "", 0600);
             else
                 machine.find(tmp)->bytes += std::string(100000, 'x');
             return n > 21;
         },
         true, given_up, 5000},
    };
    for (const progress_case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare(c.where);
        machine.lock_held_for = -1;
        constexpr std::uint64_t boot = 3600000;
        machine.now_ms = boot;
        int tries = 0;
        bool let_go = false;
        machine.watch = [&](const fake::call& call) {
            if (call.primitive != "try_lock" || let_go)
                return;
            let_go = c.at_try(++tries);
            if (let_go)
                machine.lock_held_for = 0;
        };
        if (c.listing_fails) {
            for (int n = 1; n <= 100; ++n)
                machine.faults.push_back({"open_listing", n, fake::io_error});
        }
        const fake::result r = fake::run(c.where.args);
        machine.watch = nullptr;
        const std::uint64_t waited = machine.now_ms - boot;
        if (c.end == started) {
            EXPECT_EQ(r.status, main_status);
            EXPECT_EQ(machine.err, "");
            EXPECT_EQ(machine.bytes_of("ZOK.DFT"), stamped);
        } else {
            EXPECT_EQ(r.status, refused);
            EXPECT_EQ(lines_of(machine.err), std::vector<std::string>{"zok_dep: ZOK.DFT : verrouillage impossible : "
                                                                      "verrou tenu trop longtemps par un autre "
                                                                      "programme\n"});
            EXPECT_GE(waited, c.waited);
            EXPECT_LE(waited, c.waited + 600);
        }
        EXPECT_EQ(machine.problems, std::vector<std::string>());
    }
}

// A large temporary file is flushed as it grows, a megabyte at a time, so
// that it grows at the medium's pace where a launcher waits for the turn:
// at no flush more than a megabyte and one buffer have come since the last.
// A flush that fails meanwhile is a refusal that names it, the old file kept.
TEST(Replace, LargeTemporaryFileIsFlushedAsItGrows)
{
    std::string rest;
    while (rest.size() < 3584 * 1024)
        rest += big_rest;
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "the second flush fails" : "every flush made");
        machine.reset();
        add_old("ZOK.DFT", sample + rest);
        machine.add_program("zok.EXE", main_status);
        const tree_state before = tree_now();
        if (failing)
            machine.faults = {{"flush", 2, fake::io_error}};
        std::size_t flushed = 0, most = 0;
        int flushes = 0;
        machine.watch = [&](const fake::call& c) {
            const fake::node* tmp = machine.find(".zok7-0.tmp");
            if (c.primitive != "flush" || tmp == nullptr)
                return;
            ++flushes;
            most = std::max(most, tmp->bytes.size() - flushed);
            flushed = tmp->bytes.size();
        };
        const fake::result r = fake::run();
        machine.watch = nullptr;
        if (failing) {
            EXPECT_EQ(r.status, refused);
            EXPECT_EQ(lines_of(machine.err),
                      std::vector<std::string>{message("ZOK.DFT", "synchronisation impossible", fake::io_error)});
            EXPECT_EQ(differences(before, tree_now()), "");
            EXPECT_EQ(flushes, 2);
            continue;
        }
        EXPECT_EQ(r.status, main_status);
        EXPECT_EQ(machine.bytes_of("ZOK.DFT"), stamped + rest);
        EXPECT_GE(flushes, 4);
        EXPECT_LE(most, std::size_t{1024 + 128} * 1024);
        EXPECT_GT(most, 0u);
    }
}

// In place, a write that a limit on file sizes would stop half-way is not
// begun: line 1 would hold part of the new stamp and part of the old. A
// write that fails once begun is said to have maybe changed the file.
TEST(Replace, WriteInPlacePastTheSizeLimit)
{
    struct limit_case {
        const char* what;
        std::string old;
        std::uint64_t limit;
        std::vector<fake::fault> faults;
        std::string said;  // empty: rewritten, and the main program started
    };
    const limit_case cases[] = {
        {"a limit below the first sector", sample, 25, {},
         "zok_dep: ZOK.DFT : ecriture impossible : fichier trop gros\n"},
        {"a write that fails once begun", sample, UINT64_MAX, {{"write_all", 1, fake::io_error}},
         "zok_dep: ZOK.DFT : ecriture impossible : erreur d'entree-sortie ; le fichier a pu etre modifie\n"},
        // Only the first sector is written: the file's size is no matter.
        {"a limit past the first sector, below the file's size", sample + big_rest, 600, {}, ""},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.what);
        machine.reset();
        add_old("ZOK.DFT", c.old);
        machine.find(machine.cwd)->info.mode = 0555;
        machine.add_program("zok.EXE", main_status);
        const tree_state before = tree_now();
        machine.size_limit = c.limit;
        machine.faults = c.faults;
        const fake::result r = fake::run();
        if (c.said.empty()) {
            EXPECT_EQ(r.status, main_status);
            EXPECT_EQ(machine.err, "");
            EXPECT_EQ(machine.bytes_of("ZOK.DFT"), stamped + big_rest);
            continue;
        }
        EXPECT_EQ(r.status, refused);
        EXPECT_EQ(r.started, "");
        EXPECT_EQ(lines_of(machine.err), std::vector<std::string>{c.said});
        EXPECT_EQ(differences(before, tree_now()), "");
    }
}

// Where the system gives no lock, or the folder cannot be opened for one,
// launchers started together tell one another's rewrites from a save by
// comparing the files: rewrites that keep coming, seconds on end, are no
// longer launchers, and the run gives up.
TEST(Replace, RewritesWithoutLocksAreComparedForSecondsOnly)
{
    struct no_lock_case {
        const char* what;
        int rewrites;
        // The system gives locks, but the folder cannot be opened for one.
        bool unopened;
    };
    const no_lock_case cases[] = {
        {"10 rewrites, 100 ms apart, without locks", 10, false},
        {"200 rewrites, 100 ms apart, without locks", 200, false},
        {"10 rewrites, 100 ms apart, in a folder that cannot be opened", 10, true},
        {"200 rewrites, 100 ms apart, in a folder that cannot be opened", 200, true},
    };
    for (const no_lock_case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare(named("plain file"));
        machine.locks = c.unopened;
        if (c.unopened)
            machine.faults = {{"open_folder", 1, fake::access_denied}};
        int left = c.rewrites;
        // Another launcher's rewrite at each look once the new text is made.
        machine.watch = [&](const fake::call& call) {
            if (call.primitive != "look" || machine.calls_of("create_new").empty() || left == 0)
                return;
            --left;
            machine.now_ms += 100;
            machine.add_file("ZOK.DFT", other_launcher);
        };
        const fake::result r = fake::run();
        machine.watch = nullptr;
        EXPECT_FALSE(machine.fault_unfired());
        // No turn is asked of a folder that is not open.
        EXPECT_EQ(machine.calls_of("try_lock").empty(), c.unopened);
        EXPECT_EQ(machine.problems, std::vector<std::string>());
        if (c.rewrites == 10) {
            EXPECT_EQ(r.status, main_status);
            EXPECT_EQ(machine.bytes_of("ZOK.DFT"), stamped);
            // Nor are its names flushed: a crash now would bring back the
            // file the rename replaced, the other launcher's.
            std::string after;
            EXPECT_TRUE(machine.after_crash("ZOK.DFT", after));
            EXPECT_EQ(after, c.unopened ? other_launcher : stamped);
        } else {
            EXPECT_EQ(r.status, refused);
            EXPECT_EQ(lines_of(machine.err),
                      std::vector<std::string>{"zok_dep: ZOK.DFT : remplacement impossible : modifie par un autre "
                                               "programme pendant la reecriture\n"});
            EXPECT_GE(machine.now_ms, 5000u);
            EXPECT_LE(machine.now_ms, 5300u);
        }
        EXPECT_EQ(temporary_files(), std::vector<std::string>());
    }
}

// Two files are one only when both their device and their number are the
// same: the argument's file and a ZOK.DFT of another device that happens to
// have its number are two.
TEST(Replace, FilesAreToldApartByDeviceAndNumber)
{
    machine.reset();
    machine.add_file("site2.dft", sample);
    add_old("ZOK.DFT", sample + "LIGNE EN PLUS\r\n");
    fake::node* zok = machine.find("ZOK.DFT");
    zok->info.number = machine.find("site2.dft")->info.number;
    zok->info.device += 1;
    machine.add_program("zok.EXE", main_status);
    const fake::result r = fake::run({"site2.dft"});
    EXPECT_EQ(r.status, main_status) << machine.err;
    EXPECT_EQ(machine.bytes_of("ZOK.DFT"), stamped);
}

// Memory that runs out at any step ends the run as a refusal: the
// temporary file is removed as the stack unwinds, and the old file stays
// or, written in place, the complete new one.
TEST(Replace, MemoryRunningOutKeepsTheOldFile)
{
    const char* const steps[] = {"read", "look", "create_new", "write_all", "flush", "move_over"};
    for (const setting& s : settings) {
        for (const char* primitive : steps) {
            SCOPED_TRACE(std::string(s.name) + ": no memory at " + primitive);
            prepare(s);
            const tree_state before = tree_now();
            machine.faults = {{primitive, 1, fake::no_memory}};
            const fake::result r = fake::run(s.args);
            if (!machine.faults[0].fired)
                continue;
            EXPECT_EQ(r.status, refused);
            EXPECT_EQ(machine.out, "");
            EXPECT_EQ(lines_of(machine.err), std::vector<std::string>{"zok_dep: memoire insuffisante\n"});
            // Written in place, the new text may be there already.
            const tree_state now = tree_now();
            EXPECT_TRUE(differences(before, now).empty() || differences(replaced_tree(s, before), now).empty())
                << differences(before, now);
            EXPECT_EQ(machine.guarded, "");
            // Handles the unwinding left open are closed by the end of the
            // process; nothing else may be wrong.
            for (const std::string& problem : machine.problems)
                EXPECT_NE(problem.find("still open when main returned"), std::string::npos) << problem;
        }
    }
}

// A write the system claimed but did not make shows in the file's size, and
// so does a file that holds more than was written to it: neither is a copy
// of the text.
TEST(Replace, SizeNotWhatWasWrittenIsCaught)
{
    struct size_case {
        const char* what;
        std::vector<fake::fault> faults;
        std::uint64_t overstated;
    };
    const size_case cases[] = {
        {"a write the system lost", {{"write_all", 1, zok::platform::ok}}, 0},
        {"a file larger than what was written", {}, 1},
    };
    for (const size_case& c : cases) {
        for (const setting& s : settings) {
            // A write in place keeps the size, whether made or lost.
            if (s.in_place)
                continue;
            SCOPED_TRACE(std::string(c.what) + ": " + s.name);
            prepare(s);
            const tree_state before = tree_now();
            machine.faults = c.faults;
            machine.size_overstated = c.overstated;
            const fake::result r = fake::run(s.args);
            EXPECT_EQ(r.status, refused);
            EXPECT_EQ(r.started, "");
            EXPECT_EQ(lines_of(machine.err), std::vector<std::string>{message(s.label, "ecriture impossible",
                                                                              fake::io_error)});
            EXPECT_EQ(differences(before, tree_now()), "");
        }
    }
}

// A chain of links is followed as far as the system itself follows one
// in a path, and no further.
TEST(Replace, LinkChainsAsLongAsTheSystemFollows)
{
    struct chain_case {
        int links;  // ZOK.DFT the first, the last naming data/reel.dft
        bool followed;
    };
    for (const chain_case c : {chain_case{10, true}, chain_case{40, true}, chain_case{41, false}}) {
        SCOPED_TRACE(std::to_string(c.links) + " links");
        machine.reset();
        machine.add_program("zok.EXE", main_status);
        add_old("data/reel.dft", sample);
        machine.add_file("site2.dft", sample);
        for (int i = 1; i <= c.links; ++i)
            machine.add_link(i == 1 ? "ZOK.DFT" : "lien" + std::to_string(i),
                             i == c.links ? "data/reel.dft" : "lien" + std::to_string(i + 1));
        const tree_state before = tree_now();
        // Read from another file, so that the chain is followed by the
        // launcher alone and not cut by the opening of its input.
        const fake::result r = fake::run({"site2.dft"});
        if (c.followed) {
            EXPECT_EQ(r.status, main_status);
            EXPECT_EQ(machine.err, "");
            EXPECT_EQ(differences(replaced_tree(named("file reached through a link"), before), tree_now()), "");
        } else {
            EXPECT_EQ(r.status, refused);
            EXPECT_EQ(lines_of(machine.err),
                      std::vector<std::string>{"zok_dep: ZOK.DFT -> lien41 : ouverture impossible : trop de niveaux "
                                               "de liens symboliques\n"});
            EXPECT_EQ(differences(before, tree_now()), "");
        }
        EXPECT_EQ(machine.problems, std::vector<std::string>());
    }
}

// Which attribute could not be kept is the step the message names.
TEST(Replace, AttributeNotKeptNamesItsStep)
{
    using zok::platform::attribute;
    const std::pair<attribute, const char*> cases[] = {
        {attribute::owner, "changement de proprietaire impossible"},
        {attribute::group, "changement de groupe impossible"},
        {attribute::mode, "changement des permissions impossible"},
    };
    for (const auto& [which, step] : cases) {
        SCOPED_TRACE(step);
        prepare(named("plain file"));
        const tree_state before = tree_now();
        machine.faults = {{"keep_attributes", 1, fake::access_denied, which}};
        EXPECT_EQ(fake::run().status, refused);
        EXPECT_EQ(lines_of(machine.err), std::vector<std::string>{message("ZOK.DFT", step, fake::access_denied)});
        EXPECT_EQ(differences(before, tree_now()), "");
    }
}

// The main program of the current directory, in any spelling when it has
// only one, gets the name it has on disk.
TEST(Sequence, MainProgramAndTheNameItGets)
{
    struct program_case {
        const char* what;
        std::vector<std::string> programs;
        bool runnable;
        int status;
        std::vector<std::string> tried;
    };
    const program_case cases[] = {
        {"exact spelling", {"zok.EXE"}, true, main_status, {"zok.EXE"}},
        {"another spelling", {"Zok.Exe"}, true, main_status, {"zok.EXE", "Zok.Exe"}},
        {"exact spelling beside another", {"ZOK.EXE", "zok.EXE"}, true, main_status, {"zok.EXE"}},
        {"two spellings, none exact", {"zok.exe", "Zok.Exe"}, true, no_start, {"zok.EXE"}},
        {"none", {}, true, no_start, {"zok.EXE"}},
        {"not a program", {"zok.EXE"}, false, no_start, {"zok.EXE"}},
    };
    for (const program_case& c : cases) {
        SCOPED_TRACE(c.what);
        machine.reset();
        add_old("ZOK.DFT", sample);
        const tree_state before = tree_now();
        for (const std::string& name : c.programs) {
            if (c.runnable)
                machine.add_program(name, main_status);
            else
                machine.add_file(name, "pas un programme", 0755);
        }
        const fake::result r = fake::run();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(machine.program_names, c.tried);
        EXPECT_EQ(r.started, c.status == main_status ? c.tried.back() : "");
        EXPECT_EQ(machine.out + machine.err, "") << "the launcher says nothing of a main program";
        tree_state now = tree_now();
        for (const std::string& name : c.programs)
            now.erase(name);
        EXPECT_EQ(differences(replaced_tree(named("plain file"), before), now), "");
        EXPECT_EQ(machine.problems, std::vector<std::string>());
    }
}

// What the launcher refuses, in whole lines, on both streams as one
// terminal shows them: the system's message first, then the launcher's.
TEST(Sequence, RefusalsInWholeLines)
{
    struct refusal_case {
        const char* what;
        void (*prepare)();
        std::vector<std::string> args;
        std::string shown;
    };
    const refusal_case cases[] = {
        {"no DFT file", [] {}, {},
         no_dft + "zok_dep: ZOK.DFT : ouverture impossible : fichier ou repertoire introuvable\n"},
        {"no DFT file of the argument's name", [] { add_old("ZOK.DFT", sample); }, {"site2.dft"},
         no_dft + "zok_dep: site2.dft : ouverture impossible : fichier ou repertoire introuvable\n"},
        {"ZOK.DFT a directory", [] { machine.add_directory("ZOK.DFT"); }, {},
         no_dft + "zok_dep: ZOK.DFT : ouverture impossible : c'est un repertoire\n"},
        {"a device as ZOK.DFT", [] { machine.add_special("ZOK.DFT"); }, {},
         no_dft + "zok_dep: ZOK.DFT : ouverture impossible : pas un fichier ordinaire\n"},
        {"a device to replace",
         [] {
             machine.add_file("site2.dft", sample);
             machine.add_special("ZOK.DFT");
         },
         {"site2.dft"}, "zok_dep: ZOK.DFT : remplacement impossible : pas un fichier ordinaire\n"},
        {"several spellings to read",
         [] {
             add_old("zok.dft", sample);
             add_old("Zok.Dft", sample);
         },
         {}, no_dft + "zok_dep: ZOK.DFT : ouverture impossible : plusieurs fichiers de ce nom, en casses differentes\n"},
        {"several spellings to write",
         [] {
             machine.add_file("site2.dft", sample);
             add_old("zok.dft", sample);
             add_old("Zok.Dft", sample);
         },
         {"site2.dft"}, "zok_dep: ZOK.DFT : remplacement impossible : plusieurs fichiers de ce nom, en casses differentes\n"},
        {"links in a loop",
         [] {
             machine.add_file("site2.dft", sample);
             machine.add_link("ZOK.DFT", "boucle.dft");
             machine.add_link("boucle.dft", "ZOK.DFT");
         },
         {"site2.dft"}, "zok_dep: ZOK.DFT -> ZOK.DFT : ouverture impossible : trop de niveaux de liens symboliques\n"},
        {"another user's link in a directory shared with others",
         [] {
             shared_directory();
             machine.add_file("site2.dft", sample);
             add_old("data/reel.dft", sample);
             machine.add_link("ZOK.DFT", "data/reel.dft");
             machine.find("ZOK.DFT")->info.owner = 2000;
         },
         {"site2.dft"}, "zok_dep: ZOK.DFT : ouverture impossible : lien d'un autre utilisateur dans un repertoire partage\n"},
        {"a directory to replace",
         [] {
             machine.add_file("site2.dft", sample);
             machine.add_directory("ZOK.DFT");
         },
         {"site2.dft"}, "zok_dep: ZOK.DFT : remplacement impossible : pas un fichier ordinaire\n"},
        {"read-only file", [] { machine.add_file("ZOK.DFT", sample, 0444); }, {},
         "zok_dep: ZOK.DFT : ecriture impossible : acces refuse\n"},
        // Text mode ends the data at the Ctrl-Z: the new text is shorter
        // than the old file, which a write in place would leave longer.
        {"to be written in place, a text shorter than the old file",
         [] {
             add_old("ZOK.DFT", sample + "\x1a" "JUNK");
             machine.find(machine.cwd)->info.mode = 0555;
         },
         {}, "zok_dep: ZOK.DFT : creation du fichier temporaire impossible : ne peut etre reecrit que sur place, et le "
             "nouveau texte differe de l'ancien au-dela du debut\n"},
        // The same text, where the system will not rename over the file
        // while it uses it: refused at the rename.
        {"a file the system will not rename over, a text shorter than it",
         [] {
             add_old("ZOK.DFT", sample + "\x1a" "JUNK");
             machine.faults = {{"move_over", 1, fake::busy}};
         },
         {}, "zok_dep: ZOK.DFT : renommage impossible : ne peut etre reecrit que sur place, et le nouveau texte "
             "differe de l'ancien au-dela du debut\n"},
        {"offset out of range",
         [] { add_old("ZOK.DFT", "STATION MERIDIEN  0\r\n2\r\n3\r\n4\r\n5\r\nPAYS FR FUSEAU 25 HEURES\r\n"); }, {},
         "zok_dep: ZOK.DFT : decalage horaire hors limites (-24 a +24 heures)\n"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        machine.reset();
        c.prepare();
        machine.add_program("zok.EXE", main_status);
        const tree_state before = tree_now();
        const fake::result r = fake::run(c.args);
        EXPECT_EQ(r.status, refused);
        EXPECT_EQ(r.started, "");
        EXPECT_EQ(lines_of(machine.joined), lines_of(c.shown));
        EXPECT_EQ(differences(before, tree_now()), "");
        EXPECT_EQ(machine.problems, std::vector<std::string>());
    }
}

// --- DOS, where a move replaces no name: the new text goes to ZOK$NEW.DFT,
// ZOK.DFT is moved aside to ZOK$OLD.DFT, the new copy moved in and the old
// one removed; the next run puts right what a stopped one left, and only
// what its content shows for the launcher's own.

// The entries of the current directory but the main program, by name: a
// file's bytes, or this for a folder.
using files = std::map<std::string, std::string>;
const std::string a_folder = std::string("\0folder", 7);

files files_now()
{
    files f;
    for (const std::string& path : machine.paths()) {
        const fake::node* n = machine.find(path);
        if (path != "zok.EXE")
            f[path] = n->info.type == zok::platform::file_type::directory ? a_folder : machine.bytes_of(path);
    }
    return f;
}

// DOS finds a name in any letter case, and a move replaces none.
void dos_directory(const files& f)
{
    machine.reset();
    machine.dos = true;
    machine.fold_case = true;
    for (const auto& [name, bytes] : f) {
        if (bytes == a_folder)
            machine.add_directory(name);
        else
            machine.add_file(name, bytes);
    }
    machine.add_program("zok.EXE", main_status);
}

// A stopped run's whole new copy, stamped at another second.
const std::string left_new = restamped(sample, "19920315.140000");
// ZOK.DFT with a bare line feed, and bytes past a Ctrl-Z: what the launcher
// writes from it is `stamped`.
const std::string loose = line1 + after_line1.substr(0, after_line1.find("\r\n")) + "\n" +
                          after_line1.substr(after_line1.find('\n') + 1) + "\x1a" + "apres Ctrl-Z\r\n";
// Another site's file, as an argument names it, and what the launcher makes of it.
const std::string site(zok::data::another_site, zok::data::another_site_size);
const std::string site_stamped = restamped(site, "19920315.143025");
const std::string site_left = restamped(site, "19920315.140000");
// A program a user kept by habit under an old name.
const std::string program_kept = "MZ ancienne version du lanceur";
// The sample's rest under another label: a copy of it is no copy of the sample.
const std::string relabelled = "AUTRE STATION     19961014.081503\r\n" + after_line1;

const std::string left_alone = " : reprise d'une reecriture interrompue impossible : copies non reconnues, laissees\n";
const std::string reserved = " : ouverture impossible : nom reserve aux copies du lanceur\n";

// The states a stopped run leaves, and others with the same names, and what
// the next run makes of each: one row for each state the manual's table
// acts on, then those it must leave as they are.
TEST(Dos, NextRunPutsRightOnlyWhatAStoppedOneLeft)
{
    const std::string T = "ZOK.DFT", N = "ZOK$NEW.DFT", O = "ZOK$OLD.DFT";
    const std::string K = " (a garder)";
    struct state_case {
        const char* what;
        std::vector<std::string> args;
        files before, after;
        int status;
        std::string err;
    };
    const state_case cases[] = {
        // Acted on.
        {"the target alone", {}, {{T, sample}}, {{T, stamped}}, main_status, ""},
        {"the target and a part of the new copy", {}, {{T, sample}, {N, left_new.substr(0, 50)}}, {{T, stamped}},
         main_status, ""},
        {"the target and less than line 1 of the new copy", {}, {{T, sample}, {N, left_new.substr(0, 20)}},
         {{T, stamped}}, main_status, ""},
        {"the target and line 1 of the new copy but its line feed", {}, {{T, sample}, {N, left_new.substr(0, 34)}},
         {{T, stamped}}, main_status, ""},
        {"the target and an empty new copy", {}, {{T, sample}, {N, ""}}, {{T, stamped}}, main_status, ""},
        {"the target and the whole new copy, not yet moved", {}, {{T, sample}, {N, left_new}}, {{T, stamped}},
         main_status, ""},
        {"the target and a new copy stamped in another century", {},
         {{T, sample}, {N, restamped(sample, "20991231.235959")}}, {{T, stamped}}, main_status, ""},
        {"the whole new copy of an empty file", {}, {{T, ""}, {N, "                  19920315.140000\r\n"}},
         {{T, "                  19920315.153025\r\n"}}, main_status, ""},
        {"a part of the new copy of a file in loose text mode", {}, {{T, loose}, {N, left_new.substr(0, 70)}},
         {{T, stamped}}, main_status, ""},
        {"the target and a new copy of the argument", {"site2.dft"}, {{"site2.dft", site}, {T, sample}, {N, site_left}},
         {{"site2.dft", site}, {T, site_stamped}}, main_status, ""},
        {"a new copy of the argument alone", {"site2.dft"}, {{"site2.dft", site}, {N, site_left}},
         {{"site2.dft", site}, {T, site_stamped}}, main_status, ""},
        {"less than line 1 of a new copy of the argument, alone", {"site2.dft"}, {{"site2.dft", site}, {N, "SITE DE"}},
         {{"site2.dft", site}, {T, site_stamped}}, main_status, ""},
        {"old and new copies, no target", {}, {{O, sample}, {N, left_new}}, {{T, stamped}}, main_status, ""},
        {"old and new copies, the argument naming the target in other letters", {"./zok.dft"},
         {{O, sample}, {N, left_new}}, {{T, stamped}}, main_status, ""},
        {"the target and the old copy", {}, {{T, left_new}, {O, sample}}, {{T, stamped}}, main_status, ""},
        {"the target and the old copy in loose text mode", {}, {{T, left_new}, {O, loose}}, {{T, stamped}},
         main_status, ""},
        // Left as they are.
        {"a new copy of another text", {}, {{T, sample}, {N, site_left}}, {{T, sample}, {N, site_left}}, refused,
         "zok_dep: ZOK.DFT" + K + ", ZOK$NEW.DFT" + left_alone},
        {"a new copy longer than the target's", {}, {{T, sample}, {N, left_new + "DE TROP\r\n"}},
         {{T, sample}, {N, left_new + "DE TROP\r\n"}}, refused, "zok_dep: ZOK.DFT" + K + ", ZOK$NEW.DFT" + left_alone},
        {"a new copy of the same lines under another label", {}, {{T, sample}, {N, restamped(relabelled, "19920315.140000")}},
         {{T, sample}, {N, restamped(relabelled, "19920315.140000")}}, refused,
         "zok_dep: ZOK.DFT" + K + ", ZOK$NEW.DFT" + left_alone},
        {"a new copy whose stamp is no stamp", {}, {{T, sample}, {N, restamped(sample, "1992031X.140000")}},
         {{T, sample}, {N, restamped(sample, "1992031X.140000")}}, refused,
         "zok_dep: ZOK.DFT" + K + ", ZOK$NEW.DFT" + left_alone},
        {"100 bytes with no line end beside the target", {}, {{T, sample}, {N, std::string(100, 'Z')}},
         {{T, sample}, {N, std::string(100, 'Z')}}, refused, "zok_dep: ZOK.DFT" + K + ", ZOK$NEW.DFT" + left_alone},
        {"the label and 82 more bytes with no line end beside the target", {},
         {{T, sample}, {N, sample.substr(0, 18) + std::string(82, '1')}},
         {{T, sample}, {N, sample.substr(0, 18) + std::string(82, '1')}}, refused,
         "zok_dep: ZOK.DFT" + K + ", ZOK$NEW.DFT" + left_alone},
        {"a file named --help, read, beside a copy that proves nothing", {"--help"},
         {{"--help", site}, {T, sample}, {N, std::string(100, 'Z')}},
         {{"--help", site}, {T, sample}, {N, std::string(100, 'Z')}}, refused,
         "zok_dep: ZOK.DFT" + K + ", ZOK$NEW.DFT" + left_alone},
        {"100 bytes with no line end, alone", {"site2.dft"}, {{"site2.dft", site}, {N, std::string(100, 'Z')}},
         {{"site2.dft", site}, {N, std::string(100, 'Z')}}, refused, "zok_dep: ZOK$NEW.DFT" + left_alone},
        {"a new copy alone, no argument to prove it by", {}, {{N, left_new}}, {{N, left_new}}, refused,
         "zok_dep: ZOK$NEW.DFT" + left_alone},
        {"a target holding a part of the old copy's rest", {}, {{T, left_new.substr(0, 50)}, {O, sample}},
         {{T, left_new.substr(0, 50)}, {O, sample}}, refused, "zok_dep: ZOK.DFT" + K + ", ZOK$OLD.DFT" + left_alone},
        {"an old copy of another text", {}, {{T, sample}, {O, site}}, {{T, sample}, {O, site}}, refused,
         "zok_dep: ZOK.DFT" + K + ", ZOK$OLD.DFT" + left_alone},
        {"unrelated old and new copies, no target: nothing renamed", {}, {{O, site}, {N, left_new}},
         {{O, site}, {N, left_new}}, refused, "zok_dep: ZOK$NEW.DFT, ZOK$OLD.DFT" + K + left_alone},
        {"the old copy and a part of the new one, no target: nothing renamed", {},
         {{O, sample}, {N, left_new.substr(0, 50)}}, {{O, sample}, {N, left_new.substr(0, 50)}}, refused,
         "zok_dep: ZOK$NEW.DFT, ZOK$OLD.DFT" + K + left_alone},
        {"old and new copies of ZOK.DFT, the argument another file: nothing renamed", {"site2.dft"},
         {{"site2.dft", site}, {O, sample}, {N, left_new}}, {{"site2.dft", site}, {O, sample}, {N, left_new}},
         refused, "zok_dep: ZOK$NEW.DFT, ZOK$OLD.DFT" + K + left_alone},
        {"old and new copies of an argument whose rest is not the old file's", {"site2.dft"},
         {{"site2.dft", site}, {O, sample}, {N, site_left}}, {{"site2.dft", site}, {O, sample}, {N, site_left}},
         refused, "zok_dep: ZOK$NEW.DFT, ZOK$OLD.DFT" + K + left_alone},
        {"the old copy alone", {}, {{O, sample}}, {{O, sample}}, refused, "zok_dep: ZOK$OLD.DFT" + K + left_alone},
        {"target, old and new copies", {}, {{T, left_new}, {O, sample}, {N, left_new}},
         {{T, left_new}, {O, sample}, {N, left_new}}, refused,
         "zok_dep: ZOK.DFT" + K + ", ZOK$NEW.DFT, ZOK$OLD.DFT" + left_alone},
        {"a folder named as the old copy, alone", {}, {{O, a_folder}}, {{O, a_folder}}, refused,
         "zok_dep: ZOK$OLD.DFT" + left_alone},
        {"a folder named as the old copy, beside the target", {}, {{T, left_new}, {O, a_folder}},
         {{T, left_new}, {O, a_folder}}, refused, "zok_dep: ZOK.DFT" + K + ", ZOK$OLD.DFT" + left_alone},
        {"a folder named as the new copy, beside the target", {}, {{T, sample}, {N, a_folder}},
         {{T, sample}, {N, a_folder}}, refused, "zok_dep: ZOK.DFT" + K + ", ZOK$NEW.DFT" + left_alone},
        {"a program kept as .OLD, no target", {"site2.dft"}, {{"site2.dft", site}, {"ZOK_DEP.OLD", program_kept}},
         {{"site2.dft", site}, {"ZOK_DEP.OLD", program_kept}, {T, site_stamped}}, main_status, ""},
        {"a program kept as .OLD beside the target", {}, {{T, sample}, {"ZOK_DEP.OLD", program_kept}},
         {{T, stamped}, {"ZOK_DEP.OLD", program_kept}}, main_status, ""},
        {"a text kept as .NEW beside the target", {}, {{T, sample}, {"ZOK_DEP.NEW", site}},
         {{T, stamped}, {"ZOK_DEP.NEW", site}}, main_status, ""},
        // An argument that names a copy, however spelled: the system's own
        // name of it is compared.
        {"the argument names the old copy", {"ZOK$OLD.DFT"}, {{O, sample}}, {{O, sample}}, refused,
         "zok_dep: ZOK$OLD.DFT" + reserved},
        {"the argument names the new copy, in another case, through its folder", {"./zok$new.dft"},
         {{T, sample}, {N, left_new}}, {{T, sample}, {N, left_new}}, refused, "zok_dep: ./zok$new.dft" + reserved},
        {"the argument names the old copy by its full path", {"/zok/ZOK$OLD.DFT"}, {{O, sample}}, {{O, sample}},
         refused, "zok_dep: /zok/ZOK$OLD.DFT" + reserved},
        {"the argument names the old copy through the parent folder", {"../zok/zok$old.dft"},
         {{T, left_new}, {O, sample}}, {{T, left_new}, {O, sample}}, refused, "zok_dep: ../zok/zok$old.dft" + reserved},
        {"the argument names the new copy by a name cut to 8.3", {"ZOK$NEW.DFTX"}, {{T, sample}, {N, left_new}},
         {{T, sample}, {N, left_new}}, refused, "zok_dep: ZOK$NEW.DFTX" + reserved},
    };
    for (const state_case& c : cases) {
        SCOPED_TRACE(c.what);
        dos_directory(c.before);
        const fake::result r = fake::run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(machine.out, "");
        EXPECT_EQ(machine.err, c.err);
        EXPECT_EQ(files_now(), c.after);
        EXPECT_EQ(machine.problems, std::vector<std::string>());
    }
}

// A stop before any call of a run, small file or large, leaves a state the
// next run makes into the new file, and nothing else.
TEST(Dos, RunStoppedAnywhereIsPutRight)
{
    for (const std::string& old : {sample, sample + big_rest}) {
        std::vector<files> stops;
        dos_directory({{"ZOK.DFT", old}});
        machine.watch = [&stops](const fake::call&) {
            files now = files_now();
            if (stops.empty() || stops.back() != now)
                stops.push_back(std::move(now));
        };
        ASSERT_EQ(fake::run().status, main_status);
        machine.watch = nullptr;
        const std::string renewed = restamped(old, "19920315.143025");
        EXPECT_GE(stops.size(), 5u) << "too few states for the steps of a DOS replacement";
        for (const files& stop : stops) {
            std::string names;
            for (const auto& [name, bytes] : stop)
                names += name + '(' + std::to_string(bytes.size()) + ") ";
            SCOPED_TRACE("stopped with " + names);
            dos_directory(stop);
            EXPECT_EQ(fake::run().status, main_status);
            EXPECT_EQ(machine.err, "");
            EXPECT_EQ(files_now(), (files{{"ZOK.DFT", renewed}}));
        }
    }
}

// A second move that fails puts the old file back under its name. Where
// that fails too, the old file is left alone under the old copy's name,
// which nothing proves the launcher's: the message says it is the file to
// keep, and the next run leaves it and says so again.
// The old file moved aside and the new one in place, the old copy's removal
// refused: said, naming the copy, and the run goes on; the next run finds
// the target a whole copy of the old one, and removes it.
TEST(Dos, OldCopyLeftIsNamedAndRemovedNextRun)
{
    dos_directory({{"ZOK.DFT", sample}});
    machine.faults = {{"remove", 1, fake::access_denied}};
    EXPECT_EQ(fake::run().status, main_status);
    EXPECT_EQ(machine.err, "zok_dep: ZOK$OLD.DFT : suppression du fichier temporaire impossible : acces refuse\n");
    EXPECT_EQ(files_now(), (files{{"ZOK$OLD.DFT", sample}, {"ZOK.DFT", stamped}}));
    EXPECT_FALSE(machine.fault_unfired());
    EXPECT_EQ(machine.problems, std::vector<std::string>());
    machine.faults.clear();
    machine.err.clear();
    EXPECT_EQ(fake::run().status, main_status);
    EXPECT_EQ(machine.err, "");
    EXPECT_EQ(files_now(), (files{{"ZOK.DFT", stamped}}));
}

TEST(Dos, OldFileBackWhenTheNewCopyCannotTakeItsName)
{
    struct move_case {
        const char* what;
        std::vector<int> failing;
        files after;
        std::string err;
        int next_status;
        files next;
        std::string next_err;
    };
    const std::string keep_old = "zok_dep: ZOK$OLD.DFT (a garder) : ";
    const move_case cases[] = {
        {"second move", {2}, {{"ZOK.DFT", sample}}, "zok_dep: ZOK.DFT : renommage impossible : erreur d'entree-sortie\n",
         main_status, {{"ZOK.DFT", stamped}}, ""},
        {"second move, and the move back", {2, 3}, {{"ZOK$OLD.DFT", sample}},
         keep_old + "renommage impossible : erreur d'entree-sortie\n", refused, {{"ZOK$OLD.DFT", sample}},
         keep_old + "reprise d'une reecriture interrompue impossible : copies non reconnues, laissees\n"},
    };
    for (const move_case& c : cases) {
        SCOPED_TRACE(c.what);
        dos_directory({{"ZOK.DFT", sample}});
        for (const int n : c.failing)
            machine.faults.push_back({"move_over", n, fake::io_error});
        EXPECT_EQ(fake::run().status, refused);
        EXPECT_EQ(machine.err, c.err);
        EXPECT_EQ(files_now(), c.after);
        EXPECT_FALSE(machine.fault_unfired());
        EXPECT_EQ(machine.problems, std::vector<std::string>());
        machine.faults.clear();
        machine.err.clear();
        EXPECT_EQ(fake::run().status, c.next_status);
        EXPECT_EQ(machine.err, c.next_err);
        EXPECT_EQ(files_now(), c.next);
    }
}

}  // namespace
