// Replacing ZOK.DFT so that a failure or a crash at any moment leaves the
// old file or the complete new one: the new text goes to a temporary file
// beside it, which is flushed and then moved over it.
#pragma once

#include <initializer_list>
#include <string_view>

#include "files.hpp"

namespace zok {

// Replaces the file `name` of the current directory, found without regard
// to letter case and through any symbolic link, with `text` (its pieces one
// after the other) in text mode, followed, when `more`, by what is left to
// read of `rest`, decoded and encoded again. `rest` is closed before the
// old file is replaced. Either the old file stays byte for byte, or the new
// one is complete and on disk; the old file's attributes and access carry
// over where the system allows. On failure nothing of the attempt is left,
// unless `warning` names what the system would not remove. On success
// `warning` tells of a step after the replacement that failed without
// undoing it, such as flushing the directory.
bool replace_file(const char* name, std::initializer_list<std::string_view> text, input& rest, bool more,
                  failure& why, failure& warning);

}  // namespace zok
