// The text mode the DFT files were written in: CR LF on disk, a single LF
// in the program, and Ctrl-Z marking the end of the data.
#pragma once

#include <cstddef>
#include <string_view>

#include "buffers.hpp"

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

// Whether bytes read from disk are already what text mode writes back: no
// Ctrl-Z, every line feed after a carriage return, no carriage return
// elsewhere. Such bytes, the usual ones, go out as they are, rather than
// decoded and encoded again. Bytes cut in the middle of a line end are not.
bool text_as_written(const char* data, std::size_t size);

// Text going out in text mode through one fixed buffer (text_out,
// buffers.hpp), handed to `put` each time it fills and at the end: the
// pieces of a small file leave in one write. `put` writes all of what it
// is given or fails. One writer at a time: they share the buffer.
using text_sink = bool (*)(void* context, const char* bytes, std::size_t size);
class text_writer {
public:
    text_writer(text_sink put, void* context) : put_(put), context_(context) {}
    // False at the first failed put; nothing is written after it.
    bool write(std::string_view text);
    // Bytes from disk that text_as_written found already in text mode.
    bool write_as_is(const char* bytes, std::size_t size);
    // Hands over what is still in the buffer.
    bool finish();
    // What went out before any failure.
    std::size_t sent() const { return sent_; }

private:
    bool drain();
    text_sink put_;
    void* context_;
    std::size_t used_ = 0;
    std::size_t sent_ = 0;
};

// Copies what is left to read of a file to `out`, decoded and encoded
// again, up to the end of the file or of its data, through fixed buffers
// (text_in, then the writer's): a file of any size costs the launcher no
// memory of its size. `read`
// fills up to `room` bytes and sets `got`, 0 at the end.
using byte_reader = bool (*)(void* context, char* into, std::size_t room, std::size_t& got);
enum class copy_end { done, read_failed, write_failed };
copy_end copy_text(byte_reader read, void* from, text_writer& out);

}  // namespace zok
