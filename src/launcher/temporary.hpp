// The temporary file the new text is written to, beside the file it
// replaces, and the one object that owns it. Its states:
//   none    nothing made yet, or create() failed: nothing to remove.
//   open    made by create(), its handle open; complete() writes the new
//           text and the input's rest to it, closes the input, checks its
//           size, gives it the old file's attributes, then flushes and
//           closes it.
//   closed  its handle closed, or given up where the flush failed:
//           complete and durable once complete() succeeded, and then what
//           is moved over the file it replaces, or copied by a write in
//           place.
//   gone    moved(): it is now the file it replaced; or remove(): closed
//           if still open, and removed, after a failure or once written in
//           place.
// Every way out but moved() removes it, an exception's unwinding included;
// a system that keeps a file open for writing refuses to remove it, so it
// is closed first. From open to gone, the signals that would end the
// launcher are held back (platform::create_new), and let go once, as it
// goes.
#pragma once

#include <string>
#include <string_view>

#include "failure.hpp"
#include "input.hpp"
#include "platform.hpp"
#include "reference.hpp"

namespace zok {

// Where a move cannot replace a file (DOS), the temporary file has a fixed
// name, so that the next run finds what a stopped one left
// (two_step_move.cpp).
constexpr const char* new_copy = "ZOK$NEW.DFT";

class temporary {
public:
    explicit temporary(const platform::folder& f) : f_(f) {}
    ~temporary();
    temporary(const temporary&) = delete;
    temporary& operator=(const temporary&) = delete;

    // Makes the file, empty, beside the file it stands for: `like` it,
    // where there is one, as platform::create_new makes a file.
    bool create(const platform::file_info* like, failure& why);
    // Writes `text` and the rest of `in` to it, closes the input, and makes
    // its content and the attributes of `t`'s old file complete and durable.
    bool complete(std::string_view text, input& in, const target& t, failure& why);
    const std::string& name() const { return name_; }
    bool gone() const { return state_ == state::gone; }
    // Moved over the file it stands for: its name is that file's.
    void moved();
    // Closed if still open, and removed; a removal that fails is a warning.
    void remove(outcome& run);

private:
    enum class state { none, open, closed, gone };
    const platform::folder& f_;
    std::string name_;
    platform::handle h_ = platform::no_handle;
    state state_ = state::none;
};

// Flushes a file written to disk and closes it, closing it in any case:
// the temporary file's last steps, and the write in place's.
bool flush_and_close(platform::handle h, failure& why);

}  // namespace zok
