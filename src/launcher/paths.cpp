/*
 * Splits paths by the system's own separators and drive letters, and walks a folder's names
 * through a callback, on which the spelling search is built.
 */
#include "paths.hpp"

#include <cstddef>
#include <cstring>

namespace zok {

namespace {

// strchr also finds the string's closing null, so a null character has to be ruled out apart.
bool separator(char c) { return std::strchr(platform::traits().separators, c) != nullptr && c != '\0'; }

}  // namespace

place split(std::string_view path)
{
    std::size_t end = path.size();
    while (end > 0 && !separator(path[end - 1]))
        --end;
    // "C:NAME" lies in the current directory of drive C.
    if (end == 0 && platform::traits().drive_letters && path.size() >= 2 && path[1] == ':')
        end = 2;
    // The separator stays with the directory, so dir + base gives the path back; a path ending in
    // one has an empty base.
    return {std::string(path.substr(0, end)), std::string(path.substr(end))};
}

bool is_absolute(std::string_view path)
{
    if (!path.empty() && separator(path[0]))
        return true;
    return platform::traits().drive_letters && path.size() >= 2 && path[1] == ':';
}

platform::error each_name(const std::string& dir, void (*see)(void* context, const std::string& name),
                          void* context)
{
    platform::handle listing = platform::no_handle;
    platform::error e = platform::open_listing(dir, listing);
    if (e != platform::ok)
        return e;
    std::string name;
    for (bool end = false;;) {
        e = platform::next_name(listing, name, end);
        if (e != platform::ok || end)
            break;
        see(context, name);
    }
    // The listing is closed even after a failure, whose error then outranks the close's own.
    const platform::error closed = platform::close_listing(listing);
    return e != platform::ok ? e : closed;
}

platform::error look_up(const std::string& dir, spelling_search& search)
{
    return each_name(
        dir, [](void* context, const std::string& name) { static_cast<spelling_search*>(context)->see(name); },
        &search);
}

}  // namespace zok
