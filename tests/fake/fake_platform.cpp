/*
 * Serves the platform primitives the launcher calls from one in-memory host, so a run needs no
 * real disk, clock or child process. A call passing through serve() is logged, checked for a
 * proper handle, given the fault due at its number if there is one, and otherwise carried out on
 * the tree of nodes. The tree holds what the running system sees, while durable_tree and each
 * node's durable bytes hold what a crash would leave; the flushes carry changes from one to the
 * other. run() clears the records of the last run, calls the launcher's main and takes a program
 * start as an exception, so the tree outlives the run for inspection.
 */
#include "fake_platform.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <utility>

#include "letter_case.hpp"
#include "utc_stamp.hpp"

namespace zok::fake {

// The free helpers below name this object directly, and reset() and the add_ methods go through
// them, so those methods are meant to be called on this host and not on another.
host machine;

// What a handle stands for: an open file, a directory or a listing.
struct host::open_item {
    // A handle serves one kind of use: item() turns down a read on an output handle just as it
    // does a closed one.
    enum class kind { input, output, folder, listing };
    kind is;
    // Shared with the tree, so a file that is removed or replaced while open stays alive until its
    // handle goes.
    std::shared_ptr<node> file;
    std::string path;  // absolute, as opened
    // A byte offset for a file; for a listing, the index of the next entry in `names`.
    std::size_t at = 0;
    // Filled when the listing opens, so files made or removed afterwards do not change what it
    // yields.
    std::vector<std::string> names;
};

namespace {

using kind = host::open_item::kind;
using platform::file_type;

// Forty links in one resolution pass and the forty-first gives `loop`, which is what ends a link
// that points to itself.
constexpr int link_hops = 40;

// Empty parts are dropped, so "/a//b/" gives "a" and "b", and "/" gives nothing. The parts "." and
// ".." are kept for the caller to interpret.
std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t slash = path.find('/', from);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > from)
            parts.push_back(path.substr(from, slash - from));
        from = slash + 1;
    }
    return parts;
}

// The root already ends in its slash: join("/", "a") must give "/a", since "//a" would match no
// key of the tree.
std::string join(const std::string& dir, const std::string& name) { return dir == "/" ? "/" + name : dir + "/" + name; }

// "/a/b" gives "/a" and "/a" gives "/". The root is its own parent, so ".." cannot climb above it.
std::string parent_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

const char* kind_name(kind k)
{
    switch (k) {
    case kind::input: return "input";
    case kind::output: return "output";
    case kind::folder: return "folder";
    case kind::listing: return "listing";
    }
    return "";
}

// Records a call and counts it; the index is for done().
std::size_t note(const char* primitive, std::string argument = {})
{
    // Logged before the watcher and the events run, so the watcher sees the call while its result
    // is not yet set.
    machine.calls.push_back({primitive, std::move(argument)});
    if (machine.watch)
        machine.watch(machine.calls.back());
    // A primitive's first call has number 1, because the map starts an absent count at zero;
    // faults and events are numbered the same way.
    const int n = ++machine.counts[primitive];
    for (event& e : machine.events) {
        // Events act before the primitive's own checks and body, so a change they make to the tree
        // is already there for this very call. With call 2 on "read", the act comes just before
        // the second read is served.
        if (!e.done && e.primitive == primitive && e.call == n) {
            e.done = true;
            e.act();
        }
    }
    return machine.calls.size() - 1;
}

// The call is found by index because a pointer into `calls` would not survive the vector's growth.
platform::error done(std::size_t at, platform::error e)
{
    machine.calls[at].result = e;
    return e;
}

// The fault due at this call of `primitive`, if any.
const fault* due(const char* primitive)
{
    // note() has already counted this call, so the count is this call's own number; asking before
    // note() would match the fault of the call before.
    const int n = machine.counts[primitive];
    for (fault& f : machine.faults) {
        // A fault fires once per run. If two are set for the same call, the first in the list is
        // served and the second stays unfired, which fault_unfired() then reports.
        if (!f.fired && f.primitive == primitive && f.call == n) {
            f.fired = true;
            // Lack of memory comes as an exception and not as a code, so the call is left in the
            // log without done() having set its result.
            if (f.error == no_memory)
                throw std::bad_alloc();
            return &f;
        }
    }
    return nullptr;
}

// One call of a primitive as the system serves it: recorded, then what the
// system checks before it could fail (`check`: a handle that is no open one
// of the right kind), then the fault due at this call if there is one, else
// `body`, given the call's index. What comes out is the call's result.
template <class Check, class Body>
platform::error serve(const char* primitive, std::string argument, Check check, Body body)
{
    const std::size_t c = note(primitive, std::move(argument));
    platform::error e = check();
    // A failed check skips the fault as well as the body, so a fault meant for that call stays
    // unfired. Whatever `check` changes does happen even when a fault follows, and the closes rely
    // on that.
    if (e == platform::ok) {
        const fault* fail = due(primitive);
        e = fail != nullptr ? fail->error : body(c);
    }
    return done(c, e);
}

