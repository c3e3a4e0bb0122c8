#include "dft_file.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "text_mode.hpp"
#include "utc_stamp.hpp"

namespace zok::dft {

namespace {

// The white space of the C scanner: space and bytes 9 to 13.
bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void offset_scanner::see(std::string_view text)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    for (; p < end && phase_ != phase::done; ++p) {
        const char c = *p;
        // The line was once scanned as a C string, which ended at a zero byte.
        if (c == '\0') {
            if (phase_ != phase::digits)
                value_ = -1;
            phase_ = phase::done;
            return;
        }
        switch (phase_) {
        case phase::words:
            if (!blank(c)) {
                // The rest of the word at once.
                in_word_ = true;
                while (p + 1 < end && !blank(p[1]) && p[1] != '\0')
                    ++p;
            } else if (in_word_) {
                in_word_ = false;
                if (++words_ == 3)
                    phase_ = phase::before_number;
            }
            break;
        case phase::before_number:
            if (c == '+' || c == '-') {
                negative_ = c == '-';
                phase_ = phase::after_sign;
            } else if (digit(c)) {
                value_ = c - '0';
                phase_ = phase::digits;
            } else if (!blank(c)) {
                value_ = -1;
                phase_ = phase::done;
            }
            break;
        case phase::after_sign:
            if (digit(c)) {
                value_ = c - '0';
                phase_ = phase::digits;
            } else {
                value_ = -1;
                phase_ = phase::done;
            }
            break;
        case phase::digits:
            if (!digit(c)) {
                phase_ = phase::done;
                return;
            }
            // Saturate rather than overflow: any value past 24 is refused
            // anyway, however many digits it has.
            if (value_ <= 24)
                value_ = value_ * 10 + (c - '0');
            break;
        case phase::done: return;
        }
    }
}

offset_scan offset_scanner::result(std::int16_t& tz) const
{
    const bool number = phase_ == phase::digits || (phase_ == phase::done && value_ >= 0);
    if (!number)
        return offset_scan::absent;
    if (value_ > 24)
        return offset_scan::out_of_range;
    tz = static_cast<std::int16_t>(negative_ ? -value_ : value_);
    return offset_scan::found;
}

void head::keep_label(const char* p, const char* end)
{
    const auto n = static_cast<std::size_t>(end - p);
    const std::size_t room = label_width - label_size_;
    const std::size_t take = n < room ? n : room;
    // The usual label, without a carriage return, at once.
    if (take > 0 && std::memchr(p, '\r', take) == nullptr) {
        std::memcpy(label_ + label_size_, p, take);
        label_size_ += take;
        return;
    }
    for (; p < end && label_size_ < label_width; ++p) {
        if (*p != '\r')
            label_[label_size_++] = *p;
    }
}

void head::scan_line6(const char* p, const char* end)
{
    while (p < end) {
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
        const char* stop = cr != nullptr ? cr : end;
        scan_.see({p, static_cast<std::size_t>(stop - p)});
        p = cr != nullptr ? cr + 1 : end;
    }
}

bool head::take(const char* raw, std::size_t n)
{
    if (n == 0)  // the end of the file: all there is, is in
        return false;
    // The bytes as text mode reads them: a Ctrl-Z ends the text, a carriage
    // return is no byte of it. Between the label and line 6 only the line
    // ends matter, found a line at a time: the launcher runs at every start.
    const char* end = raw + n;
    if (const void* z = std::memchr(raw, ctrl_z, n)) {
        end = static_cast<const char*>(z);
        ended_ = true;
    }
    for (const char* p = raw; p < end && line_feeds_ < line_count;) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* stop = lf != nullptr ? lf : end;
        if (line_feeds_ == 0)
            keep_label(p, stop);
        else if (line_feeds_ == line_count - 1)
            scan_line6(p, lf != nullptr ? lf + 1 : end);
        if (lf == nullptr)
            break;
        p = lf + 1;
        if (++line_feeds_ == 1)
            line2_at_ = read_ + static_cast<std::uint64_t>(p - raw);
    }
    read_ += n;
    return !ended_ && line_feeds_ < line_count;
}

namespace {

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

}  // namespace

new_line1 line1_out(const head& h, double ftps)
{
    new_line1 l;
    l.size = rebuild_line1(h.label(), ftps, l.text);
    return l;
}

}  // namespace zok::dft
