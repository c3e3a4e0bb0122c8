#include "safe_replace.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "replace_steps.hpp"

namespace zok {

namespace {

using platform::file_type;

// Names tried for a temporary file before the launcher gives up: as many as
// the counter's three digits write, far more than killed runs of one
// process id leave behind.
constexpr unsigned temporary_names = 1000;

bool create_temporary(const platform::folder& f, const platform::file_info* like, std::string& tmp,
                      platform::handle& h, failure& why)
{
    if (!platform::traits().moves_over) {
        tmp = new_copy;
        const platform::error e = platform::create_new(f, tmp, like, h);
        return e == platform::ok || fail(why, step::create_temporary, e);
    }
    // A short name of its own, so that it fits wherever the target's does;
    // the process id keeps launchers started together apart, the counter
    // steps over what a killed run left behind.
    // Room for any process id, a dash, the counter and ".tmp".
    char name[4 + 20 + 1 + 3 + 4];
    std::memcpy(name, temporary_start.data(), temporary_start.size());
    char* const counter = std::to_chars(name + 4, name + 24, platform::process_id()).ptr + 1;
    counter[-1] = '-';
    platform::error e = platform::ok;
    for (unsigned n = 0; n < temporary_names; ++n) {
        char* const suffix = std::to_chars(counter, counter + 3, n).ptr;
        std::memcpy(suffix, temporary_end.data(), temporary_end.size());
        tmp.assign(name, static_cast<std::size_t>(suffix + temporary_end.size() - name));
        e = platform::create_new(f, tmp, like, h);
        if (platform::classify(e) != known_error::name_taken)
            break;
    }
    // Named by the file the user knows: the temporary one never existed.
    return e == platform::ok || fail(why, step::create_temporary, e);
}

// The temporary file is flushed every this many bytes as it is written. A
// medium slower than the system's memory would otherwise take all of it at
// once and write it out during the last flush, for as long as that takes,
// with nothing to show meanwhile to a launcher waiting its turn: flushed
// as it goes, the file grows at the medium's pace. 0 where no launcher
// waits for another's turn (DOS, which gives no lock).
#ifndef ZOK_FLUSH_EVERY_KIB
#define ZOK_FLUSH_EVERY_KIB 1024
#endif
constexpr std::size_t flush_every = std::size_t{ZOK_FLUSH_EVERY_KIB} * 1024;

struct file_writer {
    platform::handle h;
    platform::error e = platform::ok;
    std::size_t unflushed = 0;
    // The error is a flush's.
    bool flushing = false;
};

bool put_file(void* writer, const char* bytes, std::size_t size)
{
    auto* w = static_cast<file_writer*>(writer);
    w->e = platform::write_all(w->h, bytes, size);
    if (flush_every != 0 && w->e == platform::ok && (w->unflushed += size) >= flush_every) {
        w->unflushed = 0;
        w->e = platform::flush(w->h);
        w->flushing = w->e != platform::ok;
    }
    return w->e == platform::ok;
}

// Writes the text and the rest of the input, closes the input, and checks
// that the file holds all that was written.
bool fill(platform::handle h, std::string_view text, old_rest& rest, failure& why)
{
    file_writer w{h};
    text_writer out(put_file, &w);
    copy_end end = out.write(text) ? copy_end::done : copy_end::write_failed;
    if (end == copy_end::done && rest.any)
        end = copy_rest(rest, out, why);
    if (end == copy_end::done && !out.finish())
        end = copy_end::write_failed;
    if (end == copy_end::write_failed)
        return fail(why, flush_every != 0 && w.flushing ? step::flush : step::write, w.e);
    if (end == copy_end::read_failed || !close_input(rest.in, why))
        return false;
    // A write the system claimed but did not make shows in the size.
    std::uint64_t size = 0;
    const platform::error e = platform::size_of(h, size);
    if (e != platform::ok)
        return fail(why, step::write, e);
    return size == out.sent() || refuse(why, step::write, known_error::io_error);
}

// The owner and the mode come after the data: a write takes set-user-ID
// off a file that is not root's.
bool keep_attributes(platform::handle h, const platform::folder& f, const target& t, failure& why)
{
    platform::attribute failed = platform::attribute::mode;
    const platform::error e = platform::keep_attributes(h, f, t.at.base, t.old, failed);
    if (e == platform::ok)
        return true;
    switch (failed) {
    case platform::attribute::owner: return fail(why, step::change_owner, e);
    case platform::attribute::group: return fail(why, step::change_group, e);
    case platform::attribute::extended: return fail(why, step::copy_extended_attributes, e);
    case platform::attribute::mode: break;
    }
    return fail(why, step::change_mode, e);
}

// Makes the temporary file's content and attributes complete and durable.
bool make_temporary(temporary& tmp, const platform::folder& f, const target& t, std::string_view text,
                    old_rest& rest, failure& why)
{
    const platform::handle h = tmp.handle();
    if (!fill(h, text, rest, why) || (t.old.type == file_type::regular && !keep_attributes(h, f, t, why)))
        return false;
    const bool flushed = flush_and_close(h, why);
    tmp.closed();
    return flushed;
}

// A folder that takes no new file: it refuses them, or has no entry left
// for one.
bool denied(const failure& why)
{
    return why.cause == known_error::access_denied || why.cause == known_error::directory_full;
}

// Moves the complete temporary file over the target, or, where the target
// cannot be renamed over, writes it in place.
bool move_into_place(const platform::folder& f, const target& t, temporary& tmp, const input& read, failure& why,
                     failure& warning)
{
    const bool exists = t.old.type == file_type::regular;
    if (!platform::traits().moves_over && exists)
        return move_aside_first(f, t, tmp, why, warning);
    const platform::error e = platform::move_over(f, tmp.name(), t.at.base);
    if (e == platform::ok) {
        tmp.moved();
        return true;
    }
    fail(why, step::rename, e);
    // A file mounted in its own place cannot be renamed over.
    const bool in_place = exists && why.cause == known_error::in_use &&
                          rewrite_from_temporary(f, t, tmp.name(), read, failure(why), why);
    tmp.remove(warning);
    return in_place;
}

bool replace_in(const platform::folder& f, const target& t, std::string_view text, old_rest& rest, failure& why,
                failure& warning)
{
    const bool exists = t.old.type == file_type::regular;
    // A rename would replace a file the system forbids this user to write:
    // asked as opening it for writing would be.
    if (exists) {
        const platform::error e = platform::may_write(f, t.at.base, t.old);
        if (e != platform::ok)
            return fail(why, step::write, e);
    }
    std::string name;
    platform::handle h = platform::no_handle;
    if (!create_temporary(f, exists ? &t.old : nullptr, name, h, why)) {
        // A file the user may write in a directory where he may not create,
        // or where no name is left: the old program wrote it in place, and
        // so may this one, safely.
        return exists && denied(why) && rewrite_in_place(f, t, text, rest, failure(why), why);
    }
    temporary tmp(f, name, h);
    if (!make_temporary(tmp, f, t, text, rest, why) || !unchanged(f, t, rest.in, &name, why) ||
        !move_into_place(f, t, tmp, rest.in, why, warning)) {
        if (!tmp.gone())
            tmp.remove(warning);
        return false;
    }

    // The new file is in place and complete; only its name may not be on
    // disk yet. A crash would leave the old file or the new one, so this is
    // said and the launch goes on. A folder that could not be opened cannot
    // be flushed, which the manual says.
    const platform::error e = platform::flush_folder(f);
    if (e != platform::ok) {
        warning.file = why.file;
        fail(warning, step::flush_directory, e);
    }
    return true;
}

}  // namespace

copy_end copy_rest(old_rest& rest, text_writer& out, failure& why)
{
    input_reader reader{rest.in, why};
    if (rest.held && text_as_written(rest.bytes, rest.size)) {
        if (!out.write_as_is(rest.bytes, rest.size))
            return copy_end::write_failed;
    } else if (rest.held) {
        bool ended = false;
        const std::size_t n = text_decode(rest.bytes, rest.size, &ended);
        if (!out.write({rest.bytes, n}))
            return copy_end::write_failed;
        if (ended)
            return copy_end::done;
    } else {
        const platform::error e = platform::seek(rest.in.h, rest.at);
        if (e != platform::ok) {
            why.file = rest.in.name;
            fail(why, step::read, e);
            return copy_end::read_failed;
        }
    }
    return copy_text(read_some, &reader, out);
}

bool flush_and_close(platform::handle h, failure& why)
{
    platform::error e = platform::flush(h);
    if (e != platform::ok) {
        platform::discard(h);
        return fail(why, step::flush, e);
    }
    e = platform::close(h);
    return e == platform::ok || fail(why, step::close, e);
}

void remove_temporary(const platform::folder& f, const std::string& tmp, failure& warning)
{
    const platform::error e = platform::remove(f, tmp);
    if (e != platform::ok) {
        warning.file = f.path + tmp;
        fail(warning, step::remove_temporary, e);
    }
}

bool replace_file(const reference& ref, std::string_view text, old_rest& rest, failure& why, failure& warning)
{
    why.file = ref.named;
    if (ref.t.old.type != file_type::none && ref.t.old.type != file_type::regular)
        return refuse(why, step::replace, known_error::not_regular);
    return replace_in(ref.dir, ref.t, text, rest, why, warning);
}

}  // namespace zok