template <class Body>
platform::error serve(const char* primitive, std::string argument, Body body)
{
    // For primitives that take no handle to check: the due fault is sought straight after the call
    // is noted.
    return serve(primitive, std::move(argument), [] { return platform::ok; }, body);
}

std::string handle_text(platform::handle h) { return std::to_string(h); }

// The item a handle holds, when it holds one of that kind; else a problem
// is noted and the caller fails the call.
host::open_item* item(platform::handle h, kind k, const char* primitive)
{
    const auto i = machine.handles.find(h);
    if (i == machine.handles.end() || i->second->is != k) {
        // A misused handle is recorded apart from the error returned, so it shows even if the
        // launcher ignores the failed call.
        machine.problems.push_back(std::string(primitive) + " on " + handle_text(h) + ", which is no open " +
                                   kind_name(k));
        return nullptr;
    }
    return i->second.get();
}

platform::handle open_handle(kind k, std::shared_ptr<node> file, std::string path)
{
    // Numbers go up and are not reused within a run, so a handle used after its close is not
    // mistaken for one opened later.
    const platform::handle h = machine.next_handle++;
    auto it = std::make_shared<host::open_item>();
    it->is = k;
    it->file = std::move(file);
    it->path = std::move(path);
    machine.handles[h] = it;
    return h;
}

// Looks up the exact spelling and follows no link; callers that need either pass through resolve()
// first.
std::shared_ptr<node> at_path(const std::string& absolute)
{
    const auto i = machine.tree.find(absolute);
    return i == machine.tree.end() ? nullptr : i->second;
}

// The path of the entry `name` of `dir`: its own spelling, else where the
// system ignores letter case the entry that matches it, else the name as
// given.
std::string entry(const std::string& dir, const std::string& name)
{
    // The exact spelling is tried before the scan, so it wins over a neighbour that differs in
    // letter case. When nothing matches, the given spelling comes back, and that is the name a new
    // file gets.
    const std::string exact = join(dir, name);
    if (!machine.fold_case || at_path(exact))
        return exact;
    for (const auto& [path, n] : machine.tree) {
        // The root is left out because it is its own parent and would otherwise count as an entry
        // of itself.
        if (path != "/" && parent_of(path) == dir && zok::same_letters(path.substr(path.rfind('/') + 1), name))
            return path;
    }
    return exact;
}

std::string last_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The absolute path `path` stands for, through its links: every one on the
// way, and the last one too when `follow_last`. A last component that does
// not exist is no error.
platform::error resolve(const std::string& path, bool follow_last, std::string& out)
{
    // Kept in reverse so that the next component is at the back, where a link's own components can
    // be pushed ahead of what remains.
    std::vector<std::string> todo = components(machine.absolute(path));
    std::reverse(todo.begin(), todo.end());
    std::string at = "/";
    int hops = 0;
    while (!todo.empty()) {
        const std::string part = todo.back();
        todo.pop_back();
        if (part == ".")
            continue;
        // `at` has had its links followed already, so ".." after a link to a directory leaves the
        // directory reached and not the one that holds the link.
        if (part == "..") {
            at = parent_of(at);
            continue;
        }
        const std::string next = entry(at, part);
        const std::shared_ptr<node> n = at_path(next);
        const bool last = todo.empty();
        // A link in the middle must be followed to go on. With follow_last false, a link at the
        // end is itself the result, which is what look(), read_link() and remove() need.
        if (n && n->info.type == file_type::link && (!last || follow_last)) {
            if (++hops > link_hops)
                return loop;
            // A relative target starts from `at`, still the directory holding the link. If /w/l
            // points to "x/y", then /w/l/z leaves z, y, x to take from the back and ends at
            // /w/x/y/z; an absolute target starts over from the root.
            if (!n->target.empty() && n->target[0] == '/')
                at = "/";
            std::vector<std::string> more = components(n->target);
            todo.insert(todo.end(), more.rbegin(), more.rend());
            continue;
        }
        // A gap on the way is an error, but a missing last component passes, so callers must look
        // up the result themselves before using it.
        if (!last && !n)
            return not_found;
        if (!last && n->info.type != file_type::directory)
            return not_directory;
        at = next;
    }
    // Written on success alone; after an error the caller's string is as it was.
    out = at;
    return platform::ok;
}

platform::file_info described(const node& n)
{
    // The size is worked out from the bytes at each request, so writes need not keep info.size up
    // to date.
    platform::file_info info = n.info;
    if (n.info.type == file_type::regular)
        info.size = n.bytes.size();
    return info;
}

std::shared_ptr<node> made(file_type type, std::uint32_t mode)
{
    auto n = std::make_shared<node>();
    n->info.type = type;
    n->info.device = 1;
    // With one device for all nodes, this running number is what tells two files apart, even if
    // one later takes the other's name.
    n->info.number = machine.next_number++;
    n->info.owner = machine.user;
    n->info.group = machine.group;
    n->info.mode = mode;
    return n;
}

