#include "replace_steps.hpp"

#include <cstddef>
#include <cstring>

#include "letter_case.hpp"

namespace zok {

// Where a move cannot replace a file (DOS), the replacement's files have
// fixed names, 8.3 ones, so that the next run finds what a stopped one left:
// the new text first, then the old file moved aside. The names are ones no
// person or program gives a file by habit, as ZOK_DEP.OLD would be after
// REN ZOK_DEP.EXE ZOK_DEP.OLD; and as a name alone proves little, the next
// run, before it reads anything, acts only where the content shows the
// copies for the launcher's own ("the rest": what follows line 1, as the
// launcher writes it from the file):
//   target                      nothing to do           the target
//   target, NEW, NEW holding    NEW removed             the old file
//     no whole line 1, or a
//     beginning of the rest
//   OLD, NEW                    NEW to the target,      the new file
//                               then as the next row
//   target, OLD, OLD's rest     OLD removed             the new file
//     written as the target's
//   OLD alone                   OLD to the target       the old file
//   NEW alone, holding no       NEW removed             none, as before
//     whole line 1
// Any other state (target, OLD and NEW; a copy whose content does not
// match; NEW alone with a line in it) is no stop of a replacement: it is
// left as it is, named, and the run refused. NEW is whole when OLD
// appears: it was flushed and closed before. OLD is alone only when
// putting it back after a failed move failed too.

namespace {

using platform::file_type;

// Whether a file that past_line1 found with no line 1 holds no line end at
// all: nothing past its first piece, which has none.
bool no_line_end(piece_reader& r)
{
    const bool opened = r.h != platform::no_handle && r.e == platform::ok;
    r.left = 0;
    return opened && !r.more() && r.e == platform::ok;
}

// What the file `made` is of the launcher's copy of `from`, past line 1: the
// launcher writes that rest in text mode, so `from` is decoded and encoded
// again as it is compared with the bytes `made` holds. A file with no whole
// line 1 is a part of any copy (without `from`, only that is known), and a
// `from` of one line without its end has nothing past it.
enum class copy_of { none, part, whole };
copy_of made_from(const platform::folder& f, const char* made, const char* from)
{
    piece_reader m(first_piece), o(second_piece);
    std::size_t length = 0;
    if (!past_line1(f, made, m, length))
        return no_line_end(m) ? copy_of::part : copy_of::none;
    if (from == nullptr || (!past_line1(f, from, o, length) && !no_line_end(o)))
        return copy_of::none;
    matcher k{m};
    text_writer out(match, &k);
    for (bool ended = false; !ended && !k.differs && o.more(); o.left = 0) {
        char* const at = o.bytes + (o.at - o.bytes);
        (void)out.write({at, text_decode(at, o.left, &ended)});
    }
    (void)out.finish();
    if (k.differs || o.e != platform::ok || m.e != platform::ok || m.more())
        return copy_of::none;
    return k.short_by ? copy_of::part : copy_of::whole;
}

// Whether `path` names the file `name` of the current directory: in any
// letter case, and as the system finds the file it names (DOS cuts a name
// to 8.3).
bool names_here(const char* path, const char* name)
{
    const place p = split(path);
    for (const char c : p.dir) {
        if (c != '.' && std::strchr(platform::separators, c) == nullptr)
            return false;
    }
    platform::file_info found;
    (void)platform::look(platform::folder{p.dir}, p.base, found);
    spelling_search s(name);
    s.see(p.base);
    s.see(found.spelled);
    return s.outcome() != spelling_search::result::none;
}

}  // namespace

bool move_aside_first(const platform::folder& f, const target& t, temporary& tmp, failure& why, failure& warning)
{
    platform::error e = platform::move_over(f, t.at.base, old_copy);
    if (e != platform::ok)
        return fail(why, step::rename, e);
    e = platform::move_over(f, tmp.name(), t.at.base);
    if (e != platform::ok) {
        // Put back; or, failing that, left for the next run to put back
        // once the new copy is removed.
        (void)platform::move_over(f, old_copy, t.at.base);
        return fail(why, step::rename, e);
    }
    tmp.moved();
    e = platform::remove(f, old_copy);
    if (e != platform::ok) {
        warning.file = f.path + old_copy;
        fail(warning, step::remove_temporary, e);
    }
    return true;
}

bool recover_replacement(const char* name, const char* argument, failure& why)
{
    if (platform::moves_over())
        return true;
    const platform::folder here;
    const char* const names[] = {name, new_copy, old_copy};
    // What is read is never what recovery may touch.
    for (int i = 1; i < 3 && argument != nullptr; ++i) {
        if (names_here(argument, names[i])) {
            why.file = argument;
            return refuse(why, step::open, known_error::launcher_copy);
        }
    }
    bool there[3] = {};
    for (int i = 0; i < 3; ++i) {
        platform::file_info info;
        const platform::error e = platform::look(here, names[i], info);
        if (e != platform::ok) {
            why.file = names[i];
            return fail(why, step::open, e);
        }
        there[i] = info.type != file_type::none;
    }
    bool& target = there[0];
    bool& fresh = there[1];
    bool& old = there[2];
    if (!target && old) {
        const char* const back = fresh ? new_copy : old_copy;
        const platform::error e = platform::move_over(here, back, name);
        if (e != platform::ok) {
            why.file = back;
            return fail(why, step::rename, e);
        }
        target = true;
        (fresh ? fresh : old) = false;
    }
    const char* removed = nullptr;
    if (fresh && !old && made_from(here, new_copy, target ? name : nullptr) != copy_of::none)
        removed = new_copy;
    else if (target && old && !fresh && made_from(here, name, old_copy) == copy_of::whole)
        removed = old_copy;
    if (removed != nullptr) {
        const platform::error e = platform::remove(here, removed);
        if (e != platform::ok) {
            why.file = removed;
            return fail(why, step::remove_temporary, e);
        }
        (removed == new_copy ? fresh : old) = false;
    }
    if (!fresh && !old)
        return true;
    // What the launcher cannot prove its own stays, and stops the run.
    for (int i = 0; i < 3; ++i) {
        if (there[i])
            why.file.append(why.file.empty() ? "" : ", ").append(names[i]);
    }
    return refuse(why, step::recover, known_error::not_launcher_copies);
}

}  // namespace zok
