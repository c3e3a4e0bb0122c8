#include "reference.hpp"

#include <cstdint>
#include <cstring>

#include "letter_case.hpp"

namespace zok {

namespace {

using platform::file_type;

// As many links as the systems the launcher runs on follow in one path.
constexpr int link_hops = 40;

// A launcher's turn takes milliseconds, however many wait. The lock says
// nothing of who holds it: a waiter watches for the holder's progress at
// each look. A launcher's temporary file beside the file, made, growing as
// the holder writes, gone once moved into place, another's at the next
// turn, is a launcher's progress for as long as it lasts: a large file on a
// slow medium takes the time it takes. A change to the file itself is a
// turn that ended, replaced or written in place (which leaves no other
// trace), or another program's save while the holder is stopped. With
// neither for this long, the holder is stopped at a terminal or hung.
constexpr std::uint64_t turn_wait_ms = 5000;
// With changes to the file alone for this long, and nothing new of a
// temporary file, they are no longer launchers' turns.
constexpr std::uint64_t changes_wait_ms = 30000;
// How often a waiting launcher looks at the file for that change, the lock
// being taken meanwhile as soon as it is free: a look holds the file open a
// moment on Windows, where that stops the rename of the launcher whose turn
// it is, and thirty launchers looking more often than this made it give up.
constexpr std::uint64_t look_every_ms = 500;

bool look(const place& at, platform::file_info& info, failure& why)
{
    const platform::error e = platform::look({at.dir}, at.base, info);
    return e == platform::ok || fail(why, step::open, e);
}

// In a directory that others may write in and only owners may clean, a
// link is followed only when it belongs to the user running the launcher
// or to the directory's owner, as the system's own guard for such links
// does: else anyone could plant one there and have another user's run
// write wherever it points.
bool may_follow(const target& link, failure& why)
{
    platform::file_info dir;
    const platform::error e = platform::look({}, link.at.dir.empty() ? "." : link.at.dir, dir);
    if (e != platform::ok)
        return fail(why, step::open, e);
    const bool trusted = !dir.shared_sticky || link.old.owner == platform::user_id() || link.old.owner == dir.owner;
    return trusted || refuse(why, step::open, known_error::foreign_link);
}

// Finds the file that writing to `name` in the current directory would
// change: its spelling on disk, then whatever its symbolic links name.
bool find_target(const char* name, target& t, failure& why)
{
    why.file = name;
    t.at = {{}, name};
    if (!look(t.at, t.old, why))
        return false;
    if (t.old.type == file_type::none && platform::traits().letter_case_matters) {
        spelling_search search(name);
        // A listing that failed proves nothing: taken for "no such file", it
        // would put a second ZOK.DFT beside the one it could not see.
        const platform::error e = look_up({}, search);
        if (e != platform::ok)
            return fail(why, step::read_directory, e);
        if (search.outcome() == spelling_search::result::several)
            return refuse(why, step::replace, known_error::several_spellings);
        if (search.outcome() == spelling_search::result::none || search.found() == name)
            return true;
        t.at.base = search.found();
        why.file = t.at.base;
        if (!look(t.at, t.old, why))
            return false;
    }
    for (int hops = 0; t.old.type == file_type::link; ++hops) {
        if (hops == link_hops)
            return refuse(why, step::open, known_error::too_many_symbolic_links);
        if (!may_follow(t, why))
            return false;
        std::string to;
        const platform::error e = platform::read_link({t.at.dir}, t.at.base, to);
        if (e != platform::ok)
            return fail(why, step::open, e);
        place next = split(to);
        if (!is_absolute(to))
            next.dir.insert(0, t.at.dir);
        t.at = next;
        // Through a link, both names tell the user what was meant and what was hit.
        why.file = std::string(name) + " -> " + t.at.path();
        if (!look(t.at, t.old, why))
            return false;
    }
    // The spelling on disk, which a rename in another letter case would
    // change on some file systems.
    if (!t.old.spelled.empty())
        t.at.base = t.old.spelled;
    return true;
}

// The launchers' temporary files of a folder as one number: the sum, over
// each, of a hash of its name and its size, which a new one, one gone and
// a change of size all change. A folder that cannot be listed shows none.
struct temporaries {
    const platform::folder& f;
    std::uint64_t sum = 0;
};

void see_temporary(void* context, const std::string& name)
{
    auto* seen = static_cast<temporaries*>(context);
    platform::file_info info;
    if (!is_temporary_name(name) || platform::look(seen->f, name, info) != platform::ok)
        return;
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : name)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    seen->sum += hash + info.size;
}

std::uint64_t temporaries_of(const platform::folder& f)
{
    temporaries seen{f};
    return each_name(f.path, see_temporary, &seen) == platform::ok ? seen.sum : 0;
}

// Waits for the lock on the file `t` found, in its folder, while the holder
// makes progress. The clock is read only once there is a wait: mostly, the
// lock is free. A folder the user may search but not read cannot be
// opened, and holds no lock: the run goes on without one.
bool wait_for_turn(const target& t, platform::folder& lock, failure& why)
{
    lock.path = t.at.dir;
    platform::error e = platform::open_folder(lock);
    if (e != platform::ok)
        return platform::classify(e) == known_error::access_denied || fail(why, step::open_directory, e);
    // Since the last progress, and since the last of a temporary file.
    std::uint64_t quiet_since = 0, traced_since = 0;
    // What the last look saw.
    platform::file_info seen;
    std::uint64_t traces = 0;
    for (;;) {
        bool taken = false;
        e = platform::try_lock(lock, t.at.base, quiet_since == 0 ? 0 : look_every_ms, taken);
        // Without locks, the check before the move tells launchers apart.
        if (taken || platform::classify(e) == known_error::no_lock)
            return true;
        if (e != platform::ok)
            return fail(why, step::lock, e);
        platform::file_info now;
        e = platform::look(lock, t.at.base, now);
        if (e != platform::ok)
            return fail(why, step::lock, e);
        const std::uint64_t traced = temporaries_of(lock);
        const std::uint64_t at = platform::milliseconds() | 1;
        const bool first = quiet_since == 0, holders = traced != traces;
        if (first || holders)
            traced_since = at;
        if (first || holders || !same_state(now, seen))
            quiet_since = at;
        if (at - quiet_since > turn_wait_ms || at - traced_since > changes_wait_ms)
            return refuse(why, step::lock, known_error::lock_held);
        seen = now;
        traces = traced;
    }
}

}  // namespace