// Puts `n` at `path`, making the directories on the way. What the host
// puts in the tree is on disk at once.
void place_node(const std::string& path, std::shared_ptr<node> n)
{
    // Stops one short of the last part, so just the missing directories are made here. The path
    // should be plain: it is stored as spelled, with no ".", ".." or link worked out, and a key
    // with those in it would not be found by resolve().
    std::string at = "/";
    const std::vector<std::string> parts = components(machine.absolute(path));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        at = join(at, parts[i]);
        if (!at_path(at)) {
            machine.tree[at] = made(file_type::directory, 0755);
            machine.durable_tree[at] = machine.tree[at];
        }
    }
    // Both trees point to the same node, so later writes change `bytes` for both, while `durable`
    // waits for a flush.
    n->durable = n->bytes;
    machine.tree[machine.absolute(path)] = n;
    machine.durable_tree[machine.absolute(path)] = std::move(n);
}

// The owner's write bit alone decides; the machine's user and group are not compared with the
// node's.
bool writable(const node& n) { return (n.info.mode & 0200) != 0; }

// Whether a handle open for writing holds `n` where such a file stays put.
bool pinned(const std::shared_ptr<node>& n)
{
    // A null node is allowed, since move_over() asks about a destination that may not exist.
    // Handles open for reading do not pin.
    if (!machine.pinned_while_written || !n)
        return false;
    for (const auto& [h, it] : machine.handles) {
        if (it->is == host::open_item::kind::output && it->file == n)
            return true;
    }
    return false;
}

}  // namespace

std::string host::absolute(const std::string& path) const
{
    // Just puts the working directory in front; "." and ".." stay in the result. An empty path
    // stands for the working directory itself.
    if (!path.empty() && path[0] == '/')
        return path;
    return path.empty() ? cwd : cwd + "/" + path;
}

std::string host::relative(const std::string& path) const
{
    // The slash is part of the match: with cwd "/w", "/w/a" becomes "a", while "/wide/a" and "/w"
    // itself come back unchanged.
    const std::string below = cwd + "/";
    return path.compare(0, below.size(), below) == 0 ? path.substr(below.size()) : path;
}

void host::reset()
{
    *this = host();
    // The root must exist before add_directory(), and it goes into both trees because place_node()
    // makes the directories below the root but not the root.
    tree["/"] = made(file_type::directory, 0755);
    durable_tree["/"] = tree["/"];
    add_directory(cwd);
}

void host::add_file(const std::string& path, const std::string& bytes, std::uint32_t mode)
{
    auto n = made(file_type::regular, mode);
    n->bytes = bytes;
    place_node(path, std::move(n));
}

void host::add_link(const std::string& path, const std::string& target)
{
    // The target is stored as given and need not exist, so dangling and circular links can be set
    // up.
    auto n = made(file_type::link, 0777);
    n->target = target;
    place_node(path, std::move(n));
}

void host::add_special(const std::string& path) { place_node(path, made(file_type::other, 0666)); }

void host::add_directory(const std::string& path) { place_node(path, made(file_type::directory, 0755)); }

void host::add_program(const std::string& path, int status)
{
    // start_program() asks for both the program mark and the owner's execute bit, so a test can
    // take away either to have the start refused.
    auto n = made(file_type::regular, 0755);
    n->program = true;
    n->status = status;
    place_node(path, std::move(n));
}

const node* host::find(const std::string& path) const
{
    // The exact path is looked up, with links not followed and letter case not ignored, so this
    // shows the entry itself and not what the launcher would reach through it.
    const auto i = tree.find(absolute(path));
    return i == tree.end() ? nullptr : i->second.get();
}

node* host::find(const std::string& path)
{
    const auto i = tree.find(absolute(path));
    return i == tree.end() ? nullptr : i->second.get();
}

std::string host::bytes_of(const std::string& path) const
{
    const node* n = find(path);
    // A missing file and an empty one both give an empty string; find() tells them apart.
    return n != nullptr ? n->bytes : std::string();
}

std::vector<std::string> host::paths() const
{
    std::vector<std::string> all;
    for (const auto& [path, n] : tree) {
        // Leaves out the working directory and the ones above it, which reset() made. With cwd
        // "/a/b", "/a" is skipped because cwd begins with "/a/", while "/a/bc" is listed.
        if (path != "/" && path != cwd && cwd.compare(0, path.size() + 1, path + "/") != 0)
            all.push_back(relative(path));
    }
    return all;
}

bool host::after_crash(const std::string& path, std::string& bytes) const
{
    // The name and the bytes survive separately. A new file whose folder was flushed but whose
    // contents were not is found here with empty bytes; one whose folder was not flushed gives
    // false and leaves `bytes` alone.
    const auto i = durable_tree.find(absolute(path));
    if (i == durable_tree.end())
        return false;
    bytes = i->second->durable;
    return true;
}

std::vector<call> host::calls_of(const std::string& primitive) const
{
    std::vector<call> of;
    for (const call& c : calls) {
        if (c.primitive == primitive)
            of.push_back(c);
    }
    return of;
}

bool host::fault_unfired() const
{
    // Shows a test that a fault it planned did not come about in the last run, for instance
    // because the primitive was called fewer times than expected.
    return std::any_of(faults.begin(), faults.end(), [](const fault& f) { return !f.fired; });
}

