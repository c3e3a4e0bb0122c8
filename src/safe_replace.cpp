#include "safe_replace.hpp"

#include <cstdint>
#include <string>

#include "letter_case.hpp"
#include "text_mode.hpp"

namespace zok {

namespace {

using platform::file_type;

// As many links as the systems the launcher runs on follow in one path.
constexpr int link_hops = 40;

// The file that writing to a name changes, as it was found: type none when
// there is none yet.
struct target {
    place at;
    platform::file_info old;
};

bool look(const place& at, platform::file_info& info, failure& why)
{
    const platform::error e = platform::look({at.dir}, at.base, info);
    return e == platform::ok || fail(why, step::open, e);
}

// Finds the file that writing to `name` in the current directory would
// change: its spelling on disk, then whatever its symbolic links name.
bool find_target(const char* name, target& t, failure& why)
{
    t.at = {{}, name};
    if (!look(t.at, t.old, why))
        return false;
    if (t.old.type == file_type::none) {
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

bool create_temporary(const platform::folder& f, const platform::file_info* like, std::string& tmp,
                      platform::handle& h, failure& why)
{
    // A short name of its own, so that it fits wherever the target's does;
    // the process id keeps launchers started together apart, the counter
    // steps over what a killed run left behind.
    const std::string pid = std::to_string(platform::process_id());
    platform::error e = platform::ok;
    for (unsigned n = 0; n < 1000; ++n) {
        tmp = ".zok" + pid + '-' + std::to_string(n) + ".tmp";
        e = platform::create_new(f, tmp, like, h);
        if (!platform::already_exists(e))
            break;
    }
    if (e == platform::ok)
        return true;
    why.file = f.path + tmp;
    return fail(why, step::create_temporary, e);
}

struct file_writer {
    platform::handle h;
    platform::error e = platform::ok;
};

bool put_file(void* writer, const char* bytes, std::size_t size)
{
    auto* w = static_cast<file_writer*>(writer);
    w->e = platform::write_all(w->h, bytes, size);
    return w->e == platform::ok;
}

// Writes the text and the rest of the input, closes the input, and checks
// that the file holds all that was written.
bool fill(platform::handle h, std::initializer_list<std::string_view> text, input& rest, bool more, failure& why)
{
    file_writer w{h};
    text_writer out(put_file, &w);
    copy_end end = copy_end::done;
    for (const std::string_view piece : text) {
        if (end == copy_end::done && !out.write(piece))
            end = copy_end::write_failed;
    }
    input_reader reader{rest, why};
    if (end == copy_end::done && more)
        end = copy_text(read_some, &reader, out);
    if (end == copy_end::done && !out.finish())
        end = copy_end::write_failed;
    if (end == copy_end::write_failed)
        return fail(why, step::write, w.e);
    if (end == copy_end::read_failed || !close_input(rest, why))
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
bool keep_attributes(platform::handle h, const platform::file_info& old, failure& why)
{
    platform::attribute failed = platform::attribute::mode;
    const platform::error e = platform::keep_attributes(h, old, failed);
    if (e == platform::ok)
        return true;
    const step at = failed == platform::attribute::owner   ? step::change_owner
                    : failed == platform::attribute::group ? step::change_group
                                                           : step::change_mode;
    return fail(why, at, e);
}

// Flushes the file to disk and closes it, closing it in any case.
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

bool replace_in(const platform::folder& f, const target& t, std::initializer_list<std::string_view> text, input& rest,
                bool more, failure& why, failure& warning)
{
    const bool exists = t.old.type == file_type::regular;
    // A rename would replace a file the system forbids this user to write:
    // asked as opening it for writing would be.
    if (exists) {
        const platform::error e = platform::may_write(f, t.at.base, t.old);
        if (e != platform::ok)
            return fail(why, step::write, e);
    }
    std::string tmp;
    platform::handle h = platform::no_handle;
    if (!create_temporary(f, exists ? &t.old : nullptr, tmp, h, why))
        return false;

    bool done = fill(h, text, rest, more, why) && (!exists || keep_attributes(h, t.old, why));
    if (done)
        done = flush_and_close(h, why);
    else
        platform::discard(h);
    if (done) {
        const platform::error e = platform::move_over(f, tmp, t.at.base);
        done = e == platform::ok || fail(why, step::rename, e);
    }
    if (!done) {
        remove_temporary(f, tmp, warning);
        return false;
    }

    // The new file is in place and complete; only its name may not be on
    // disk yet. A crash would leave the old file or the new one, so this is
    // said and the launch goes on.
    const platform::error e = platform::flush_folder(f);
    if (e != platform::ok) {
        warning.file = why.file;
        fail(warning, step::flush_directory, e);
    }
    return true;
}

}  // namespace

bool replace_file(const char* name, std::initializer_list<std::string_view> text, input& rest, bool more,
                  failure& why, failure& warning)
{
    why.file = name;
    target t;
    if (!find_target(name, t, why))
        return false;
    if (t.old.type != file_type::none && t.old.type != file_type::regular)
        return refuse(why, step::replace, known_error::not_regular);
    platform::folder f{t.at.dir};
    platform::error e = platform::open_folder(f);
    if (e != platform::ok)
        return fail(why, step::open_directory, e);
    const bool replaced = replace_in(f, t, text, rest, more, why, warning);
    e = platform::close_folder(f);
    if (replaced && e != platform::ok && !warning) {
        warning.file = why.file;
        fail(warning, step::close_directory, e);
    }
    return replaced;
}

}  // namespace zok
