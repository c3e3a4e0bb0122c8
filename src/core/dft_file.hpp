// The DFT file: the label of line 1, the zone offset on line 6, and line 1
// rebuilt with a new stamp. Pure: bytes in, text out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zok::dft {

inline constexpr std::size_t label_width = 18;
inline constexpr int line_count = 6;

enum class offset_scan { found, absent, out_of_range };

// Reads the zone offset the way the file has always been read, as a C
// scanner read the sixth line: skip three white-space separated words,
// then an optional sign and decimal digits, ending at the first non-digit
// (or at a zero byte, where the line once ended). Fed the line's text one
// piece at a time, so that the line is never held.
class offset_scanner {
public:
    void see(std::string_view text);
    // Sets `tz` only when a number was found within -24 to +24 hours.
    offset_scan result(std::int16_t& tz) const;

private:
    enum class phase { words, before_number, after_sign, digits, done };
    phase phase_ = phase::words;
    int words_ = 0;
    bool in_word_ = false;
    bool negative_ = false;
    int value_ = 0;
};

// The start of a DFT file, gathered from its bytes as they are read from
// disk: the label of line 1, the zone offset of line 6, and where line 2
// begins on disk. Only the label is kept: lines of any length cost no
// memory, and everything after line 1 is copied from the file itself.
class head {
public:
    // Takes the next bytes read from the file, as they are on disk.
    // Returns whether more are needed: false once six lines are in, or the
    // data ended at a Ctrl-Z, or the file did (no bytes).
    bool take(const char* raw, std::size_t n);
    // Line 1 up to its line end, at most label_width bytes of it.
    std::string_view label() const { return {label_, label_size_}; }
    offset_scan zone_offset(std::int16_t& tz) const { return scan_.result(tz); }
    // Whether the data goes on past line 1, and where line 2 begins on
    // disk, counted from the start of the file.
    bool has_more() const { return line_feeds_ > 0; }
    std::uint64_t line2_at() const { return line2_at_; }

private:
    void keep_label(const char* p, const char* end);
    void scan_line6(const char* p, const char* end);

    char label_[label_width] = {};
    std::size_t label_size_ = 0;
    offset_scanner scan_;
    int line_feeds_ = 0;
    bool ended_ = false;
    std::uint64_t read_ = 0;
    std::uint64_t line2_at_ = 0;
};

// Longest line 1 there can be: the label field, a stamp of any 16-bit year
// and a line feed.
inline constexpr std::size_t line1_capacity = 64;

// The new line 1 before text mode: the label (the first 18 bytes, or the
// whole line without its line end when shorter) right-aligned in 18
// columns, the stamp with six decimals, a line feed.
struct new_line1 {
    char text[line1_capacity];
    std::size_t size = 0;
    std::string_view view() const { return {text, size}; }
};

new_line1 line1_out(const head& h, double ftps);

}  // namespace zok::dft
