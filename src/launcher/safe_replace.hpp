// Replacing ZOK.DFT so that a failure or a crash at any moment leaves the
// old file or the complete new one: the new text goes to a temporary file
// beside it, which is flushed and then moved over it.
#pragma once

#include <string_view>

#include "failure.hpp"
#include "input.hpp"
#include "reference.hpp"

namespace zok {

// Replaces the file `ref` stands for, in the folder it holds open, as it
// was found without regard to letter case and through any symbolic link,
// with `text` in text mode, followed by what follows line 1 in `in`,
// decoded and encoded again. The input is closed before the old file is
// replaced. Either the old file
// stays byte for byte, or the new one is complete and on disk; the old
// file's attributes and access carry over where the system allows. On
// failure nothing of the attempt is left, unless a warning names what the
// system would not remove. On success a warning tells of a step after the
// replacement that failed without undoing it, such as flushing the
// directory.
bool replace_file(const reference& ref, std::string_view text, input& in, outcome& run);

}  // namespace zok
