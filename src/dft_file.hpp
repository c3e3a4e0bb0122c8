// The DFT file: its lines, the zone offset on line 6, line 1 rebuilt with a
// new stamp, and the text written back. Pure: text in, text out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text_mode.hpp"

namespace zok::dft {

inline constexpr std::size_t label_width = 18;
inline constexpr int slot_count = 6;

// Lines 1 to 6 of the decoded text, each with its line feed when it has
// one; a line the file does not have is empty. `rest` is what follows
// line 6. All are views into the text given to read_slots.
struct slots {
    std::string_view pch[slot_count];
    std::string_view rest;
};

// Splits decoded text into its first six lines, whatever their length.
slots read_slots(std::string_view text);

// The start of a DFT file, gathered from its bytes as they are read: its
// first six lines, decoded from text mode, whatever their length, and the
// text the last read brought past them. The rest of the file need never be
// in memory at once.
class head {
public:
    // Takes the next bytes read from the file. Returns whether more are
    // needed: false once six lines are in, or the data ended at a Ctrl-Z,
    // or the file (no bytes).
    bool take(const char* raw, std::size_t n);
    // Whether a Ctrl-Z ended the data: what follows it on disk is no text.
    bool data_ended() const { return ended_; }
    // The lines, as views into the head; `rest` is what came past line 6.
    slots lines() const { return read_slots(text_); }

private:
    std::string text_;
    int line_feeds_ = 0;
    bool ended_ = false;
};

// Reads a file through `read` until its first six lines are in. False
// when a read fails.
bool read_head(byte_reader read, void* from, head& h);

enum class offset_scan { found, absent, out_of_range };

// Reads the zone offset the way the file has always been read: skip three
// white-space separated words, then an optional sign and decimal digits,
// ending at the first non-digit. `tz` is set only when a number is found
// and lies within -24 to +24 hours.
offset_scan read_tz(std::string_view line6, std::int16_t& tz);

// Longest line 1 that rebuild_line1 can produce: the label field, a stamp
// of any 16-bit year and a line feed.
inline constexpr std::size_t line1_capacity = 64;

// Line 1 as it is written back: the label (the first 18 bytes, or the
// whole line without its line end when shorter) right-aligned in 18
// columns, the stamp with six decimals, a line feed. Returns the length.
std::size_t rebuild_line1(std::string_view line1, double ftps, char (&out)[line1_capacity]);

// The new file's text before text mode, as far as it was read: the rebuilt
// line 1, then every line after it unchanged, as a view into the text read.
struct new_text {
    char line1[line1_capacity];
    std::size_t line1_size = 0;
    std::string_view after;
    std::string_view first() const { return {line1, line1_size}; }
};

new_text text_out(const slots& lines, double ftps);

}  // namespace zok::dft
