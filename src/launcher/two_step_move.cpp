#include "two_step_move.hpp"

#include <cstddef>
#include <string>

#include "dft_file.hpp"
#include "input.hpp"
#include "pieces.hpp"
#include "text_mode.hpp"

namespace zok {

// Where a move cannot replace a file (DOS), the replacement's files have
// fixed names, 8.3 ones, so that the next run finds what a stopped one left:
// the new text first, then the old file moved aside. The names are ones no
// person or program gives a file by habit, as ZOK_DEP.OLD would be after
// REN ZOK_DEP.EXE ZOK_DEP.OLD; and as a name alone proves little, the next
// run, before it reads anything, acts only where the content shows the
// copies for the launcher's own. "A copy of F" is what the launcher writes
// from the file F: F's label on line 1 and a stamp of any second, then F's
// lines past line 1 as text mode writes them. F is the file the run reads:
// its argument, else the target.
//   state                  the proof                       done          left
//   target                 -                               nothing       the target
//   target, NEW            NEW a beginning of a copy of F  NEW removed   the old file
//   NEW alone              NEW a beginning of a copy of    NEW removed   none, as before
//                          the argument
//   OLD, NEW               NEW a whole copy of OLD, and    NEW to the    the new file
//                          of the argument if there is     target, OLD
//                          one                             removed
//   target, OLD            the target a whole copy of OLD  OLD removed   the new file
// Every proof is made before the first rename or removal. Any other state
// (the three names; OLD alone; a copy that is a folder, a device or a
// volume label, or whose content is no such copy) is no stop of a
// replacement the launcher can prove: it is left as it is, named, and the
// run refused, ZOK.DFT marked as the file to keep, or OLD, the old file,
// where there is no ZOK.DFT. NEW is whole when OLD appears: it was flushed
// and closed before.

namespace {

using platform::file_type;

// What the file `made` is of the launcher's copy of `from`: none when it
// differs from it or goes on past it, part when it stops short of its end,
// as a copy being written when the run stopped does, whole.
enum class copy_of { none, part, whole };

// The copy compared as it goes out: its line 1 first, whose stamp is any
// second (its 15 characters end just before the CR LF), then the rest.
struct copy_check {
    matcher k;
    std::size_t line1;  // as text mode writes it
    bool started;
};

bool match_copy(void* context, const char* bytes, std::size_t size)
{
    auto* c = static_cast<copy_check*>(context);
    piece_reader& r = c->k.r;
    constexpr std::size_t stamp_width = 15;
    // The writer hands its first bytes over once its buffer is full or the
    // copy ends: line 1 whole.
    for (std::size_t i = 0; !c->started && i < c->line1; ++i) {
        if (!r.more()) {
            c->k.short_by = true;
            return false;
        }
        const bool in_stamp = i + 2 + stamp_width >= c->line1 && i + 2 < c->line1;
        const auto digit = [](char d) { return d >= '0' && d <= '9'; };
        if (*r.at != bytes[i] && !(in_stamp && digit(*r.at) && digit(bytes[i]))) {
            c->k.differs = true;
            return false;
        }
        ++r.at;
        --r.left;
    }
    if (!c->started) {
        c->started = true;
        bytes += c->line1;
        size -= c->line1;
    }
    return match(&c->k, bytes, size);
}

static_assert(text_buffer_size >= 2 * dft::line1_capacity, "line 1 goes out in the writer's first bytes");

copy_of made_from(const char* made, const char* from)
{
    input in;
    failure ignored;
    piece_reader m(first_piece);
    if (!in.open(from, ignored) || !in.read_head(ignored) || platform::open_read(made, m.h) != platform::ok)
        return copy_of::none;
    // Any stamp of a four-digit year: only its shape is known.
    const dft::new_line1 line1 = dft::line1_out(in.head(), 19800101.0);
    copy_check c{{m}, line1.size, false};
    for (const char b : line1.view())
        c.line1 += b == '\n' ? 1 : 0;
    text_writer out(match_copy, &c);
    copy_end end = out.write(line1.view()) ? copy_end::done : copy_end::write_failed;
    if (end == copy_end::done)
        end = in.copy_rest(out, ignored);
    if (end == copy_end::done)
        (void)out.finish();
    if (end == copy_end::read_failed || c.k.differs || m.e != platform::ok)
        return copy_of::none;
    if (c.k.short_by)
        return copy_of::part;
    return m.more() || m.e != platform::ok ? copy_of::none : copy_of::whole;
}

}  // namespace

bool move_aside_first(const platform::folder& f, const target& t, temporary& tmp, outcome& run)
{
    failure& why = run.why;
    platform::error e = platform::move_over(f, t.at.base, old_copy);
    if (e != platform::ok)
        return fail(why, step::rename, e);
    e = platform::move_over(f, tmp.name(), t.at.base);
    if (e != platform::ok) {
        // Put back; or, failing that, the old file is left under the old
        // copy's name, which the message names as the file to keep, as the
        // next run does.
        const platform::error back = platform::move_over(f, old_copy, t.at.base);
        if (back != platform::ok) {
            why.file = f.path + old_copy + " (" + to_keep + ")";
            e = back;
        }
        return fail(why, step::rename, e);
    }
    tmp.moved();
    e = platform::remove(f, old_copy);
    if (e != platform::ok)
        warn(run, f.path + old_copy, step::remove_temporary, e);
    return true;
}

bool recover_replacement(const char* name, const char* argument, failure& why)
{
    if (platform::traits().moves_over)
        return true;
    const platform::folder here;
    const char* const names[] = {name, new_copy, old_copy};
    file_type type[3];
    for (int i = 0; i < 3; ++i) {
        platform::file_info info;
        const platform::error e = platform::look(here, names[i], info);
        if (e != platform::ok) {
            why.file = names[i];
            return fail(why, step::open, e);
        }
        type[i] = info.type;
    }
    const bool target = type[0] != file_type::none, fresh = type[1] != file_type::none,
               old = type[2] != file_type::none;
    if (!fresh && !old)
        return true;
    // What the argument names, as the system resolves it: its folder and
    // letter case, and a name DOS cuts to 8.3, all count. What is read is
    // never what the recovery touches, and an argument naming the target is
    // the run without one.
    if (argument != nullptr) {
        std::string given;
        platform::error e = platform::full_name(argument, given);
        for (int i = 0; i < 3 && e == platform::ok; ++i) {
            std::string copy;
            e = platform::full_name(names[i], copy);
            if (e == platform::ok && copy == given) {
                if (i == 0) {
                    argument = nullptr;
                    break;
                }
                why.file = argument;
                return refuse(why, step::open, known_error::launcher_copy);
            }
        }
        if (e != platform::ok) {
            why.file = argument;
            return fail(why, step::open, e);
        }
    }
    const char* const from = argument != nullptr ? argument : name;
    const auto regular = [&type](int i) { return type[i] == file_type::regular; };
    const char* moved = nullptr;
    const char* removed = nullptr;
    if (fresh && !old && (target || argument != nullptr)) {
        if (regular(1) && made_from(new_copy, from) != copy_of::none)
            removed = new_copy;
    } else if (fresh && old && !target) {
        if (regular(1) && regular(2) && made_from(new_copy, old_copy) == copy_of::whole &&
            (argument == nullptr || made_from(new_copy, argument) == copy_of::whole)) {
            moved = new_copy;
            removed = old_copy;
        }
    } else if (old && !fresh && target) {
        if (regular(0) && regular(2) && made_from(name, old_copy) == copy_of::whole)
            removed = old_copy;
    }
    if (removed == nullptr) {
        // What the launcher cannot prove its own stays, and stops the run;
        // the file that holds the text zok.EXE reads is marked.
        const int keep = regular(0) ? 0 : regular(2) ? 2 : -1;
        for (int i = 0; i < 3; ++i) {
            if (type[i] == file_type::none)
                continue;
            why.file.append(why.file.empty() ? "" : ", ").append(names[i]);
            if (i == keep)
                why.file.append(" (").append(to_keep).append(")");
        }
        return refuse(why, step::recover, known_error::not_launcher_copies);
    }
    if (moved != nullptr) {
        const platform::error e = platform::move_over(here, moved, name);
        if (e != platform::ok) {
            why.file = moved;
            return fail(why, step::rename, e);
        }
    }
    const platform::error e = platform::remove(here, removed);
    if (e != platform::ok) {
        why.file = removed;
        return fail(why, step::remove_temporary, e);
    }
    return true;
}

}  // namespace zok
