// The causes of failure a user meets, in the launcher's own words. Every
// platform maps its error numbers onto these, so that a message reads the
// same on every system; what is not here keeps the system's own text.
#pragma once

namespace zok {

enum class known_error {
    not_found,
    access_denied,
    read_only_file_system,
    disk_full,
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
};

const char* french(known_error e);

}  // namespace zok
