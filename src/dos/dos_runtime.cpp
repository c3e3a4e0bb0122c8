// The DOS build's runtime: what a C library and the compiler's support
// library give the other builds, as much as the launcher's C++ code calls
// for and no more. The command tail as argv, the memory functions, a small
// heap under operator new, the C++ library's error hooks and 64-bit
// division.
#include <bits/functexcept.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "dos_system.hpp"

// The C library's functions are defined below; its header, which declares
// some of them as C++ overloads, is left out.
extern "C" std::size_t strlen(const char* s);

// Set by the linker script.
extern "C" char zok_dos_heap_start[];
extern "C" char zok_dos_heap_end[];
using init_function = void (*)();
extern "C" init_function zok_dos_init_array_start[];
extern "C" init_function zok_dos_init_array_end[];
// The program segment prefix, at offset 0 of the segment.
extern "C" const unsigned char zok_dos_psp[256];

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

// --- The heap: the room between the bss and the stack's reserve, as one
// list of free blocks in address order, first fit, neighbours merged on
// release. The launcher's allocations are few: the first six lines as they
// grow, file names and messages.
namespace {

struct free_block {
    std::size_t size;  // of the whole block, its header included
    free_block* next;
};
constexpr std::size_t header = sizeof(std::size_t);
constexpr std::size_t smallest = sizeof(free_block);

free_block* free_list = nullptr;

void heap_start()
{
    auto* const first = reinterpret_cast<free_block*>(zok_dos_heap_start);
    first->size = static_cast<std::size_t>(zok_dos_heap_end - zok_dos_heap_start);
    first->next = nullptr;
    free_list = first;
}

void* allocate(std::size_t n)
{
    if (n > static_cast<std::size_t>(zok_dos_heap_end - zok_dos_heap_start))
        return nullptr;
    std::size_t need = (n + header + 3) & ~std::size_t{3};
    if (need < smallest)
        need = smallest;
    for (free_block** link = &free_list; *link != nullptr; link = &(*link)->next) {
        free_block* const b = *link;
        if (b->size < need)
            continue;
        if (b->size - need >= smallest) {
            auto* const rest = reinterpret_cast<free_block*>(reinterpret_cast<char*>(b) + need);
            rest->size = b->size - need;
            rest->next = b->next;
            *link = rest;
            b->size = need;
        } else {
            *link = b->next;
        }
        return reinterpret_cast<char*>(b) + header;
    }
    return nullptr;
}

void release(void* p)
{
    if (p == nullptr)
        return;
    auto* const b = reinterpret_cast<free_block*>(static_cast<char*>(p) - header);
    free_block* before = nullptr;
    free_block* after = free_list;
    while (after != nullptr && after < b) {
        before = after;
        after = after->next;
    }
    b->next = after;
    if (after != nullptr && reinterpret_cast<char*>(b) + b->size == reinterpret_cast<char*>(after)) {
        b->size += after->size;
        b->next = after->next;
    }
    if (before == nullptr) {
        free_list = b;
    } else if (reinterpret_cast<char*>(before) + before->size == reinterpret_cast<char*>(b)) {
        before->size += b->size;
        before->next = b->next;
    } else {
        before->next = b;
    }
}

// The heap is the one limit a DFT file can reach here: its first six
// lines are held whole.
void* allocate_or_refuse(std::size_t n)
{
    void* const p = allocate(n);
    if (p == nullptr)
        zok::dos::refuse("memoire insuffisante");
    return p;
}

}  // namespace

