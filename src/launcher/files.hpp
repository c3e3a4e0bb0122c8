// The launcher's files over the platform's primitives: what went wrong and
// why, paths, names found without regard to letter case, the DFT file
// read, messages, and the main program started.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "letter_case.hpp"
#include "platform.hpp"
#include "reasons.hpp"

namespace zok {

// Why an operation failed: the file concerned, the step that failed and the
// cause, as the system's layer classified its error number or as the
// launcher refused.
struct failure {
    std::string file;
    step at = step::open;
    known_error cause = known_error::other;
    // The system's error number, for a cause without words of the launcher's.
    platform::error code = platform::ok;
    bool failed = false;
    // The file was being written in place when the step failed: it may
    // hold part of the new text.
    bool touched = false;

    explicit operator bool() const { return failed; }
};

// Both record the cause and return false, for `return fail(...)`: the
// system's error as its layer classifies it, or the launcher's refusal.
bool fail(failure& why, step at, platform::error code);
bool refuse(failure& why, step at, known_error cause);

// A path as the directory it lies in (with its final separator, empty for
// the current directory) and its last component.
struct place {
    std::string dir;
    std::string base;
    std::string path() const { return dir + base; }
};
place split(std::string_view path);
bool is_absolute(std::string_view path);

// Shows every name of `dir` to `see`, with `context`. Returns the error
// that stopped the listing, if any.
platform::error each_name(const std::string& dir, void (*see)(void* context, const std::string& name),
                          void* context);
// Shows every name of `dir` to `search`, the same.
platform::error look_up(const std::string& dir, spelling_search& search);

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

// Text in text mode to a standard stream.
void put_text(platform::stream to, std::string_view text);
// A message of the launcher's own on standard error: "zok_dep: " and the
// line, ended as this system ends lines.
void put_message(std::string_view line);
// "zok_dep: file : step : reason".
void report(const failure& why);

// The answer to what an argument asks of the launcher itself: its usage
// (--help, -h, or /?, as Windows and DOS programs take it) or its version
// (--version); null when it asks nothing. It asks only where no file of
// that name is found, in any letter case: a file that is there is read as
// any other. Nothing is written, locked or put right to find out; `in` and
// `why` serve the look, and are left closed, to be set again.
const char* answer_to(const char* arg, input& in, failure& why);
// A line of the launcher's own on standard output, ended as this system
// ends lines.
void put_line(const char* line);

// Runs the program `name` of the current directory, found without regard
// to letter case and never on a search path, in the launcher's place.
// Returns only when it cannot be started.
void run_main_program(const char* name);

}  // namespace zok
