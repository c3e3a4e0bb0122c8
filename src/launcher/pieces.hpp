// Files read piece by piece, and bytes compared, as they come, with what a
// file holds: how the replacement tells a launcher's rewrite from another
// program's save, and how the recovery recognises the launcher's copies.
#pragma once

#include <cstddef>
#include <string>

#include "buffers.hpp"
#include "platform.hpp"

namespace zok {

// A file read piece by piece, into a buffer of piece_size bytes
// (first_piece or second_piece), for comparing two files.
struct piece_reader {
    explicit piece_reader(char* buffer) : bytes(buffer), at(buffer) {}
    piece_reader(const piece_reader&) = delete;
    piece_reader& operator=(const piece_reader&) = delete;
    ~piece_reader();  // closes the file, if open

    platform::handle h = platform::no_handle;
    char* bytes;
    const char* at;
    std::size_t left = 0;
    platform::error e = platform::ok;

    // Makes bytes available unless the file is at its end.
    bool more();
};

// Opens `name` and steps past its line 1, which must lie within the first
// piece; `length` is then that line's, without its line feed.
bool past_line1(const platform::folder& f, const std::string& name, piece_reader& r, std::size_t& length);

// Bytes compared, as they come, with what a file holds from where its
// reader stands: `short_by` once the file has ended before them.
struct matcher {
    piece_reader& r;
    bool differs = false;
    bool short_by = false;
};
bool match(void* context, const char* bytes, std::size_t size);

}  // namespace zok
