// The steps of the replacement of ZOK.DFT that safe_replace.cpp runs and
// leaves to files of their own, one job a file:
//   save_check.cpp     that no other program saved the file meanwhile
//   in_place.cpp       the rewrite in place, where nothing can be moved
//                      over the file
//   two_step_move.cpp  the two moves where a move cannot replace a file,
//                      and the recovery after a stop between them
// The making of the temporary file, its name and its content, stays in
// safe_replace.cpp with the sequence that runs it: apart, each of its steps
// would be a call of its own on every run, which the launcher has not the
// instructions to spare for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "failure.hpp"
#include "input.hpp"
#include "platform.hpp"
#include "reference.hpp"
#include "safe_replace.hpp"
#include "text_mode.hpp"

namespace zok {

// Where a move cannot replace a file (DOS), the replacement's files have
// fixed names, so that the next run finds what a stopped one left: the
// new text first, then the old file moved aside (two_step_move.cpp tells
// what the next run does with them).
constexpr const char* new_copy = "ZOK$NEW.DFT";
constexpr const char* old_copy = "ZOK$OLD.DFT";

void remove_temporary(const platform::folder& f, const std::string& tmp, failure& warning);

// The temporary file from its creation on: its handle while it is open,
// guarded while it exists, and closed and removed on every way out but its
// move, an exception's unwinding included (a system that keeps a file
// open for writing in place refuses to remove it).
class temporary {
public:
    // Guarded from its creation on (platform::create_new).
    temporary(const platform::folder& f, const std::string& name, platform::handle h) : f_(f), name_(name), h_(h) {}
    ~temporary()
    {
        if (h_ != platform::no_handle)
            platform::discard(h_);
        if (!gone_) {
            (void)platform::remove(f_, name_);
            platform::end_guard();
        }
    }
    temporary(const temporary&) = delete;
    temporary& operator=(const temporary&) = delete;

    const std::string& name() const { return name_; }
    platform::handle handle() const { return h_; }
    // The handle is closed, or given up after a failure.
    void closed() { h_ = platform::no_handle; }
    bool gone() const { return gone_; }
    void moved()
    {
        gone_ = true;
        platform::end_guard();
    }
    void remove(failure& warning)
    {
        if (h_ != platform::no_handle)
            platform::discard(h_);
        h_ = platform::no_handle;
        gone_ = true;
        remove_temporary(f_, name_, warning);
        platform::end_guard();
    }

private:
    const platform::folder& f_;
    const std::string& name_;
    platform::handle h_;
    bool gone_ = false;
};

// Writes what follows the new text.
copy_end copy_rest(old_rest& rest, text_writer& out, failure& why);
// Flushes the file to disk and closes it, closing it in any case.
bool flush_and_close(platform::handle h, failure& why);

// A file read piece by piece, for comparing two files. A whole number of
// sectors and the usual block of a file system, so that reads from the
// start of a file keep to the disk's own boundaries.
constexpr std::size_t piece_size = 4096;
struct piece_reader {
    explicit piece_reader(char* buffer) : bytes(buffer), at(buffer) {}
    piece_reader(const piece_reader&) = delete;
    piece_reader& operator=(const piece_reader&) = delete;

    platform::handle h = platform::no_handle;
    char* bytes;
    const char* at;
    std::size_t left = 0;
    platform::error e = platform::ok;

    // Makes bytes available unless the file is at its end.
    bool more()
    {
        if (left == 0 && e == platform::ok) {
            e = platform::read(h, bytes, piece_size, left);
            at = bytes;
        }
        return left > 0;
    }
    ~piece_reader()
    {
        if (h != platform::no_handle)
            platform::discard(h);
    }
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

// Two files compared piece by piece, into buffers of piece_size bytes
// (static: a DOS stack has no room for two). A write in place compares
// with the old file through them too: it never runs beside a comparison
// of two files, and one segment has no room for more buffers on DOS.
extern char first_piece[piece_size], second_piece[piece_size];

// Whether the file about to be replaced is still the one that was read
// or found: another program's save meanwhile is not to be lost. Another
// launcher's rewrite of the same text, which `tmp` holds too, loses
// nothing but its stamp, and launchers started together must all go on.
bool unchanged(const platform::folder& f, const target& t, const input& in, const std::string* tmp, failure& why);

// No temporary file could be made: the new text is made again as it goes
// out, and compared.
bool rewrite_in_place(const platform::folder& f, const target& t, std::string_view text, old_rest& rest,
                      const failure& original, failure& why);
// The temporary file holds the new text, but cannot be moved over the old.
bool rewrite_from_temporary(const platform::folder& f, const target& t, const std::string& tmp, const input& read,
                            const failure& original, failure& why);

// Where a move cannot replace a file: the old file moved aside, the new
// one moved to its name, the old one removed.
bool move_aside_first(const platform::folder& f, const target& t, temporary& tmp, failure& why, failure& warning);

}  // namespace zok
