// The file the launcher replaces, as it stands once the launcher has its
// turn: found before anything is read, so that a save made while the
// launcher reads is seen for what it is, and held under the lock that
// launchers started together take turns under.
#pragma once

#include <string>
#include <string_view>

#include "failure.hpp"
#include "input.hpp"
#include "paths.hpp"
#include "platform.hpp"

namespace zok {

// How a launcher's temporary file beside the file it replaces is named,
// where the system can move a file over another: so begun and ended, with
// its process id and a counter between. A launcher waiting its turn
// watches such files.
inline constexpr std::string_view temporary_start = ".zok", temporary_end = ".tmp";
bool is_temporary_name(std::string_view name);

// The file that writing to a name changes, as it was found: type none when
// there is none yet.
struct target {
    place at;
    platform::file_info old;
};

bool same_file(const platform::file_info& a, const platform::file_info& b);
// Whether a look at a name finds what an earlier one found: nothing both
// times, or the same file of the same size and change time.
bool same_state(const platform::file_info& now, const platform::file_info& was);

// ZOK.DFT as the replacement must find it again: its target, and the
// folder it lies in, open, which holds the lock and is closed when the
// reference goes.
class reference {
public:
    reference() = default;
    reference(const reference&) = delete;
    reference& operator=(const reference&) = delete;
    ~reference()
    {
        outcome ignored;
        release(ignored);
    }

    target t;
    // How messages name it: through a link, both names.
    std::string named;
    // Without a handle where it could not be opened, as a folder the user
    // may search but not read: the run then goes on without a turn, as
    // where the system gives no lock, and its names are not flushed.
    platform::folder dir;
    // Why the name could not be found when the turn was waited for.
    failure unfound;

    // Lets the next launcher have its turn; a failure to is a warning,
    // unless there is one already.
    void release(outcome& run);
};

// Waits for this launcher's turn on `name` of the current directory, before
// the input is opened: a file held open stops a rename on some systems.
// Where the name cannot be found, there is no turn to wait for: the input,
// which may be missing too, is then opened and told of first.
bool take_turn(const char* name, reference& ref, failure& why);

// Looks at the file the turn was waited on again, right after the input is
// opened: what is replaced must be that file. When the input is that file
// (it was opened under that name, `own_name`, or it is the file the name
// leads to, whichever name the argument gives it) and a program replaced
// it in between, it is opened again, nothing of it having been read yet.
bool take_reference(bool own_name, input& in, reference& ref, failure& why);

}  // namespace zok
