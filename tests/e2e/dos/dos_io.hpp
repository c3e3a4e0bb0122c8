// What the DOS test programs share: files by handle and a little text, over
// the launcher's own INT 21h call (src/dos/dos_system.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos_system.hpp"

namespace zok::dos_test {

// The program segment prefix, at offset 0 of the segment (the linker
// script's symbol).
extern "C" const unsigned char zok_dos_psp[256];

inline std::uint16_t code_segment()
{
    std::uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return cs;
}

// A byte of another segment, such as the environment's.
inline unsigned char far_byte(std::uint16_t segment, std::uint16_t at)
{
    unsigned char b;
    asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(b) : "r"(segment), "r"(std::uint32_t{at}));
    return b;
}

inline std::uint16_t psp_word(std::size_t at)
{
    return static_cast<std::uint16_t>(zok_dos_psp[at] | zok_dos_psp[at + 1] << 8);
}

// The value of NAME in the environment, into `into`; false without one.
template <std::size_t N>
inline bool environment_value(const char* name, char (&into)[N])
{
    const std::uint16_t environment = psp_word(0x2c);
    for (std::uint16_t at = 0; far_byte(environment, at) != '\0';) {
        std::uint16_t i = 0;
        while (name[i] != '\0' && far_byte(environment, static_cast<std::uint16_t>(at + i)) == name[i])
            ++i;
        at = static_cast<std::uint16_t>(at + i);
        const bool found = name[i] == '\0' && far_byte(environment, at) == '=';
        std::size_t n = 0;
        if (found) {
            for (++at; far_byte(environment, at) != '\0' && n + 1 < N; ++at)
                into[n++] = static_cast<char>(far_byte(environment, at));
            into[n] = '\0';
            return true;
        }
        while (far_byte(environment, at) != '\0')
            ++at;
        ++at;
    }
    return false;
}

// The segment and offset an interrupt vector holds (INT 21h 35h).
struct vector {
    std::uint16_t segment, at;
};
inline vector get_vector(std::uint8_t number)
{
    vector v;
    asm volatile("pushw %%es\n\t"
                 "int $0x21\n\t"
                 "movw %%es, %%cx\n\t"
                 "popw %%es"
                 : "=b"(v.at), "=c"(v.segment)
                 : "a"(static_cast<std::uint16_t>(0x3500 | number))
                 : "memory");
    return v;
}

// Creates (or truncates) a file; returns its handle, or -1.
inline long create_file(const char* name)
{
    dos::registers r;
    r.ax = 0x3c00;
    r.dx = dos::offset(name);
    dos::call(r);
    return r.carry ? -1 : r.ax;
}

// Opens a file for reading; returns its handle, or -1.
inline long open_file(const char* name)
{
    dos::registers r;
    r.ax = 0x3d00;
    r.dx = dos::offset(name);
    dos::call(r);
    return r.carry ? -1 : r.ax;
}

inline std::uint16_t read_file(long handle, char* into, std::uint16_t room)
{
    dos::registers r;
    r.ax = 0x3f00;
    r.bx = static_cast<std::uint16_t>(handle);
    r.cx = room;
    r.dx = dos::offset(into);
    dos::call(r);
    return r.carry ? 0 : r.ax;
}

inline void close_file(long handle)
{
    dos::registers r;
    r.ax = 0x3e00;
    r.bx = static_cast<std::uint16_t>(handle);
    dos::call(r);
}

inline std::size_t length(const char* s)
{
    std::size_t n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

inline void put(long handle, const char* s)
{
    dos::write_handle(static_cast<std::uint16_t>(handle), s, static_cast<std::uint16_t>(length(s)));
}

inline void put_number(long handle, unsigned long n)
{
    char digits[12];
    char* p = digits + sizeof digits;
    *--p = '\0';
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    put(handle, p);
}

// The next word of the command tail, made a name of its own in `into`.
inline const unsigned char* word(const unsigned char* p, const unsigned char* end, char (&into)[80])
{
    while (p < end && *p == ' ')
        ++p;
    std::size_t n = 0;
    while (p < end && *p != ' ' && n + 1 < sizeof into)
        into[n++] = static_cast<char>(*p++);
    into[n] = '\0';
    return p;
}

// A .COM is given all free memory: it keeps one segment, so that there is
// room to start another program.
inline void keep_one_segment()
{
    dos::registers r;
    r.ax = 0x4a00;
    r.bx = 0x1000;
    dos::call(r);
}

// INT 21h 4B00h's parameter block.
struct exec_block {
    std::uint16_t environment;
    std::uint16_t tail_offset, tail_segment;
    std::uint16_t fcb1_offset, fcb1_segment;
    std::uint16_t fcb2_offset, fcb2_segment;
} __attribute__((packed));

inline constexpr unsigned char blank_fcb[16] = {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// What a program is started with: the command tail from `p` to `end`, two
// blank FCBs, and the environment at segment `environment` (0: a copy of
// this program's). DOS takes them by their offsets in this segment, so a
// program_start lives in static storage.
struct program_start {
    unsigned char tail[128];
    exec_block block;

    void prepare(const unsigned char* p, const unsigned char* end, std::uint16_t environment)
    {
        const auto n = static_cast<std::size_t>(end - p);
        tail[0] = static_cast<unsigned char>(n);
        for (std::size_t i = 0; i < n; ++i)
            tail[1 + i] = p[i];
        tail[1 + n] = '\r';
        const std::uint16_t cs = code_segment();
        block = {environment, dos::offset(tail), cs, dos::offset(blank_fcb), cs, dos::offset(blank_fcb), cs};
    }

    // Starts `program` and waits for it: the carry and DOS's error in `r`.
    void run(const char* program, dos::registers& r)
    {
        r = {};
        r.ax = 0x4b00;
        r.dx = dos::offset(program);
        r.bx = dos::offset(&block);
        dos::call(r);
    }
};

}  // namespace zok::dos_test
