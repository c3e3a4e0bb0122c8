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

// Size of `text` once written in text mode: one more byte per line feed.
std::size_t text_encoded_size(std::string_view text);

// Writes `text` in text mode at `out`, each line feed going out as CR LF.
// `out` must hold text_encoded_size(text) bytes. Returns the end.
char* text_encode(std::string_view text, char* out);

}  // namespace zok
