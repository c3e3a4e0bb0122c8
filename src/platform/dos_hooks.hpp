// Where the tests' build of the DOS launcher, ZOK_STOP.EXE, steps into the
// platform layer: the launcher links dos_no_stop.cpp, which does nothing
// but the call itself, and the tests' build tests/e2e/dos/stop_switch.cpp.
// The link-time optimisation inlines the former away: the launcher carries
// nothing of the switch.
#pragma once

#include "dos_system.hpp"

namespace zok::dos {

// Before each call that changes the disk: an error to give in its place,
// the call not made; 0 to make it.
long refused_change();
// After each call that changed the disk.
void changed_disk();
// In place of each INT 21h call that reads the clock (2Ah, 2Ch).
void clock_call(registers& r);

}  // namespace zok::dos
