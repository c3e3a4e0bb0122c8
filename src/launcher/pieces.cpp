/*
 * Reads a file through a caller's buffer and compares it with bytes that arrive in sizes of their
 * own. The reader's position carries over from past_line1 to match, and from one call of match to
 * the next.
 */
#include "pieces.hpp"

#include <cstring>

namespace zok {

piece_reader::~piece_reader()
{
    if (h != platform::no_handle)
        platform::discard(h);
}

bool piece_reader::more()
{
    // An error sticks: more() then returns false as at the end of the file, and only e tells the
    // two apart.
    if (left == 0 && e == platform::ok) {
        e = platform::read(h, bytes, piece_size, left);
        at = bytes;
    }
    return left > 0;
}

bool past_line1(const platform::folder& f, const std::string& name, piece_reader& r, std::size_t& length)
{
    if (platform::open_read(f.path + name, r.h) != platform::ok || !r.more())
        return false;
    const char* lf = static_cast<const char*>(std::memchr(r.at, '\n', r.left));
    if (lf == nullptr)
        return false;
    length = static_cast<std::size_t>(lf - r.at);
    r.left -= length + 1;
    r.at = lf + 1;
    return true;
}

bool match(void* context, const char* bytes, std::size_t size)
{
    auto* m = static_cast<matcher*>(context);
    while (size > 0 && !m->differs) {
        if (!m->r.more()) {
            m->short_by = true;
            break;
        }
        // With 6000 bytes against a full piece of 4096, 4096 are compared first and the other 1904
        // after a refill.
        const std::size_t n = size < m->r.left ? size : m->r.left;
        m->differs = std::memcmp(bytes, m->r.at, n) != 0;
        m->r.at += n;
        m->r.left -= n;
        bytes += n;
        size -= n;
    }
    return !m->differs;
}

}  // namespace zok
