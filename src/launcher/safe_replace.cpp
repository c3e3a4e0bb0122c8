#include "safe_replace.hpp"

#include "in_place.hpp"
#include "save_check.hpp"
#include "temporary.hpp"
#include "two_step_move.hpp"

namespace zok {

namespace {

using platform::file_type;

// A folder that takes no new file: it refuses them, or has no entry left
// for one.
bool denied(const failure& why)
{
    return why.cause == known_error::access_denied || why.cause == known_error::directory_full;
}

// Moves the complete temporary file over the target, or, where the target
// cannot be renamed over, writes it in place.
bool move_into_place(const platform::folder& f, const target& t, temporary& tmp, const input& in, outcome& run)
{
    const bool exists = t.old.type == file_type::regular;
    if (!platform::traits().moves_over && exists)
        return move_aside_first(f, t, tmp, run);
    const platform::error e = platform::move_over(f, tmp.name(), t.at.base);
    if (e == platform::ok) {
        tmp.moved();
        return true;
    }
    fail(run.why, step::rename, e);
    // A file mounted in its own place cannot be renamed over.
    const bool in_place = exists && run.why.cause == known_error::in_use &&
                          rewrite_from_temporary(f, t, tmp, in, step::rename, run.why);
    tmp.remove(run);
    return in_place;
}

bool replace_in(const platform::folder& f, const target& t, std::string_view text, input& in, outcome& run)
{
    failure& why = run.why;
    const bool exists = t.old.type == file_type::regular;
    // A rename would replace a file the system forbids this user to write:
    // asked as opening it for writing would be.
    if (exists) {
        const platform::error e = platform::may_write(f, t.at.base, t.old);
        if (e != platform::ok)
            return fail(why, step::write, e);
    }
    temporary tmp(f);
    if (!tmp.create(exists ? &t.old : nullptr, why)) {
        // A file the user may write in a directory where he may not create,
        // or where no name is left: the old program wrote it in place, and
        // so may this one, safely.
        return exists && denied(why) && rewrite_in_place(f, t, text, in, step::create_temporary, why);
    }
    if (!tmp.complete(text, in, t, why) || !unchanged(f, t, in, &tmp.name(), why) ||
        !move_into_place(f, t, tmp, in, run)) {
        if (!tmp.gone())
            tmp.remove(run);
        return false;
    }

    // The new file is in place and complete; only its name may not be on
    // disk yet. A crash would leave the old file or the new one, so this is
    // said and the launch goes on. A folder that could not be opened cannot
    // be flushed, which the manual says.
    const platform::error e = platform::flush_folder(f);
    if (e != platform::ok)
        warn(run, why.file, step::flush_directory, e);
    return true;
}

}  // namespace

bool replace_file(const reference& ref, std::string_view text, input& in, outcome& run)
{
    run.why.file = ref.named;
    if (ref.t.old.type != file_type::none && ref.t.old.type != file_type::regular)
        return refuse(run.why, step::replace, known_error::not_regular);
    return replace_in(ref.dir, ref.t, text, in, run);
}

}  // namespace zok
