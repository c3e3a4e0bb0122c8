#include "dft_file.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "text_mode.hpp"

namespace zok::dft {

slots read_slots(std::string_view text)
{
    slots s;
    for (auto& line : s.pch) {
        const std::size_t lf = text.find('\n');
        const std::size_t n = lf == std::string_view::npos ? text.size() : lf + 1;
        line = text.substr(0, n);
        text.remove_prefix(n);
    }
    s.rest = text;
    return s;
}

bool head::take(const char* raw, std::size_t n)
{
    if (n == 0)  // the end of the file: all there is, is in
        return false;
    const std::size_t from = text_.size();
    text_.append(raw, n);
    text_.resize(from + text_decode(&text_[from], n, &ended_));
    for (std::size_t at = from; line_feeds_ < slot_count; ++at) {
        at = text_.find('\n', at);
        if (at == std::string::npos)
            break;
        ++line_feeds_;
    }
    return !ended_ && line_feeds_ < slot_count;
}

namespace {

// The white space of the C scanner: space and bytes 9 to 13.
bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

offset_scan read_tz(std::string_view line6, std::int16_t& tz)
{
    // The line was once scanned as a C string, which ended at a zero byte.
    line6 = line6.substr(0, line6.find('\0'));
    std::size_t i = 0;
    const std::size_t n = line6.size();
    for (int word = 0; word < 3; ++word) {
        while (i < n && blank(line6[i]))
            ++i;
        if (i == n)
            return offset_scan::absent;
        while (i < n && !blank(line6[i]))
            ++i;
    }
    while (i < n && blank(line6[i]))
        ++i;
    bool negative = false;
    if (i < n && (line6[i] == '+' || line6[i] == '-')) {
        negative = line6[i] == '-';
        ++i;
    }
    if (i == n || !digit(line6[i]))
        return offset_scan::absent;
    // Saturate rather than overflow: any value past 24 is refused anyway,
    // however many digits it has.
    int value = 0;
    for (; i < n && digit(line6[i]); ++i) {
        if (value <= 24)
            value = value * 10 + (line6[i] - '0');
    }
    if (value > 24)
        return offset_scan::out_of_range;
    tz = static_cast<std::int16_t>(negative ? -value : value);
    return offset_scan::found;
}

namespace {

// The digits of a whole number, at least `width` of them, written from the
// end of `out` backwards.
char* digits_before(char* out, std::uint64_t n, int width)
{
    for (int written = 0; written < width || n != 0; ++written) {
        *--out = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    return out;
}

}  // namespace

std::size_t stamp_text(double ftps, char* out, std::size_t room)
{
    // The C library's general routine for "%.6f" costs more than all the
    // rest of the launcher's work on the text. Every stamp a calendar gives
    // lies between 1 and 2^43, where the double is m / 2^s with m below 2^53
    // and s from 10 to 52, and m * 10^6 / 2^s = m * 15625 / 2^t with t = s - 6.
    // Split at bit t, the two halves of m each give a product within 64 bits,
    // and the quotient is rounded as the library rounds, half to even.
    if (ftps >= 1.0 && ftps < 0x1p43) {
        std::uint64_t bits;
        std::memcpy(&bits, &ftps, sizeof bits);
        const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
        const int t = 1075 - static_cast<int>(bits >> 52) - 6;
        const std::uint64_t low = (m & ((std::uint64_t{1} << t) - 1)) * 15625;
        std::uint64_t q = (m >> t) * 15625 + (low >> t);
        const std::uint64_t rest = low & ((std::uint64_t{1} << t) - 1);
        const std::uint64_t half = std::uint64_t{1} << (t - 1);
        if (rest > half || (rest == half && (q & 1) != 0))
            ++q;
        char text[32];
        char* const end = text + sizeof text;
        char* p = digits_before(end, q % 1000000, 6);
        *--p = '.';
        p = digits_before(p, q / 1000000, 1);
        const auto length = static_cast<std::size_t>(end - p);
        if (length < room) {
            std::memcpy(out, p, length);
            out[length] = '\0';
            return length;
        }
    }
    const int n = std::snprintf(out, room, "%.6f", ftps);
    if (n < 0)
        return 0;
    return static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room - 1;
}

std::size_t rebuild_line1(std::string_view line1, double ftps, char (&out)[line1_capacity])
{
    // A short line's end is not part of its label: taken in, it would put
    // the stamp on a line of its own and grow the file at every run.
    if (!line1.empty() && line1.back() == '\n')
        line1.remove_suffix(1);
    const std::size_t label = line1.size() < label_width ? line1.size() : label_width;
    const std::size_t pad = label_width - label;
    std::memset(out, ' ', pad);
    if (label > 0)  // an empty file gives no text at all, not even a pointer
        std::memcpy(out + pad, line1.data(), label);
    // Only a stamp far outside any calendar could fail to fit; what fits is
    // kept rather than anything written past the buffer.
    const std::size_t stamp = stamp_text(ftps, out + label_width, line1_capacity - label_width - 1);
    out[label_width + stamp] = '\n';
    return label_width + stamp + 1;
}

new_text text_out(const slots& lines, double ftps)
{
    new_text t;
    t.line1_size = rebuild_line1(lines.pch[0], ftps, t.line1);
    // Lines 2 onwards are contiguous in the text read, so they go out as
    // one run whatever their number, without a copy.
    const char* from = lines.pch[0].data() + lines.pch[0].size();
    const std::string_view& last = lines.rest;
    t.after = std::string_view(from, static_cast<std::size_t>(last.data() + last.size() - from));
    return t;
}

}  // namespace zok::dft
