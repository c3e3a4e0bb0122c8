// Another program's save seen before the old file is replaced, and a
// launcher's rewrite told apart from one.
#pragma once

#include <string>

#include "failure.hpp"
#include "input.hpp"
#include "platform.hpp"
#include "reference.hpp"

namespace zok {

// Whether the file about to be replaced is still the one that was read
// or found: another program's save meanwhile is not to be lost. Another
// launcher's rewrite of the same text, which `tmp` holds too, loses
// nothing but its stamp, and launchers started together must all go on.
bool unchanged(const platform::folder& f, const target& t, const input& in, const std::string* tmp, failure& why);

}  // namespace zok
