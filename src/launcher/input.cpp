#include "input.hpp"

#include <cstdint>

#include "buffers.hpp"
#include "letter_case.hpp"
#include "paths.hpp"

namespace zok {

// What copy_text reads through.
struct input::reader {
    input& in;
    failure& why;
};

input::~input()
{
    if (h_ != platform::no_handle)
        platform::discard(h_);
}

bool input::open(const char* path, failure& why)
{
    name_ = path;
    why.file = path;
    platform::error e = platform::open_read(path, h_);
    if (platform::classify(e) == known_error::not_found && platform::traits().letter_case_matters) {
        const place at = split(path);
        spelling_search search(at.base);
        // A listing that fails proves nothing: the reason stays the
        // absence of the name as given.
        if (look_up(at.dir, search) == platform::ok && search.outcome() != spelling_search::result::none) {
            if (search.outcome() == spelling_search::result::several)
                return refuse(why, step::open, known_error::several_spellings);
            name_ = at.dir + search.found();
            why.file = name_;
            e = platform::open_read(name_, h_);
        }
    }
    if (e != platform::ok)
        return fail(why, step::open, e);

    // Asked of the open handle, not of the name, so the type checked is that of the very file that
    // will be read.
    e = platform::info_of(h_, info_);
    if (e != platform::ok)
        return fail(why, step::open, e);
    if (info_.type == platform::file_type::directory)
        return refuse(why, step::open, known_error::is_directory);
    if (info_.type != platform::file_type::regular)
        return refuse(why, step::open, known_error::not_regular);
    return true;
}

void input::let_go()
{
    // With h_ reset, open can be called again on the same object, as take_reference does.
    platform::discard(h_);
    h_ = platform::no_handle;
}

bool input::read(char* into, std::size_t room, std::size_t& got, failure& why)
{
    const platform::error e = platform::read(h_, into, room, got);
    if (e == platform::ok)
        return true;
    // A caller may have put another name in why.file since open, so it is set again.
    why.file = name_;
    return fail(why, step::read, e);
}

bool input::read_some(void* from, char* into, std::size_t room, std::size_t& got)
{
    auto* r = static_cast<reader*>(from);
    return r->in.read(into, room, got, r->why);
}

bool input::read_head(failure& why)
{
    std::uint64_t at = 0;  // where the bytes in hand begin on disk
    std::size_t held = 0;
    for (;;) {
        std::size_t got = 0;
        if (!read(head_bytes, sizeof head_bytes, got, why))
            return false;
        // At the end of the file the last bytes read are still in hand.
        if (got == 0)
            break;
        at += held;
        held = got;
        if (!head_.take(head_bytes, got))
            break;
    }
    // Line 2 began within the bytes in hand: what followed it is here, and
    // the file goes on where the last read left it.
    in_hand_ = head_.has_more() && head_.line2_at() >= at;
    if (in_hand_) {
        const auto from_line2 = static_cast<std::size_t>(head_.line2_at() - at);
        held_ = head_bytes + from_line2;
        held_size_ = held - from_line2;
    }
    return true;
}

copy_end input::copy_rest(text_writer& out, failure& why)
{
    if (!head_.has_more())
        return copy_end::done;
    if (in_hand_ && text_as_written(held_, held_size_)) {
        if (!out.write_as_is(held_, held_size_))
            return copy_end::write_failed;
    } else if (in_hand_) {
        // Decoding works within held_ itself and leaves n bytes there; once it reports the end,
        // nothing more is read from disk.
        bool ended = false;
        const std::size_t n = text_decode(held_, held_size_, &ended);
        if (!out.write({held_, n}))
            return copy_end::write_failed;
        if (ended)
            return copy_end::done;
    } else {
        const platform::error e = platform::seek(h_, head_.line2_at());
        if (e != platform::ok) {
            why.file = name_;
            fail(why, step::read, e);
            return copy_end::read_failed;
        }
    }
    reader r{*this, why};
    return copy_text(read_some, &r, out);
}

bool input::close(failure& why)
{
    // Cleared before the close, so that the destructor does not discard a handle whose close has
    // failed.
    const platform::handle h = h_;
    h_ = platform::no_handle;
    const platform::error e = platform::close(h);
    if (e == platform::ok)
        return true;
    why.file = name_;
    return fail(why, step::read, e);
}

}  // namespace zok
