// What the launcher needs of the system it runs on: the system's traits,
// the classification of its error numbers, and primitives, each one a
// system matter, its result the system's own error number. Every rule the
// launcher applies with them (the order of a replacement's steps, clean-up,
// letter case, text mode, links, the step words) is shared code above this
// interface; a system is a new set of these, and nothing here calls back
// up into shared code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "no_start_status.h"
#include "reasons.hpp"

namespace zok::platform {

// What sets the system apart wherever shared code must know it, each the
// same for the whole run and all answered here: the shared code asks
// nothing else of which system it runs on.
struct system_traits {
    // How paths are written: the separators of their components, and
    // whether a drive letter and a colon begin an absolute path.
    const char* separators;
    bool drive_letters;
    // How a line of the launcher's own messages ends on this system.
    const char* line_end;
    // Whether a move replaces the file of the new name. Where it cannot
    // (DOS), move_over fails when that file exists, and the replacement
    // moves the old file aside first.
    bool moves_over;
    // Whether two names that differ only in letter case can be two entries
    // the system does not match itself. Where they cannot (DOS, which keeps
    // names in capitals and finds them in any case), a name not found in
    // one spelling is not there in any, and the launcher looks for no other.
    bool letter_case_matters;
};
// A constant of the system's file, which a build that optimises the
// program whole folds into the code that reads it.
const system_traits& traits();
// The device of an open file where the system cannot tell which file it
// is (DOS): no named file has it, and such a file is never taken for one.
inline constexpr std::uint64_t unknown_device = ~std::uint64_t{0};

// The system's error number: 0 for success.
using error = long;
inline constexpr error ok = 0;

// What `e` is to the launcher: one of its own causes (reasons.hpp), each
// code classified here and nowhere else; `other` for a code the launcher
// neither words nor acts on.
known_error classify(error e);
// Words for a cause the launcher has none for: the system's own, or the
// layer's where the system's are not in the launcher's language.
std::string system_text(error e);

// The system's handle of an open file, directory or listing.
using handle = std::intptr_t;
inline constexpr handle no_handle = -1;

// The first command-line argument as the system gave it, for the file
// calls below; null when there is none.
const char* first_argument(int argc, char** argv);

// The local date and time, as close to one reading of the clock as the
// system allows; an error where the system cannot tell them.
struct local_time {
    int year, month, day, hour, minute, second;
};
error read_clock(local_time& t);

// A count of milliseconds from some fixed moment, only ever compared with
// another of the same run: what a bounded wait measures.
std::uint64_t milliseconds();

unsigned long process_id();
// The user the launcher acts as, as the system compares it with the owner
// of a file.
std::uint32_t user_id();

// A file as the system describes it, without following a last link: what
// is compared to tell whether it changed, and what its replacement keeps.
enum class file_type { none, regular, directory, link, other };
struct file_info {
    file_type type = file_type::none;
    std::uint64_t device = 0, number = 0, size = 0;
    std::int64_t changed_s = 0, changed_ns = 0;
    std::uint32_t owner = 0, group = 0;
    // The permission bits, or the system's attributes where it has no others.
    std::uint32_t mode = 0;
    // A directory that others may write in, where only a name's owner may
    // remove it: a shared place, where one user can plant a link for another.
    bool shared_sticky = false;
    // Its name as the directory spells it, when the system told it while
    // looking and it differs from the name asked for.
    std::string spelled;
};

// A directory the replacement works in: its path (with its final
// separator, empty for the current directory) and, where the system can
// work relative to one, an open handle of it.
struct folder {
    std::string path;
    handle h = no_handle;
};
error open_folder(folder& f);
error close_folder(folder& f);
// Makes the names of a directory durable; nothing where the system's
// renames are durable when they return, nor for a folder that could not be
// opened (no handle), which gives nothing to flush them through.
error flush_folder(const folder& f);

// Describes `name` in `f`: type none, and success, when there is nothing
// of that name.
error look(const folder& f, const std::string& name, file_info& info);
// What the link `name` names: a path relative to the link's directory, or
// an absolute one.
error read_link(const folder& f, const std::string& name, std::string& target);
// Whether this user may replace the existing file `name`, as opening it
// for writing would be allowed.
error may_write(const folder& f, const std::string& name, const file_info& info);

// Creates `name`, which must not exist, for writing. With `like`, it is
// made for a copy of that file: readable by its owner alone until
// keep_attributes, or with that file's attributes where the system gives
// them at creation. The file made is the launcher's temporary one: until
// end_guard, a signal that would end the launcher (where the system has
// them: any it can hold back or catch) ends it only once the file is gone,
// moved into place or removed, and then with its usual effect. The system
// may hold such signals back from before the call, and lets them go again
// when it fails.
error create_new(const folder& f, const std::string& name, const file_info* like, handle& h);
// The file create_new made is gone, moved or removed: what its guard held
// back takes effect, and the main program gets the settings the launcher
// was started with.
void end_guard();
// Opens the existing file `name` for writing in place, from its start,
// without truncating it.
error open_write(const folder& f, const std::string& name, handle& h);
// Writes all of the bytes, or fails.
error write_all(handle h, const char* bytes, std::size_t size);
// Gives a new file what the file `old_name` of `f` had, described by
// `old`, where the system lets this user: the owner and group, the
// extended attributes and access lists, then the mode. `failed` tells
// which of them failed.
enum class attribute { owner, group, extended, mode };
error keep_attributes(handle h, const folder& f, const std::string& old_name, const file_info& old,
                      attribute& failed);
error size_of(handle h, std::uint64_t& size);
// Makes the file's data durable.
error flush(handle h);
error close(handle h);
// Closes a handle whose failure no longer matters.
void discard(handle h);
// Moves `from` over `to`, both in `f`, replacing `to` where it exists, or
// failing where the system cannot (traits().moves_over false).
error move_over(const folder& f, const std::string& from, const std::string& to);
error remove(const folder& f, const std::string& name);

// Opens a file for reading without blocking on what is not a file.
error open_read(const std::string& path, handle& h);
// The full name the system gives `path`, whether or not a file has it: its
// drive or root, its folders resolved, and the last name as the system
// takes it (DOS cuts it to 8.3, in capitals), so that two spellings of one
// name give the same text.
error full_name(const std::string& path, std::string& full);
// Takes the lock that launchers take turns under on the file `name` of
// `f`, open, waiting at most `wait_ms` for another process to let go of it:
// `taken` tells. It is this process's until the folder is closed; it holds
// no file open and bars no reader, writer or rename. A system or file
// system that gives none fails it with a code classified as no_lock.
error try_lock(folder& f, const std::string& name, std::uint64_t wait_ms, bool& taken);
// Whether this process may write a file up to `end` bytes from its start:
// a limit set on file sizes may forbid it.
error may_reach(std::uint64_t end);
// Describes an open file, following what led to it.
error info_of(handle h, file_info& info);
// Reads up to `room` bytes; `got` is 0 at the end of the file.
error read(handle h, char* into, std::size_t room, std::size_t& got);
// Makes the next read start `offset` bytes into the file.
error seek(handle h, std::uint64_t offset);

// The names of a directory, one at a time; `end` once there are no more.
error open_listing(const std::string& dir, handle& l);
error next_name(handle l, std::string& name, bool& end);
error close_listing(handle l);

// Writes bytes to a standard stream. A stream that cannot take them
// changes nothing else the launcher does.
enum class stream { out, err };
void write_stream(stream to, const char* bytes, std::size_t size);

// Runs the program `name` of the current directory in the launcher's
// place, with only its name as argument and the launcher's environment,
// standard streams and signal settings, and ends with its status: in the
// same process where the system can start a program so, else beside it,
// waited for. Returns only when the program cannot be started.
error start_program(const std::string& name);
// The status a run ends with when the program could not be started: past
// the point where start_program can return, the system's layer ends the
// run with it itself.
inline constexpr int no_start_status = ZOK_NO_START_STATUS;

}  // namespace zok::platform