result run(const std::vector<std::string>& args)
{
    host& m = machine;
    // The tree, the durable tree, the clock and the settings are kept, so a second run starts from
    // the disk the first one left. Counts restart along with the marks on faults and events, so
    // the same plan applies to each run.
    m.calls.clear();
    m.out.clear();
    m.err.clear();
    m.joined.clear();
    m.program_names.clear();
    m.problems.clear();
    m.guarded.clear();
    m.handles.clear();
    m.counts.clear();
    m.next_handle = 3;
    for (fault& f : m.faults)
        f.fired = false;
    for (event& e : m.events)
        e.done = false;
    // A process's first state: the program-wide fields as the launcher
    // finds them when it starts.
    zok::an = zok::ms = zok::jr = zok::hh = zok::mm = zok::ss = zok::tz = 0;

    // argv points into these strings, so the vector is complete before the first pointer is taken.
    // The closing null is not counted in argc, as C has it.
    std::vector<std::string> words{"zok_dep"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    result r;
    try {
        r.status = zok_dep_main(static_cast<int>(words.size()), argv.data());
    } catch (const program_started& s) {
        // The name is there because start_program() records it before it throws. The checks below
        // are passed over, since start_program() makes the same ones at the moment of the start.
        // Other exceptions leave run() uncaught.
        r.status = s.status;
        r.started = m.program_names.back();
        return r;
    }
    for (const auto& [h, it] : m.handles)
        m.problems.push_back("handle " + handle_text(h) + " (" + kind_name(it->is) + ' ' + it->path +
                             ") still open when main returned");
    if (!m.guarded.empty())
        m.problems.push_back(m.guarded + " still guarded when main returned");
    return r;
}

}  // namespace zok::fake

