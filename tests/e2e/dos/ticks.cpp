// TICKS.COM: starts a program N times in a row and counts the BIOS clock
// ticks (18.2 a second) they took, for the benchmark's DOS figures.
//
//   TICKS N PROGRAM [TAIL]
//
// Each start is INT 21h 4B00h, as COMMAND.COM makes it: TAIL (all that
// follows PROGRAM, the separating space included) as the command tail and
// a copy of this program's environment. Writes, on standard output,
//   starts=   N
//   ticks=    the ticks between the first start and the last exit
// and ends with status 0; a start DOS refuses, or an exit code other than 0,
// stops the count: "start failed E at run K" or "status S at run K", status
// 1, as a figure for runs that did not do their work would mean nothing.
#include <cstdint>

#include "dos_io.hpp"

using namespace zok;
using namespace zok::dos_test;

namespace {

// The BIOS counts the timer's interrupts since midnight in the double word
// at 0040:006Ch, and starts again from 0 after this many.
constexpr std::uint32_t ticks_a_day = 0x1800b0;

std::uint32_t bios_ticks()
{
    std::uint32_t n;
    // One 32-bit read, which the timer's interrupt cannot split.
    asm volatile("movw %1, %%fs\n\tmovl %%fs:0x6c, %0" : "=r"(n) : "r"(std::uint16_t{0x40}) : "memory");
    return n;
}

int usage()
{
    put(2, "usage: TICKS N PROGRAM [TAIL]\r\n");
    return 1;
}

}  // namespace

int main()
{
    char count[80], program[80];
    const unsigned char* p = zok_dos_psp + 0x81;
    const unsigned char* const end = p + zok_dos_psp[0x80];
    p = word(p, end, count);
    p = word(p, end, program);
    unsigned long starts = 0;
    std::size_t digits = 0;
    for (; count[digits] >= '0' && count[digits] <= '9' && starts < 100000; ++digits)
        starts = starts * 10 + static_cast<unsigned long>(count[digits] - '0');
    if (digits == 0 || count[digits] != '\0' || starts == 0 || program[0] == '\0')
        return usage();

    static program_start start;
    start.prepare(p, end, psp_word(0x2c));
    keep_one_segment();
    dos::registers r;

    // Started on a tick's edge, the count is short by less than one tick
    // rather than off by up to one either way.
    const std::uint32_t edge = bios_ticks();
    std::uint32_t first;
    while ((first = bios_ticks()) == edge) {
    }
    for (unsigned long run = 1; run <= starts; ++run) {
        start.run(program, r);
        if (r.carry) {
            put(1, "start failed ");
            put_number(1, r.ax);
            put(1, " at run ");
            put_number(1, run);
            put(1, "\r\n");
            return 1;
        }
        r = {};
        r.ax = 0x4d00;
        dos::call(r);
        if ((r.ax & 0xff) != 0) {
            put(1, "status ");
            put_number(1, r.ax & 0xff);
            put(1, " at run ");
            put_number(1, run);
            put(1, "\r\n");
            return 1;
        }
    }
    const std::uint32_t last = bios_ticks();
    // Past midnight the count starts again; a run of a day or more is not
    // what this measures.
    const std::uint32_t ticks = last >= first ? last - first : last + ticks_a_day - first;

    put(1, "starts=");
    put_number(1, starts);
    put(1, "\r\nticks=");
    put_number(1, ticks);
    put(1, "\r\n");
    return 0;
}
