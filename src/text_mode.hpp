// The text mode the DFT files were written in: CR LF on disk, a single LF
// in the program, and Ctrl-Z marking the end of the data.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace zok {

inline constexpr char ctrl_z = 26;

// Turns bytes read from disk into program text, in place: the data ends at
// the first Ctrl-Z and every carriage return is dropped. Returns the new
// length; `ended`, when given, tells whether a Ctrl-Z was met. The bytes of
// a file may be decoded piece by piece, in pieces of any size.
std::size_t text_decode(char* data, std::size_t size, bool* ended = nullptr);

// Writes as much of `text` as fits between `out` and `end` in text mode,
// each line feed going out as CR LF, never one without the other, and drops
// what it wrote from the front of `text`. Returns the end of what it wrote.
// The room must hold at least two bytes for any progress to be made.
char* text_encode(std::string_view& text, char* out, char* end);

// Sends `text` in text mode to `put` through one fixed buffer. `put` writes
// all of what it is given or fails. Returns false at the first failure, and
// adds to `sent` what went out before it.
inline constexpr std::size_t text_buffer_size = std::size_t{128} * 1024;
using text_sink = bool (*)(void* context, const char* bytes, std::size_t size);
bool send_text(std::string_view text, text_sink put, void* context, std::size_t& sent);

// Copies what is left to read of a file to another in text mode, decoded
// and encoded again, up to the end of the file or of its data, through
// fixed buffers: a file of any size costs the launcher no memory of its
// size. `read` fills up to `room` bytes and sets `got`, 0 at the end.
using byte_reader = bool (*)(void* context, char* into, std::size_t room, std::size_t& got);
enum class copy_end { done, read_failed, write_failed };
copy_end copy_text(byte_reader read, void* from, text_sink put, void* to, std::size_t& sent);

// A new file's whole text: the pieces given, then, when `more`, what is left
// to read of the old one through `read`, any callable (char* into,
// std::size_t room, std::size_t& got) -> bool.
template <typename Read>
copy_end send_file(std::initializer_list<std::string_view> text, Read& read, bool more, text_sink put, void* to,
                   std::size_t& sent)
{
    for (const std::string_view piece : text) {
        if (!send_text(piece, put, to, sent))
            return copy_end::write_failed;
    }
    if (!more)
        return copy_end::done;
    const byte_reader call = [](void* context, char* into, std::size_t room, std::size_t& got) {
        return (*static_cast<Read*>(context))(into, room, got);
    };
    return copy_text(call, &read, put, to, sent);
}

}  // namespace zok
