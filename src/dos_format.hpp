// "%.6f" for the DOS build, which has no C library: the one conversion the
// stamp text falls back on. Pure, so that the host can compare it with its
// own C library.
#pragma once

#include <cstddef>

namespace zok::dos {

// Writes `value` as "%.6f" does, correctly rounded, half to even, for every
// magnitude below 2^43 (which every calendar of 16-bit fields stays under),
// infinities and NaN; larger magnitudes give -1, an encoding error. Writes
// at most `room - 1` characters and a terminating zero, and returns the
// length the whole text has, as snprintf does.
int format_fixed6(double value, char* out, std::size_t room);

}  // namespace zok::dos