bool is_temporary_name(std::string_view name)
{
    const std::size_t start = temporary_start.size(), end = temporary_end.size();
    return name.size() > start + end && std::memcmp(name.data(), temporary_start.data(), start) == 0 &&
           std::memcmp(name.data() + name.size() - end, temporary_end.data(), end) == 0;
}

bool same_file(const platform::file_info& a, const platform::file_info& b)
{
    return a.type != file_type::none && a.device == b.device && a.number == b.number;
}

bool same_state(const platform::file_info& now, const platform::file_info& was)
{
    return now.type == was.type &&
           (now.type == file_type::none || (same_file(now, was) && now.size == was.size &&
                                            now.changed_s == was.changed_s && now.changed_ns == was.changed_ns));
}

void reference::release(outcome& run)
{
    if (dir.h == platform::no_handle)
        return;
    const platform::error e = platform::close_folder(dir);
    if (e != platform::ok && !run.warning)
        warn(run, named, step::close_directory, e);
}

bool take_turn(const char* name, reference& ref, failure& why)
{
    if (!find_target(name, ref.t, ref.unfound))
        return true;
    // Found, what the search left holds only the name messages give it.
    ref.named = std::move(ref.unfound.file);
    ref.unfound.file.clear();
    if (wait_for_turn(ref.t, ref.dir, why))
        return true;
    why.file = ref.named;
    return false;
}

bool take_reference(bool own_name, input& in, reference& ref, failure& why)
{
    if (ref.unfound) {
        why = ref.unfound;
        return false;
    }
    // The input was the file the name led to when the turn was taken.
    const bool was_it = same_file(in.info(), ref.t.old);
    const platform::error e = platform::look(ref.dir, ref.t.at.base, ref.t.old);
    if (e != platform::ok) {
        why.file = ref.named;
        return fail(why, step::open, e);
    }
    if (in.info().device == platform::unknown_device || same_file(in.info(), ref.t.old))
        return true;
    // Not the file the name leads to now. The input is that file all the
    // same, replaced since it was opened, when it was opened under that
    // name or was the file the name led to at the turn; and so it may be
    // when the argument names it in another spelling. Nothing of it is read
    // yet: it is opened again, and must now be the file the name leads to,
    // unless it is another file, which is then read as it is now.
    if (!own_name && ref.t.old.type == file_type::none)
        return true;
    const std::string path = in.name();
    in.let_go();
    if (!in.open(path.c_str(), why))
        return false;
    why.file = ref.named;
    return same_file(in.info(), ref.t.old) || !(own_name || was_it) ||
           refuse(why, step::replace, known_error::changed_meanwhile);
}

}  // namespace zok
