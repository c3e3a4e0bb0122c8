#include "text_mode.hpp"

#include <cstring>

namespace zok {

// Both loops go by memchr rather than byte by byte: files copied through
// the launcher can be large, and it runs at every start.

std::size_t text_decode(char* data, std::size_t size)
{
    if (size == 0)
        return 0;
    if (const void* z = std::memchr(data, ctrl_z, size))
        size = static_cast<std::size_t>(static_cast<const char*>(z) - data);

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

std::size_t text_encoded_size(std::string_view text)
{
    std::size_t lf = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const void* q = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (q == nullptr)
            break;
        ++lf;
        p = static_cast<const char*>(q) + 1;
    }
    return text.size() + lf;
}

char* text_encode(std::string_view text, char* out)
{
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (lf == nullptr) {
            std::memcpy(out, p, static_cast<std::size_t>(end - p));
            return out + (end - p);
        }
        const auto n = static_cast<std::size_t>(lf - p);
        std::memcpy(out, p, n);
        out += n;
        *out++ = '\r';
        *out++ = '\n';
        p = lf + 1;
    }
    return out;
}

}  // namespace zok
