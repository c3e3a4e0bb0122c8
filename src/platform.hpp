// What the launcher needs of the system it runs on, in its own terms: its
// argument, the local clock, reading a DFT file, replacing ZOK.DFT safely,
// text on the standard streams, and handing over to the main program. Every
// system call of the launcher lives behind this; the rules it applies
// (letter case, text mode) are shared code, not the platform's own.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zok::platform {

// Why an operation failed: the file concerned, the step that failed and the
// cause. A system error carries the system's own number, which only
// reason() turns into words.
struct failure {
    enum class kind { none, system, not_regular, several_spellings };
    std::string file;
    const char* step = "";
    kind cause = kind::none;
    long code = 0;

    explicit operator bool() const { return cause != kind::none; }
};

// The cause in words: French for the errors a user meets, the system's own
// text for the rest.
std::string reason(const failure& why);

// The first command-line argument as the system gave it, for the file
// calls below; null when there is none.
const char* first_argument(int argc, char** argv);

// The bytes of a file, in memory the launcher owns and may change in place.
struct file_bytes {
    char* data = nullptr;
    std::size_t size = 0;

    file_bytes() = default;
    file_bytes(const file_bytes&) = delete;
    file_bytes& operator=(const file_bytes&) = delete;
    ~file_bytes() { std::free(data); }
};

// Reads the whole of a regular file, to its end whatever size the system
// reports. A last component that does not exist in that spelling is found
// without regard to letter case. Directories, FIFOs and devices are refused
// without blocking.
bool read_file(const char* path, file_bytes& out, failure& why);

// The local date and time, from one reading of the clock.
struct local_time {
    int year, month, day, hour, minute, second;
};
local_time read_clock();

// Replaces the file `name` of the current directory, found without regard
// to letter case and through any symbolic link, with `text` (its pieces one
// after the other) in text mode. Either the old file stays byte for byte,
// or the new one is complete and on disk; the old file's attributes and
// access carry over where the system allows. On failure nothing of the
// attempt is left, unless `warning` names what the system would not remove.
// On success `warning` tells of a step after the replacement that failed
// without undoing it, such as flushing the directory.
bool replace_file(const char* name, std::initializer_list<std::string_view> text, failure& why,
                  failure& warning);

enum class stream { out, err };

// Writes text to a standard stream in text mode. A stream that cannot take
// it changes nothing else the launcher does.
void put_text(stream to, std::string_view text);

// Runs the program `name` of the current directory (found without regard
// to letter case, never on a search path) in the launcher's place, with
// only its name as argument and the launcher's environment, standard
// streams and signal settings, and ends with its status. Returns only when
// the program cannot be started.
void run_main_program(const char* name);

}  // namespace zok::platform
