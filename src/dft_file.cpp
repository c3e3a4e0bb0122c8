#include "dft_file.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "text_mode.hpp"
#include "utc_stamp.hpp"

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

bool read_head(byte_reader read, void* from, head& h)
{
    static char bytes[text_buffer_size / 8];
    for (std::size_t got = 1; got != 0;) {
        if (!read(from, bytes, sizeof bytes, got))
            return false;
        if (!h.take(bytes, got))
            break;
    }
    return true;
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