void* operator new(std::size_t n) { return allocate_or_refuse(n); }
void* operator new[](std::size_t n) { return allocate_or_refuse(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

// --- The C++ library's error hooks. Built without exceptions, the library
// calls these where it would throw; none can return, and each ends the run
// as a refusal, before the rewrite or with the old file kept.
namespace std {

void __throw_bad_alloc() { zok::dos::refuse("memoire insuffisante"); }
void __throw_bad_array_new_length() { zok::dos::refuse("memoire insuffisante"); }
void __throw_length_error(const char*) { zok::dos::refuse("memoire insuffisante (texte trop long)"); }
void __throw_logic_error(const char*) { zok::dos::refuse("erreur interne (logique)"); }
void __throw_out_of_range(const char*) { zok::dos::refuse("erreur interne (hors limites)"); }
void __throw_out_of_range_fmt(const char*, ...) { zok::dos::refuse("erreur interne (hors limites)"); }
void __throw_invalid_argument(const char*) { zok::dos::refuse("erreur interne (argument invalide)"); }

}  // namespace std

extern "C" {

void __cxa_pure_virtual() { zok::dos::refuse("erreur interne (fonction virtuelle pure)"); }
void abort() { zok::dos::refuse("erreur interne (arret)"); }

// --- Memory and strings. The copies go by the 386's string instructions,
// with 32-bit addressing as the compiler's pointers are 32-bit offsets.
void* memcpy(void* to, const void* from, std::size_t n)
{
    void* d = to;
    asm volatile("rep movsb (%%esi), %%es:(%%edi)" : "+D"(d), "+S"(from), "+c"(n) : : "memory");
    return to;
}

void* memmove(void* to, const void* from, std::size_t n)
{
    if (to <= from || static_cast<const char*>(from) + n <= to)
        return memcpy(to, from, n);
    // Overlapping with the source first: copied from the end backwards.
    void* d = static_cast<char*>(to) + n - 1;
    const void* s = static_cast<const char*>(from) + n - 1;
    asm volatile("std\n\trep movsb (%%esi), %%es:(%%edi)\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    return to;
}

void* memset(void* to, int c, std::size_t n)
{
    void* d = to;
    asm volatile("rep stosb %%al, %%es:(%%edi)" : "+D"(d), "+c"(n) : "a"(c) : "memory");
    return to;
}

int memcmp(const void* a, const void* b, std::size_t n)
{
    const auto* p = static_cast<const unsigned char*>(a);
    const auto* q = static_cast<const unsigned char*>(b);
    for (; n != 0; --n, ++p, ++q) {
        if (*p != *q)
            return *p < *q ? -1 : 1;
    }
    return 0;
}

void* memchr(const void* s, int c, std::size_t n)
{
    const auto* p = static_cast<const unsigned char*>(s);
    for (; n != 0; --n, ++p) {
        if (*p == static_cast<unsigned char>(c))
            return const_cast<unsigned char*>(p);
    }
    return nullptr;
}

std::size_t strlen(const char* s)
{
    const char* p = s;
    while (*p != '\0')
        ++p;
    return static_cast<std::size_t>(p - s);
}

char* strchr(const char* s, int c)
{
    for (;; ++s) {
        if (*s == static_cast<char>(c))
            return const_cast<char*>(s);
        if (*s == '\0')
            return nullptr;
    }
}

// --- 64-bit division, which the 386 does not have: its 64-by-32-bit
// division twice when the divisor fits 32 bits (every division the stamp
// text makes), else bit by bit.
std::uint64_t __udivmoddi4(std::uint64_t n, std::uint64_t d, std::uint64_t* rest)
{
    std::uint64_t q;
    if (d >> 32 == 0) {
        const auto d32 = static_cast<std::uint32_t>(d);
        const auto high = static_cast<std::uint32_t>(n >> 32);
        std::uint32_t r = high % d32;
        std::uint32_t low;
        asm("divl %4" : "=a"(low), "=d"(r) : "a"(static_cast<std::uint32_t>(n)), "d"(r), "rm"(d32));
        q = (std::uint64_t{high / d32} << 32) | low;
        if (rest != nullptr)
            *rest = r;
        return q;
    }
    q = 0;
    std::uint64_t r = 0;
    for (int bit = 63; bit >= 0; --bit) {
        r = (r << 1) | ((n >> bit) & 1);
        if (r >= d) {
            r -= d;
            q |= std::uint64_t{1} << bit;
        }
    }
    if (rest != nullptr)
        *rest = r;
    return q;
}

std::uint64_t __udivdi3(std::uint64_t n, std::uint64_t d) { return __udivmoddi4(n, d, nullptr); }

std::uint64_t __umoddi3(std::uint64_t n, std::uint64_t d)
{
    std::uint64_t r;
    __udivmoddi4(n, d, &r);
    return r;
}

// Signed: the quotient truncated towards zero, the remainder with the
// dividend's sign, as C++ divides.
std::int64_t __divmoddi4(std::int64_t n, std::int64_t d, std::int64_t* rest)
{
    const std::uint64_t un = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    const std::uint64_t ud = d < 0 ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
    std::uint64_t ur;
    std::uint64_t uq = __udivmoddi4(un, ud, &ur);
    if ((n < 0) != (d < 0))
        uq = 0 - uq;
    if (n < 0)
        ur = 0 - ur;
    if (rest != nullptr)
        *rest = static_cast<std::int64_t>(ur);
    return static_cast<std::int64_t>(uq);
}

std::int64_t __divdi3(std::int64_t n, std::int64_t d) { return __divmoddi4(n, d, nullptr); }

std::int64_t __moddi3(std::int64_t n, std::int64_t d)
{
    std::int64_t r;
    __divmoddi4(n, d, &r);
    return r;
}

// --- From the start-up to main: the heap, static constructors, and the
// first word of the command tail as argv[1]. The tail is at PSP:0081h, its
// length at PSP:0080h, ended by a carriage return; DOS leaves the case of
// what was typed as it was.
int zok_dos_argc = 1;
char* zok_dos_argv[3];

void zok_dos_prepare()
{
    heap_start();
    for (init_function* f = zok_dos_init_array_start; f != zok_dos_init_array_end; ++f)
        (*f)();

    static char program[] = "ZOK_DEP";
    static char word[128];
    zok_dos_argv[0] = program;
    const unsigned char* const psp = zok_dos_psp;
    const std::size_t length = psp[0x80] < 127 ? psp[0x80] : 127;
    const unsigned char* p = psp + 0x81;
    const unsigned char* const end = p + length;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    std::size_t n = 0;
    while (p < end && *p != ' ' && *p != '\t' && *p != '\r')
        word[n++] = static_cast<char>(*p++);
    if (n > 0) {
        word[n] = '\0';
        zok_dos_argv[1] = word;
        zok_dos_argc = 2;
    }
}

}  // extern "C"
