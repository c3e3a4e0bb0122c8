// Replacing ZOK.DFT so that a failure or a crash at any moment leaves the
// old file or the complete new one: the new text goes to a temporary file
// beside it, which is flushed and then moved over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "failure.hpp"
#include "input.hpp"
#include "reference.hpp"

namespace zok {

// What follows the new text: the rest of an input, from `at` on disk, in
// text mode. When `held`, the bytes from there on are in hand up to where
// the input was left, and the rest follows them.
struct old_rest {
    input& in;
    bool any = false;
    std::uint64_t at = 0;
    bool held = false;
    char* bytes = nullptr;
    std::size_t size = 0;
};

// Replaces the file `ref` stands for, in the folder it holds open, as it
// was found without regard to letter case and through any symbolic link,
// with `text` in text mode, followed by `rest`, decoded and encoded again. The input is closed
// before the old file is replaced. Either the old file stays byte for
// byte, or the new one is complete and on disk; the old file's attributes
// and access carry over where the system allows. On failure nothing of the
// attempt is left, unless `warning` names what the system would not
// remove. On success `warning` tells of a step after the replacement that
// failed without undoing it, such as flushing the directory.
bool replace_file(const reference& ref, std::string_view text, old_rest& rest, failure& why, failure& warning);

// Where the system cannot move a file over another, a replacement stopped
// half-way (a crash, a power cut) leaves its own files beside `name`: puts
// back the old file or the complete new one, and removes the rest, where
// their content shows them for the launcher's own. Anything else is left
// as it is and refused, and so is an `argument` that names one of those
// files. Nothing to do elsewhere. Runs before the file is read.
bool recover_replacement(const char* name, const char* argument, failure& why);

}  // namespace zok
