// The DOS build's own means of calling the system: INT 21h with its
// registers, and the end of a run that the C++ library's error hooks and
// the start-up lead to. Everything is in one segment, so a pointer's offset
// is all DOS needs of it.
#pragma once

#include <cstdint>

namespace zok::dos {

// The registers of an INT 21h call: set what the function takes, read what
// it returns. DOS sets the carry flag on failure, with the error code in AX.
struct registers {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
    bool carry = false;
};
void call(registers& r);

// The offset DOS takes for a pointer into the program's segment.
inline std::uint16_t offset(const void* p)
{
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Writes to a DOS handle, ignoring any failure: for the last words of a run.
void write_handle(std::uint16_t handle, const char* bytes, std::uint16_t size);

// Ends the run with a refusal: "zok_dep: " and `what` on standard error,
// status 1. For what the C++ code cannot be told through a return value:
// the library's error hooks and an exhausted heap.
[[noreturn]] void refuse(const char* what);

}  // namespace zok::dos
