// What the launcher needs of the system it runs on, in its own terms: its
// argument, the local clock, reading a DFT file, replacing ZOK.DFT safely,
// text on the standard streams, and handing over to the main program. Every
// system call of the launcher lives behind this; the rules it applies
// (letter case, text mode) are shared code, not the platform's own.
#pragma once

#include <cstddef>
#include <cstdint>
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

// A DFT file open for reading.
struct input {
    std::string name;  // as found on disk
    std::intptr_t handle = -1;  // the system's, for the platform only

    input() = default;
    input(const input&) = delete;
    input& operator=(const input&) = delete;
    ~input();  // closes it, if still open
};

// Opens a regular file for reading. A last component that does not exist in
// that spelling is found without regard to letter case. Directories, FIFOs
// and devices are refused without blocking.
bool open_input(const char* path, input& in, failure& why);

// Reads the next bytes, up to `room`; `got` is 0 at the end of the file,
// whatever size the system reports for it.
bool read_input(input& in, char* into, std::size_t room, std::size_t& got, failure& why);

// The local date and time, from one reading of the clock.
struct local_time {
    int year, month, day, hour, minute, second;
};
local_time read_clock();

// Replaces the file `name` of the current directory, found without regard
// to letter case and through any symbolic link, with `text` (its pieces one
// after the other) in text mode, followed, when `more`, by what is left to
// read of `rest`, decoded and encoded again. `rest` is closed before the
// old file is replaced. Either the old file stays byte
// for byte, or the new one is complete and on disk; the old file's
// attributes and access carry over where the system allows. On failure
// nothing of the attempt is left, unless `warning` names what the system
// would not remove. On success `warning` tells of a step after the
// replacement that failed without undoing it, such as flushing the
// directory.
bool replace_file(const char* name, std::initializer_list<std::string_view> text, input& rest, bool more,
                  failure& why, failure& warning);

enum class stream { out, err };

// Writes text to a standard stream in text mode. A stream that cannot take
// it changes nothing else the launcher does.
void put_text(stream to, std::string_view text);

// Runs the program `name` of the current directory (found without regard
// to letter case, never on a search path) in the launcher's place, with
// only its name as argument and the launcher's environment, standard
// streams and signal settings, and ends with its status: in the same
// process where the system can start a program so, else beside it, waited
// for. Returns only when the program cannot be started.
void run_main_program(const char* name);

}  // namespace zok::platform
