// Paths as the system writes them, and the names of a folder gone
// through, as the search without regard to letter case goes through them.
#pragma once

#include <string>
#include <string_view>

#include "letter_case.hpp"
#include "platform.hpp"

namespace zok {

// A path as the directory it lies in (with its final separator, empty for
// the current directory) and its last component.
struct place {
    std::string dir;
    std::string base;
    std::string path() const { return dir + base; }
};
place split(std::string_view path);
bool is_absolute(std::string_view path);

// Shows every name of `dir` to `see`, with `context`. Returns the error
// that stopped the listing, if any.
platform::error each_name(const std::string& dir, void (*see)(void* context, const std::string& name),
                          void* context);
// Shows every name of `dir` to `search`, the same.
platform::error look_up(const std::string& dir, spelling_search& search);

}  // namespace zok
