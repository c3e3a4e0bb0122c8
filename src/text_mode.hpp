// The text mode the DFT files were written in: CR LF on disk, a single LF
// in the program, and Ctrl-Z marking the end of the data.
#pragma once

#include <cstddef>
#include <string_view>

namespace zok {

inline constexpr char ctrl_z = 26;

// Turns bytes read from disk into program text, in place: the data ends at
// the first Ctrl-Z and every carriage return is dropped. Returns the new
// length.
std::size_t text_decode(char* data, std::size_t size);

// Writes as much of `text` as fits between `out` and `end` in text mode,
// each line feed going out as CR LF, never one without the other, and drops
// what it wrote from the front of `text`. Returns the end of what it wrote.
// The room must hold at least two bytes for any progress to be made.
char* text_encode(std::string_view& text, char* out, char* end);

// Sends `text` in text mode to `put` through one fixed buffer, so that a
// file of any size costs no memory beyond the one it was read into. `put`
// writes all of what it is given or fails. Returns false at the first
// failure, and adds to `sent` what went out before it.
inline constexpr std::size_t text_buffer_size = std::size_t{128} * 1024;
using text_sink = bool (*)(void* context, const char* bytes, std::size_t size);
bool send_text(std::string_view text, text_sink put, void* context, std::size_t& sent);

}  // namespace zok
