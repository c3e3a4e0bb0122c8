#include "save_check.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dft_file.hpp"
#include "pieces.hpp"

namespace zok {

namespace {

using platform::file_type;

// Whether two files differ at most in what follows the label on line 1,
// as two launchers' rewrites of the same file do.
bool only_stamps_differ(const platform::folder& f, const std::string& a, const std::string& b)
{
    piece_reader x(first_piece), y(second_piece);
    std::size_t line_x = 0, line_y = 0;
    // Line 1 must lie within the first piece, label whole.
    if (!past_line1(f, a, x, line_x) || !past_line1(f, b, y, line_y) || line_x < dft::label_width ||
        line_y < dft::label_width || std::memcmp(x.bytes, y.bytes, dft::label_width) != 0)
        return false;
    matcher m{y};
    while (!m.differs && x.more()) {
        (void)match(&m, x.at, x.left);
        x.left = 0;
    }
    return x.e == platform::ok && y.e == platform::ok && !m.differs && !m.short_by && !y.more();
}

// Where the system gives launchers no lock to take turns under, their
// rewrites can follow one another while this one compares; for longer than
// this, they are no longer launchers started together.
constexpr std::uint64_t rewrites_wait_ms = 5000;

}  // namespace

bool unchanged(const platform::folder& f, const target& t, const input& in, const std::string* tmp, failure& why)
{
    // Times are compared between looks at the name alone: what the system
    // says of an open file is not always said the same way.
    if (same_file(in.info(), t.old) && in.info().size != t.old.size)
        return refuse(why, step::replace, known_error::changed_meanwhile);
    platform::file_info was = t.old;
    // The clock is read only once there is a rewrite to compare.
    std::uint64_t since = 0;
    for (;;) {
        platform::file_info now;
        const platform::error e = platform::look(f, t.at.base, now);
        if (e != platform::ok)
            return fail(why, step::replace, e);
        if (same_state(now, was))
            return true;
        if (tmp == nullptr || now.type != file_type::regular || !only_stamps_differ(f, t.at.base, *tmp))
            break;
        if (since == 0)
            since = platform::milliseconds() | 1;
        else if (platform::milliseconds() - since > rewrites_wait_ms)
            break;
        was = now;
    }
    return refuse(why, step::replace, known_error::changed_meanwhile);
}

}  // namespace zok
