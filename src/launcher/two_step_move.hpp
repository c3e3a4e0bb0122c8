// Where a move cannot replace a file (DOS): the old file moved aside and
// the new one moved to its name, and, at the next run, the recovery from a
// stop between the two.
#pragma once

#include "failure.hpp"
#include "platform.hpp"
#include "reference.hpp"
#include "temporary.hpp"

namespace zok {

// The old file moved aside, under a fixed name, so that the next run finds
// what a stopped one left (two_step_move.cpp tells what it then does).
constexpr const char* old_copy = "ZOK$OLD.DFT";

// The old file moved aside, the new one moved to its name, the old one
// removed.
bool move_aside_first(const platform::folder& f, const target& t, temporary& tmp, outcome& run);

// A replacement stopped half-way (a crash, a power cut) leaves its own
// files beside `name`: puts back the old file or the complete new one, and
// removes the rest, where their content shows them for the launcher's own.
// Anything else is left as it is and refused, and so is an `argument` that
// names one of those files. Nothing to do where a move replaces a file.
// Runs before the file is read.
bool recover_replacement(const char* name, const char* argument, failure& why);

}  // namespace zok
