#include "temporary.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text_mode.hpp"

namespace zok {

namespace {

// Names tried for a temporary file before the launcher gives up: as many as
// the counter's three digits write, far more than killed runs of one
// process id leave behind.
constexpr unsigned temporary_names = 1000;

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
bool fill(platform::handle h, std::string_view text, input& in, failure& why)
{
    file_writer w{h};
    text_writer out(put_file, &w);
    copy_end end = out.write(text) ? copy_end::done : copy_end::write_failed;
    if (end == copy_end::done)
        end = in.copy_rest(out, why);
    if (end == copy_end::done && !out.finish())
        end = copy_end::write_failed;
    if (end == copy_end::write_failed)
        return fail(why, flush_every != 0 && w.flushing ? step::flush : step::write, w.e);
    if (end == copy_end::read_failed || !in.close(why))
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

}  // namespace

temporary::~temporary()
{
    if (h_ != platform::no_handle)
        platform::discard(h_);
    if (state_ == state::open || state_ == state::closed) {
        (void)platform::remove(f_, name_);
        platform::end_guard();
    }
}

bool temporary::create(const platform::file_info* like, failure& why)
{
    platform::error e = platform::ok;
    if (!platform::traits().moves_over) {
        name_ = new_copy;
        e = platform::create_new(f_, name_, like, h_);
    } else {
        // A short name of its own, so that it fits wherever the target's
        // does; the process id keeps launchers started together apart, the
        // counter steps over what a killed run left behind.
        // Room for any process id, a dash, the counter and ".tmp".
        char name[4 + 20 + 1 + 3 + 4];
        std::memcpy(name, temporary_start.data(), temporary_start.size());
        char* const counter = std::to_chars(name + 4, name + 24, platform::process_id()).ptr + 1;
        counter[-1] = '-';
        for (unsigned n = 0; n < temporary_names; ++n) {
            char* const suffix = std::to_chars(counter, counter + 3, n).ptr;
            std::memcpy(suffix, temporary_end.data(), temporary_end.size());
            name_.assign(name, static_cast<std::size_t>(suffix + temporary_end.size() - name));
            e = platform::create_new(f_, name_, like, h_);
            if (platform::classify(e) != known_error::name_taken)
                break;
        }
    }
    // Named by the file the user knows: the temporary one never existed.
    if (e != platform::ok)
        return fail(why, step::create_temporary, e);
    state_ = state::open;
    return true;
}

bool temporary::complete(std::string_view text, input& in, const target& t, failure& why)
{
    if (!fill(h_, text, in, why) ||
        (t.old.type == platform::file_type::regular && !keep_attributes(h_, f_, t, why)))
        return false;
    const bool flushed = flush_and_close(h_, why);
    h_ = platform::no_handle;
    state_ = state::closed;
    return flushed;
}

void temporary::moved()
{
    state_ = state::gone;
    platform::end_guard();
}

void temporary::remove(outcome& run)
{
    if (h_ != platform::no_handle)
        platform::discard(h_);
    h_ = platform::no_handle;
    state_ = state::gone;
    const platform::error e = platform::remove(f_, name_);
    if (e != platform::ok)
        warn(run, f_.path + name_, step::remove_temporary, e);
    platform::end_guard();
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

}  // namespace zok
