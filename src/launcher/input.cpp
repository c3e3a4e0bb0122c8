#include "input.hpp"

#include "letter_case.hpp"
#include "paths.hpp"

namespace zok {

input::~input()
{
    if (h != platform::no_handle)
        platform::discard(h);
}

bool open_input(const char* path, input& in, failure& why)
{
    in.name = path;
    why.file = path;
    platform::error e = platform::open_read(path, in.h);
    if (platform::classify(e) == known_error::not_found && platform::traits().letter_case_matters) {
        const place at = split(path);
        spelling_search search(at.base);
        // A listing that fails proves nothing: the reason stays the
        // absence of the name as given.
        if (look_up(at.dir, search) == platform::ok && search.outcome() != spelling_search::result::none) {
            if (search.outcome() == spelling_search::result::several)
                return refuse(why, step::open, known_error::several_spellings);
            in.name = at.dir + search.found();
            why.file = in.name;
            e = platform::open_read(in.name, in.h);
        }
    }
    if (e != platform::ok)
        return fail(why, step::open, e);

    e = platform::info_of(in.h, in.info);
    if (e != platform::ok)
        return fail(why, step::open, e);
    if (in.info.type == platform::file_type::directory)
        return refuse(why, step::open, known_error::is_directory);
    if (in.info.type != platform::file_type::regular)
        return refuse(why, step::open, known_error::not_regular);
    return true;
}

namespace {

bool read_input(input& in, char* into, std::size_t room, std::size_t& got, failure& why)
{
    const platform::error e = platform::read(in.h, into, room, got);
    if (e == platform::ok)
        return true;
    why.file = in.name;
    return fail(why, step::read, e);
}

}  // namespace

bool read_some(void* reader, char* into, std::size_t room, std::size_t& got)
{
    auto* r = static_cast<input_reader*>(reader);
    return read_input(r->in, into, room, got, r->why);
}

bool close_input(input& in, failure& why)
{
    const platform::handle h = in.h;
    in.h = platform::no_handle;
    const platform::error e = platform::close(h);
    if (e == platform::ok)
        return true;
    why.file = in.name;
    return fail(why, step::read, e);
}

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

}  // namespace zok
