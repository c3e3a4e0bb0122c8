// What the launcher needs of the system it runs on, in its own terms: the
// local clock, text files whose names match without regard to letter case,
// replacing a file safely, text on the standard streams, and starting a
// program in place. Every system call of the launcher lives behind this.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zok::platform {

// Why an operation failed: the file concerned, the step that failed and the
// system's reason. `code` is an errno value, or not_regular.
struct failure {
    std::string file;
    const char* step = "";
    int code = 0;
};

inline constexpr int not_regular = -1;

// The reason in words.
const char* reason(const failure& why);

// A file's bytes, in memory the launcher owns and may change.
class file_bytes {
public:
    file_bytes() = default;
    ~file_bytes();
    file_bytes(const file_bytes&) = delete;
    file_bytes& operator=(const file_bytes&) = delete;

    char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    friend bool read_file(const char*, file_bytes&, struct failure&);
    bool allocate(std::size_t capacity);
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
};

// Reads the whole of a regular file. The last component of `path` matches
// without regard to letter case when no file has that exact spelling.
// Directories, FIFOs and devices are refused without blocking.
bool read_file(const char* path, file_bytes& out, failure& why);

// Reads the local clock once into the calendar fields an, ms, jr, hh, mm
// and ss.
void read_clock();

// Replaces the file `name` of the current directory (found without regard
// to letter case, through any symbolic links) with `text`, its pieces one
// after the other, written in text mode, atomically:
// either the old file stays byte for byte or the new one is complete and
// flushed to disk. The old file's permission bits and, where allowed, its
// owner carry over. On failure nothing of the attempt is left behind.
// `warning` is set when the new file is in place but a copy of the old one
// could not be removed.
bool replace_file(const char* name, std::initializer_list<std::string_view> text, failure& why,
                  failure& warning);

// Writes text to a standard stream (1 or 2) in text mode.
void put_text(int stream, std::string_view text);

// Replaces the process with the program `name` of the current directory,
// found without regard to letter case and never on a search path, with only
// its name as argument and the current environment. Returns only when the
// program cannot be started.
void exec_program(const char* name);

}  // namespace zok::platform
