// The file the launcher replaces, as it stands once the launcher has its
// turn: found before anything is read, so that a save made while the
// launcher reads is seen for what it is, and held under the lock that
// launchers started together take turns under.
#pragma once

#include <string>

#include "files.hpp"

namespace zok {

// The file that writing to a name changes, as it was found: type none when
// there is none yet.
struct target {
    place at;
    platform::file_info old;
};

bool same_file(const platform::file_info& a, const platform::file_info& b);

// ZOK.DFT as the replacement must find it again: its target, and the
// handle that holds the lock, closed when the reference goes.
class reference {
public:
    reference() = default;
    reference(const reference&) = delete;
    reference& operator=(const reference&) = delete;
    ~reference() { release(); }

    target t;
    // How messages name it: through a link, both names.
    std::string named;
    platform::handle lock = platform::no_handle;

    // Lets the next launcher have its turn.
    void release();
};

// Finds `name` of the current directory, through its spelling and its
// links, and waits for this launcher's turn on it. When the input is that
// file (`input_is_it`: it was opened under that name, or it is the file the
// name leads to) and another launcher replaced it before the turn came,
// the input is opened again, nothing of it having been read yet.
bool take_reference(const char* name, bool input_is_it, input& in, reference& ref, failure& why);

}  // namespace zok
