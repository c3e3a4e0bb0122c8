// The launcher's own words: the steps that can fail and the causes of
// failure a user meets. Every platform classifies its error numbers as
// these causes, once (platform::classify), so that a message reads the
// same on every system; a cause without words keeps the system's own text.
#pragma once

namespace zok {

enum class known_error {
    not_found,
    access_denied,
    read_only_file_system,
    disk_full,
    directory_full,
    quota_exceeded,
    io_error,
    is_directory,
    name_too_long,
    too_many_links,
    too_many_symbolic_links,
    file_too_large,
    not_directory,
    too_many_open_files,
    not_regular,
    several_spellings,
    busy,
    not_in_place,
    foreign_link,
    changed_meanwhile,
    out_of_memory,
    lock_held,
    value_too_large,
    launcher_copy,
    not_launcher_copies,
    // A name the system will not replace while it uses it, as a file
    // mounted over another: said as busy.
    in_use,
    // The causes the launcher acts on without words of its own: the
    // system's say them.
    // A name that is taken, as creating a new file meets.
    name_taken,
    // A system or file system that gives no lock.
    no_lock,
    // Any other.
    other,
};

// Said after a reason when a write in place failed once it had begun.
extern const char* const may_have_changed;
// Said after the name of the file to keep, among files the launcher leaves
// as they are.
extern const char* const to_keep;

// Empty for the causes without words.
const char* french(known_error e);

// What the launcher was doing when it failed.
enum class step {
    open,
    read,
    read_directory,
    open_directory,
    close_directory,
    replace,
    write,
    create_temporary,
    change_owner,
    change_group,
    change_mode,
    copy_extended_attributes,
    flush,
    close,
    rename,
    remove_temporary,
    flush_directory,
    lock,
    read_clock,
    recover,
};

const char* french(step s);

}  // namespace zok
