// The write in place, where no temporary file can be made or none can be
// moved over the old file: safe only when the new text differs from the
// old in its first sector alone, which is then written over it.
#pragma once

#include <string_view>

#include "failure.hpp"
#include "input.hpp"
#include "platform.hpp"
#include "reference.hpp"
#include "temporary.hpp"

namespace zok {

// Both refuse at the step `original`, the one the write in place stands in
// for, where the new text differs from the old beyond its first sector.

// No temporary file could be made: the new text is made again as it goes
// out, and compared.
bool rewrite_in_place(const platform::folder& f, const target& t, std::string_view text, input& in, step original,
                      failure& why);
// The temporary file holds the new text, but cannot be moved over the old.
bool rewrite_from_temporary(const platform::folder& f, const target& t, const temporary& tmp, const input& in,
                            step original, failure& why);

}  // namespace zok