namespace zok::platform {

using fake::machine;
using fake::note;
using fake::done;
using fake::due;
using fake::serve;
using fake::item;
using fake::kind;
using fake::host;

// As a POSIX system's, or as DOS's where a move never replaces a name:
// names then match in any letter case, as the system matches them itself.
const system_traits& traits()
{
    // Static so that the reference outlives the call, and filled again each time because a test
    // may change `dos` between runs. A reference kept from before shows the new values too.
    static system_traits now;
    now = {"/", false, "\n", !machine.dos, !machine.dos};
    return now;
}

known_error classify(error e)
{
    switch (e) {
    case fake::not_found: return known_error::not_found;
    case fake::access_denied: return known_error::access_denied;
    case fake::disk_full: return known_error::disk_full;
    case fake::io_error: return known_error::io_error;
    case fake::not_directory: return known_error::not_directory;
    case fake::is_directory: return known_error::is_directory;
    case fake::loop: return known_error::too_many_symbolic_links;
    case fake::busy: return known_error::in_use;
    case fake::too_large: return known_error::file_too_large;
    case fake::exists: return known_error::name_taken;
    case fake::no_locks: return known_error::no_lock;
    // Codes without a case of their own, such as `invalid` and `strange`, end here.
    default: return known_error::other;
    }
}

std::string system_text(error e)
{
    switch (e) {
    case fake::exists: return "File exists";
    case fake::invalid: return "Invalid argument";
    case fake::strange: return "Strange failure of the fake system";
    default: return "fake error " + std::to_string(e);
    }
}

const char* first_argument(int argc, char** argv)
{
    // Noted but not served: there is no error to return, so no fault can be set on it, though
    // watchers and events still see the call. process_id() and user_id() work alike.
    note("first_argument");
    return argc > 1 ? argv[1] : nullptr;
}

error read_clock(local_time& t)
{
    return serve("read_clock", {}, [&](std::size_t) {
        t = machine.clock;
        return ok;
    });
}

// Leaves no trace in the log. The time stands still between calls unless something moves it, as
// try_lock() does by the length of its wait.
std::uint64_t milliseconds() { return machine.now_ms; }

unsigned long process_id()
{
    note("process_id");
    return machine.pid;
}

std::uint32_t user_id()
{
    note("user_id");
    return machine.user;
}

error open_folder(folder& f)
{
    return serve("open_folder", f.path, [&](std::size_t c) {
        std::string at;
        // Links are followed to the end, so the handle stands for the real directory. An empty
        // f.path opens the working directory.
        if (const error e = fake::resolve(f.path, true, at))
            return e;
        const auto n = fake::at_path(at);
        if (!n)
            return error{fake::not_found};
        if (n->info.type != file_type::directory)
            return error{fake::not_directory};
        f.h = fake::open_handle(kind::folder, n, at);
        machine.calls[c].made = f.h;
        return ok;
    });
}

// The close of a handle that is no file's: as a close on POSIX, a failed
// one has closed the handle all the same.
namespace {
error close_item(const char* primitive, handle h, kind k)
{
    return serve(
        primitive, std::to_string(h),
        [primitive, h, k] {
            if (item(h, k, primitive) == nullptr)
                return error{fake::invalid};
            // Erased in the check, which serve() runs before it looks for a fault, so the handle
            // is gone whichever way the call ends.
            machine.handles.erase(h);
            return ok;
        },
        [](std::size_t) { return ok; });
}
}  // namespace

error close_folder(folder& f)
{
    const handle h = f.h;
    // Cleared before the close, so the folder does not keep a dead handle even if the close fails.
    f.h = no_handle;
    return close_item("close_folder", h, kind::folder);
}

error flush_folder(const folder& f)
{
    return serve(
        "flush_folder", f.path,
        [&f] {
            return f.h != no_handle && item(f.h, kind::folder, "flush_folder") == nullptr ? error{fake::invalid} : ok;
        },
        [&f](std::size_t) {
            // A folder that could not be opened: nothing to flush it through.
            if (f.h == no_handle)
                return ok;
            // The names of the directory, as they are now, are the ones a
            // crash leaves.
            const std::string dir = machine.handles[f.h]->path;
            // The old names are dropped first and the present ones put in afterwards, so removals
            // and moves last as well as new files. This covers the directory's direct entries
            // alone, and not their contents: a file written but not flushed keeps its older
            // durable bytes under the new name.
            for (auto i = machine.durable_tree.begin(); i != machine.durable_tree.end();) {
                if (i->first != "/" && fake::parent_of(i->first) == dir)
                    i = machine.durable_tree.erase(i);
                else
                    ++i;
            }
            for (const auto& [path, n] : machine.tree) {
                if (path != "/" && fake::parent_of(path) == dir)
                    machine.durable_tree[path] = n;
            }
            return ok;
        });
}

namespace {

// The path a name of a folder stands for, checking the folder's handle
// when it has one.
std::string in_folder(const folder& f, const std::string& name, const char* primitive)
{
    // A bad handle is noted as a problem, but the call itself goes on by path.
    if (f.h != no_handle)
        (void)item(f.h, kind::folder, primitive);
    // No slash is put between the two, so f.path must end in one or be empty; an empty one makes
    // the name relative to the working directory.
    return f.path + name;
}

}  // namespace

error look(const folder& f, const std::string& name, file_info& info)
{
    const std::string path = in_folder(f, name, "look");
    return serve("look", path, [&](std::size_t) {
        // Nothing at the name is a valid answer: the caller gets `ok` with this blank info. A
        // missing directory on the way gives the same.
        info = {};
        std::string at;
        const error e = fake::resolve(path, false, at);
        if (e == fake::not_found)
            return ok;
        if (e != ok)
            return e;
        if (const auto n = fake::at_path(at)) {
            info = fake::described(*n);
            // Set just where letter case made the difference: asked for "zok.dft" with "ZOK.DFT"
            // on disk, the caller learns "ZOK.DFT".
            if (fake::last_of(at) != fake::last_of("/" + path))
                info.spelled = fake::last_of(at);
        }
        return ok;
    });
}

error read_link(const folder& f, const std::string& name, std::string& target)
{
    const std::string path = in_folder(f, name, "read_link");
    return serve("read_link", path, [&](std::size_t) {
        std::string at;
        if (const error e = fake::resolve(path, false, at))
            return e;
        const auto n = fake::at_path(at);
        if (!n)
            return error{fake::not_found};
        // Something that is no link is an invalid argument, as it is for POSIX readlink.
        if (n->info.type != file_type::link)
            return error{fake::invalid};
        target = n->target;
        return ok;
    });
}

error may_write(const folder& f, const std::string& name, const file_info&)
{
    const std::string path = in_folder(f, name, "may_write");
    return serve("may_write", path, [&](std::size_t) {
        std::string at;
        // The last link is followed, so the answer is about the file a write would reach and not
        // about the link.
        if (const error e = fake::resolve(path, true, at))
            return e;
        const auto n = fake::at_path(at);
        if (!n)
            return error{fake::not_found};
        return fake::writable(*n) ? ok : error{fake::access_denied};
    });
}

error create_new(const folder& f, const std::string& name, const file_info* like, handle& h)
{
    const std::string path = in_folder(f, name, "create_new");
    return serve("create_new", path, [&](std::size_t c) {
        std::string at;
        // The last link is not followed, so a link at this name counts as taken even when its
        // target does not exist, as with an exclusive create on POSIX.
        if (const error e = fake::resolve(path, false, at))
            return e;
        if (fake::at_path(at))
            return error{fake::exists};
        const auto dir = fake::at_path(fake::parent_of(at));
        if (!dir || dir->info.type != file_type::directory)
            return error{fake::not_found};
        if (!fake::writable(*dir))
            return error{fake::access_denied};
        // The umask applies to the second choice alone: with umask 022, 0666 becomes 0644. A file
        // modelled on another starts at 0600, closed to others until keep_attributes() gives it
        // the older file's mode.
        auto n = fake::made(file_type::regular, like != nullptr ? 0600 : 0666 & ~machine.umask);
        // Entered in the live tree alone, so until flush_folder() a crash would leave no such
        // name.
        machine.tree[at] = n;
        h = fake::open_handle(kind::output, n, at);
        machine.calls[c].made = h;
        // The file made is guarded until end_guard: the launcher's one
        // temporary file at a time.
        if (!machine.guarded.empty())
            machine.problems.push_back("guard of " + path + " while " + machine.guarded + " is guarded");
        machine.guarded = path;
        return ok;
    });
}

error write_all(handle h, const char* bytes, std::size_t size)
{
    host::open_item* it = nullptr;
    return serve(
        "write_all", std::to_string(h),
        [&] {
            it = item(h, kind::output, "write_all");
            return it == nullptr ? error{fake::invalid} : ok;
        },
        [&](std::size_t) {
            // With a limit of 10, a position of 8 and 5 bytes to write, the end would be 13: 2
            // bytes go in, the position becomes 10 and the call returns too_large. The std::min
            // keeps the unsigned subtraction from wrapping when the position is already past the
            // limit.
            const bool past_limit = it->at + size > machine.size_limit;
            const std::uint64_t room = machine.size_limit - std::min<std::uint64_t>(it->at, machine.size_limit);
            const std::size_t fits = past_limit ? static_cast<std::size_t>(room) : size;
            // Overwrites what is there and lengthens the file where the write runs past its end,
            // so bytes beyond the written part remain.
            it->file->bytes.replace(it->at, fits, bytes, fits);
            it->at += fits;
            // Each write served gets a new tick, so two states of a file have different change
            // times even if the fake clock has not moved.
            it->file->info.changed_ns = ++machine.tick;
            return past_limit ? error{fake::too_large} : ok;
        });
}

error open_write(const folder& f, const std::string& name, handle& h)
{
    const std::string path = in_folder(f, name, "open_write");
    return serve("open_write", path, [&](std::size_t c) {
        std::string at;
        if (const error e = fake::resolve(path, true, at))
            return e;
        const auto n = fake::at_path(at);
        if (!n)
            return error{fake::not_found};
        if (!fake::writable(*n))
            return error{fake::access_denied};
        // The file is not emptied: writing starts at offset 0 and old bytes stay until they are
        // overwritten.
        h = fake::open_handle(kind::output, n, at);
        machine.calls[c].made = h;
        return ok;
    });
}

error keep_attributes(handle h, const folder&, const std::string&, const file_info& old, attribute& failed)
{
    // Not served as the others: its fault also says which attribute failed.
    const std::size_t c = note("keep_attributes", std::to_string(h));
    host::open_item* it = item(h, kind::output, "keep_attributes");
    if (it == nullptr)
        return done(c, fake::invalid);
    // A fault is sought after the handle check, as in serve(), and leaves owner, group and mode
    // all as they were. `failed` is set in this case alone.
    if (const fake::fault* fail = due("keep_attributes")) {
        failed = fail->attribute;
        return done(c, fail->error);
    }
    it->file->info.owner = old.owner;
    it->file->info.group = old.group;
    it->file->info.mode = old.mode;
    return done(c, ok);
}

error size_of(handle h, std::uint64_t& size)
{
    host::open_item* it = nullptr;
    return serve(
        "size_of", std::to_string(h),
        [&] {
            it = item(h, kind::output, "size_of");
            return it == nullptr ? error{fake::invalid} : ok;
        },
        [&](std::size_t) {
            // size_overstated lets a test make the reported size disagree with the bytes really
            // held.
            size = it->file->bytes.size() + machine.size_overstated;
            return ok;
        });
}

error flush(handle h)
{
    host::open_item* it = nullptr;
    return serve(
        "flush", std::to_string(h),
        [&] {
            it = item(h, kind::output, "flush");
            return it == nullptr ? error{fake::invalid} : ok;
        },
        [&](std::size_t) {
            // Saves the contents but not the name; a new file survives a crash with its bytes
            // after both this and flush_folder().
            it->file->durable = it->file->bytes;
            return ok;
        });
}

error close(handle h)
{
    // As a close on POSIX, a failed one has closed the handle all the same.
    return serve(
        "close", std::to_string(h),
        [h] {
            const auto i = machine.handles.find(h);
            // Files are opened in two kinds and either may be closed here, which is why this does
            // not go through item(), which accepts a single one.
            if (i == machine.handles.end() || (i->second->is != kind::input && i->second->is != kind::output)) {
                machine.problems.push_back("close on " + std::to_string(h) + ", which is no open file");
                return error{fake::invalid};
            }
            machine.handles.erase(i);
            return ok;
        },
        [](std::size_t) { return ok; });
}

void discard(handle h)
{
    // Returns nothing and takes no fault. It gives up the handle and leaves the file in the tree,
    // so removing the file is a separate call.
    note("discard", std::to_string(h));
    const auto i = machine.handles.find(h);
    if (i == machine.handles.end() || (i->second->is != kind::input && i->second->is != kind::output)) {
        machine.problems.push_back("discard on " + std::to_string(h) + ", which is no open file");
        return;
    }
    machine.handles.erase(i);
}

error move_over(const folder& f, const std::string& from, const std::string& to)
{
    const std::string source = in_folder(f, from, "move_over");
    const std::string dest = in_folder(f, to, "move_over");
    return serve("move_over", source + ' ' + dest, [&](std::size_t) {
        std::string a, b;
        // Neither name has its last link followed: a link is moved or replaced as itself, and its
        // target is untouched.
        if (const error e = fake::resolve(source, false, a))
            return e;
        if (const error e = fake::resolve(dest, false, b))
            return e;
        const auto moved = fake::at_path(a);
        if (!moved)
            return error{fake::not_found};
        // Either end may be pinned, so where the host pins files the launcher must close its
        // output before moving it into place.
        if (fake::pinned(moved) || fake::pinned(fake::at_path(b)))
            return error{fake::access_denied};
        if (const auto old = fake::at_path(b); old && old->info.type == file_type::directory)
            return error{fake::is_directory};
        // In DOS's manner an existing destination refuses the move, so it has to be removed first.
        if (machine.dos && fake::at_path(b))
            return error{fake::access_denied};
        const auto dir = fake::at_path(fake::parent_of(b));
        if (!dir || !fake::writable(*dir))
            return error{fake::access_denied};
        // Both go before the new entry is put in; `moved` keeps the node alive meanwhile, even if
        // source and destination are the same. durable_tree is not touched, so until
        // flush_folder() a crash brings back the old names.
        machine.tree.erase(a);
        machine.tree.erase(b);
        // The name as given, which differs from the one replaced only where
        // the system ignores letter case.
        machine.tree[fake::join(fake::parent_of(b), fake::last_of("/" + dest))] = moved;
        return ok;
    });
}

error remove(const folder& f, const std::string& name)
{
    const std::string path = in_folder(f, name, "remove");
    return serve("remove", path, [&](std::size_t) {
        std::string at;
        if (const error e = fake::resolve(path, false, at))
            return e;
        const auto n = fake::at_path(at);
        if (!n)
            return error{fake::not_found};
        if (n->info.type == file_type::directory)
            return error{fake::is_directory};
        if (fake::pinned(n))
            return error{fake::access_denied};
        // Takes the name from the live tree alone: open handles keep the node, and a crash before
        // flush_folder() would still show the file. For a link, the link goes and its target
        // stays.
        machine.tree.erase(at);
        return ok;
    });
}

void end_guard()
{
    note("end_guard");
    // Pairs with create_new(), which sets the guard. It has to come before the program starts or
    // main returns, since both of those report a guard still set.
    if (machine.guarded.empty())
        machine.problems.push_back("end_guard with no guard set");
    machine.guarded.clear();
}

error open_read(const std::string& path, handle& h)
{
    return serve("open_read", path, [&](std::size_t c) {
        std::string at;
        if (const error e = fake::resolve(path, true, at))
            return e;
        const auto n = fake::at_path(at);
        if (!n)
            return error{fake::not_found};
        // The owner's read bit alone decides. A directory opens without error, and it is read()
        // that refuses it.
        if ((n->info.mode & 0400) == 0)
            return error{fake::access_denied};
        h = fake::open_handle(kind::input, n, at);
        machine.calls[c].made = h;
        return ok;
    });
}

// Each name of the path; in DOS's manner, in capitals and cut to 8.3.
error full_name(const std::string& path, std::string& full)
{
    return serve("full_name", path, [&](std::size_t) {
        std::string at = "/";
        // Works on the text alone: no link is followed and nothing needs to exist. Each part is a
        // copy, so it can be cut and changed to capitals here.
        for (std::string part : fake::components(machine.absolute(path))) {
            if (part == ".")
                continue;
            if (part == "..") {
                at = fake::parent_of(at);
                continue;
            }
            if (machine.dos) {
                // "longfilename.text" is split at its first dot into "longfilename" and ".tex",
                // then cut to "LONGFILE.TEX". A name with no dot keeps an empty extension.
                const std::size_t dot = part.find('.');
                std::string base = part.substr(0, dot), extension;
                if (dot != std::string::npos)
                    extension = "." + part.substr(dot + 1, 3);
                part = base.substr(0, 8) + extension;
                for (char& c : part)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            at = fake::join(at, part);
        }
        full = at;
        return ok;
    });
}

error try_lock(folder& f, const std::string& name, std::uint64_t wait_ms, bool& taken)
{
    // Set before serve(), so a bad handle, a fault or a host without locks also leaves it false.
    taken = false;
    return serve(
        "try_lock", in_folder(f, name, "try_lock"),
        [&f] { return f.h == no_handle || item(f.h, kind::folder, "try_lock") == nullptr ? error{fake::invalid} : ok; },
        [&](std::size_t) {
            if (!machine.locks)
                return error{fake::no_locks};
            // A positive value is the number of tries that still find the lock held, a negative
            // one holds it for good, and zero means free. With 2, the first two calls return `ok`
            // with `taken` false, each moving the clock on by wait_ms, and the third takes it.
            if (machine.lock_held_for != 0) {
                if (machine.lock_held_for > 0)
                    --machine.lock_held_for;
                machine.now_ms += wait_ms;
                return ok;
            }
            taken = true;
            return ok;
        });
}

error may_reach(std::uint64_t end)
{
    // Ending exactly at the limit is allowed, the same bound write_all() keeps.
    return serve("may_reach", {},
                 [end](std::size_t) { return end <= machine.size_limit ? ok : error{fake::too_large}; });
}

error info_of(handle h, file_info& info)
{
    host::open_item* it = nullptr;
    return serve(
        "info_of", std::to_string(h),
        [&] {
            it = item(h, kind::input, "info_of");
            return it == nullptr ? error{fake::invalid} : ok;
        },
        [&](std::size_t) {
            info = fake::described(*it->file);
            return ok;
        });
}

error read(handle h, char* into, std::size_t room, std::size_t& got)
{
    host::open_item* it = nullptr;
    return serve(
        "read", std::to_string(h),
        [&] {
            it = item(h, kind::input, "read");
            return it == nullptr ? error{fake::invalid} : ok;
        },
        [&](std::size_t) {
            const std::string& bytes = it->file->bytes;
            if (it->file->info.type == file_type::directory)
                return error{fake::is_directory};
            // seek() may have put the position beyond the end; without this test the unsigned
            // difference would wrap to a huge count.
            const std::size_t left = bytes.size() > it->at ? bytes.size() - it->at : 0;
            // Capped by the caller's room, by the test's chunk and by what is left. Five bytes
            // with a chunk of 2 come as 2, 2 and 1, then 0 with `ok`, which marks the end.
            got = std::min({room, machine.chunk, left});
            // memcpy needs valid pointers even for a size of zero, and a caller with no room may
            // pass none.
            if (got > 0)
                std::memcpy(into, bytes.data() + it->at, got);
            it->at += got;
            return ok;
        });
}

error seek(handle h, std::uint64_t offset)
{
    host::open_item* it = nullptr;
    return serve(
        "seek", std::to_string(h),
        [&] {
            it = item(h, kind::input, "seek");
            return it == nullptr ? error{fake::invalid} : ok;
        },
        [&](std::size_t) {
            // Any offset is taken, even one past the end; the next read then gets nothing.
            it->at = static_cast<std::size_t>(offset);
            return ok;
        });
}

error open_listing(const std::string& dir, handle& l)
{
    return serve("open_listing", dir, [&](std::size_t c) {
        std::string at;
        if (const error e = fake::resolve(dir, true, at))
            return e;
        const auto n = fake::at_path(at);
        if (!n)
            return error{fake::not_found};
        if (n->info.type != file_type::directory)
            return error{fake::not_directory};
        l = fake::open_handle(kind::listing, n, at);
        machine.calls[c].made = l;
        std::vector<std::string>& names = machine.handles[l]->names;
        // As a POSIX directory stream gives them, so the launcher has to pass over these two
        // itself.
        names = {".", ".."};
        const std::string below = at == "/" ? "/" : at + "/";
        for (const auto& [path, entry] : machine.tree) {
            // Keeps direct entries: under "/w/", "/w/a" is taken and "/w/a/b" is not, for its
            // further slash. The size test leaves out the root when the root itself is listed.
            if (path.size() > below.size() && path.compare(0, below.size(), below) == 0 &&
                path.find('/', below.size()) == std::string::npos)
                names.push_back(path.substr(below.size()));
        }
        return ok;
    });
}

error next_name(handle l, std::string& name, bool& end)
{
    // Not served as the others: a failed one ends the listing too.
    const std::size_t c = note("next_name", std::to_string(l));
    host::open_item* it = item(l, kind::listing, "next_name");
    if (it == nullptr)
        return done(c, fake::invalid);
    end = false;
    if (const fake::fault* fail = due("next_name")) {
        // Lets a caller that loops until the end stop after an error.
        end = true;
        return done(c, fail->error);
    }
    // Tested before the step, so an empty rest sets `end` and leaves `name` as it was.
    end = it->at == it->names.size();
    if (!end)
        name = it->names[it->at++];
    return done(c, ok);
}

error close_listing(handle l)
{
    return close_item("close_listing", l, kind::listing);
}

void write_stream(stream to, const char* bytes, std::size_t size)
{
    note("write_stream", to == stream::out ? "out" : "err");
    (to == stream::out ? machine.out : machine.err).append(bytes, size);
    // Keeps both streams in the order they were written, which `out` and `err` apart cannot show.
    machine.joined.append(bytes, size);
}

error start_program(const std::string& name)
{
    return serve(
        "start_program", name,
        [&name] {
            // Recorded in the check, so a start that then fails, by a fault or for want of the
            // file, is listed as well.
            machine.program_names.push_back(name);
            return ok;
        },
        [&name](std::size_t) {
            std::string at;
            if (const error e = fake::resolve(name, true, at))
                return e;
            const auto n = fake::at_path(at);
            if (!n)
                return error{fake::not_found};
            if (!n->program || (n->info.mode & 0100) == 0)
                return error{fake::access_denied};
            // Looked at before the throw, because destructors run by the unwinding could close
            // handles or end the guard and hide what was left open.
            if (!machine.guarded.empty())
                machine.problems.push_back(machine.guarded + " still guarded when the program started");
            // The launcher's own files are closed when the program takes over.
            for (const auto& [h, it] : machine.handles)
                machine.problems.push_back("handle " + std::to_string(h) + " (" + fake::kind_name(it->is) + ' ' +
                                           it->path + ") still open when the program started");
            // A successful start does not return to the launcher, so it leaves by an exception
            // that run() catches; done() is then not reached for this call.
            throw fake::program_started{n->status};
        });
}

}  // namespace zok::platform
