// The DOS build's one way into the system, INT 21h, and the last words of
// a run that the C++ code cannot return from.
#include <cstddef>
#include <cstdint>

#include "dos_system.hpp"

// The C library's functions are defined in dos_strings.cpp; its header,
// which declares some of them as C++ overloads, is left out.
extern "C" std::size_t strlen(const char* s);

namespace zok::dos {

void call(registers& r)
{
    std::uint16_t ax = r.ax, bx = r.bx, cx = r.cx, dx = r.dx, si = r.si, di = r.di;
    bool carry;
    // DOS keeps the upper halves of the 32-bit registers, which it never
    // uses; function 59h alone loses DS, ES and BP, so they are kept here
    // for every call.
    asm volatile("pushw %%ds\n\t"
                 "pushw %%es\n\t"
                 "pushl %%ebp\n\t"
                 "int $0x21\n\t"
                 "popl %%ebp\n\t"
                 "popw %%es\n\t"
                 "popw %%ds"
                 : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si), "+D"(di), "=@ccc"(carry)
                 :
                 : "memory");
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    r.si = si;
    r.di = di;
    r.carry = carry;
}

void write_handle(std::uint16_t handle, const char* bytes, std::uint16_t size)
{
    registers r;
    r.ax = 0x4000;
    r.bx = handle;
    r.cx = size;
    r.dx = offset(bytes);
    call(r);
}

void refuse(const char* what)
{
    constexpr char prefix[] = "zok_dep: ";
    write_handle(2, prefix, sizeof prefix - 1);
    write_handle(2, what, static_cast<std::uint16_t>(strlen(what)));
    write_handle(2, "\r\n", 2);
    registers r;
    r.ax = 0x4c01;
    call(r);
    __builtin_unreachable();
}

}  // namespace zok::dos
