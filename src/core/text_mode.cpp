#include "text_mode.hpp"

#include <cstring>

namespace zok {

// Both loops go by memchr rather than byte by byte: files copied through
// the launcher can be large, and it runs at every start.

std::size_t text_decode(char* data, std::size_t size, bool* ended)
{
    if (size == 0)
        return 0;
    if (const void* z = std::memchr(data, ctrl_z, size)) {
        size = static_cast<std::size_t>(static_cast<const char*>(z) - data);
        if (ended != nullptr)
            *ended = true;
    }

    char* cr = static_cast<char*>(std::memchr(data, '\r', size));
    if (cr == nullptr)
        return size;
    char* out = cr;
    const char* in = cr + 1;
    const char* end = data + size;
    while (in < end) {
        const char* next = static_cast<const char*>(std::memchr(in, '\r', static_cast<std::size_t>(end - in)));
        const char* stop = next != nullptr ? next : end;
        const auto n = static_cast<std::size_t>(stop - in);
        std::memmove(out, in, n);
        out += n;
        in = stop + 1;
    }
    return static_cast<std::size_t>(out - data);
}

char* text_encode(std::string_view& text, char* out, char* end)
{
    const char* p = text.data();
    const char* const stop = p + text.size();
    while (p < stop) {
        const auto room = static_cast<std::size_t>(end - out);
        const auto left = static_cast<std::size_t>(stop - p);
        const std::size_t span = left < room ? left : room;
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', span));
        if (lf == nullptr) {
            std::memcpy(out, p, span);
            out += span;
            p += span;
            if (span == room)
                break;
            continue;
        }
        const auto n = static_cast<std::size_t>(lf - p);
        if (room - n < 2) {
            // The line end does not fit: write up to it and stop there.
            std::memcpy(out, p, n);
            out += n;
            p += n;
            break;
        }
        std::memcpy(out, p, n);
        out += n;
        *out++ = '\r';
        *out++ = '\n';
        p = lf + 1;
    }
    text.remove_prefix(static_cast<std::size_t>(p - text.data()));
    return out;
}

bool text_writer::drain()
{
    if (used_ == 0)
        return true;
    if (!put_(context_, text_out, used_))
        return false;
    sent_ += used_;
    used_ = 0;
    return true;
}

bool text_writer::write(std::string_view text)
{
    while (!text.empty()) {
        char* const end = text_encode(text, text_out + used_, text_out + sizeof text_out);
        used_ = static_cast<std::size_t>(end - text_out);
        if (!text.empty() && !drain())
            return false;
    }
    return true;
}

bool text_writer::finish() { return drain(); }

bool text_writer::write_as_is(const char* bytes, std::size_t size)
{
    while (size > 0) {
        const std::size_t room = sizeof text_out - used_;
        const std::size_t n = size < room ? size : room;
        std::memcpy(text_out + used_, bytes, n);
        used_ += n;
        bytes += n;
        size -= n;
        if (size > 0 && !drain())
            return false;
    }
    return true;
}

bool text_as_written(const char* data, std::size_t size)
{
    if (std::memchr(data, ctrl_z, size) != nullptr)
        return false;
    const char* p = data;
    const char* const end = data + size;
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* const stop = lf != nullptr ? lf : end;
        const std::size_t cr_at = lf != nullptr ? 1 : 0;  // the return of the line end, not searched
        if (lf != nullptr && (lf == p || lf[-1] != '\r'))
            return false;
        if (std::memchr(p, '\r', static_cast<std::size_t>(stop - p) - cr_at) != nullptr)
            return false;
        p = lf != nullptr ? lf + 1 : end;
    }
    return true;
}

copy_end copy_text(byte_reader read, void* from, text_writer& out)
{
    bool ended = false;
    while (!ended) {
        std::size_t got = 0;
        if (!read(from, text_in, sizeof text_in, got))
            return copy_end::read_failed;
        if (got == 0)
            break;
        if (text_as_written(text_in, got)) {
            if (!out.write_as_is(text_in, got))
                return copy_end::write_failed;
            continue;
        }
        const std::size_t n = text_decode(text_in, got, &ended);
        if (!out.write({text_in, n}))
            return copy_end::write_failed;
    }
    return copy_end::done;
}

}  // namespace zok
