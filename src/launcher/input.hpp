// The DFT file the run reads: opened, read, closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "failure.hpp"
#include "platform.hpp"
#include "text_mode.hpp"

namespace zok {

// A DFT file open for reading.
struct input {
    std::string name;  // as found on disk
    platform::handle h = platform::no_handle;
    platform::file_info info;  // as it was when opened

    input() = default;
    input(const input&) = delete;
    input& operator=(const input&) = delete;
    ~input();  // closes it, if still open
};

// Opens a regular file for reading. A last component that does not exist in
// that spelling is found without regard to letter case. Directories, FIFOs
// and devices are refused without blocking.
bool open_input(const char* path, input& in, failure& why);
// A byte reader over an input, for text mode and the DFT code.
struct input_reader {
    input& in;
    failure& why;
};
bool read_some(void* reader, char* into, std::size_t room, std::size_t& got);
// Closes the input once it is read: a failure there may mean a read that
// went wrong unseen.
bool close_input(input& in, failure& why);

// What follows the new text: the rest of an input, from `at` on disk, in
// text mode. When `held`, the bytes from there on are in hand up to where
// the input was left, and the rest follows them.
struct old_rest {
    input& in;
    bool any = false;
    std::uint64_t at = 0;
    bool held = false;
    char* bytes = nullptr;
    std::size_t size = 0;
};
// Writes what follows the new text.
copy_end copy_rest(old_rest& rest, text_writer& out, failure& why);

}  // namespace zok
