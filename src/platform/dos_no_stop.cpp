// The launcher's side of dos_hooks.hpp: no switch.
#include "dos_hooks.hpp"

namespace zok::dos {

long refused_change() { return 0; }
void changed_disk() {}
void clock_call(registers& r) { call(r); }

}  // namespace zok::dos
