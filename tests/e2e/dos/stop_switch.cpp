// ZOK_STOP.EXE's side of src/platform/dos_hooks.hpp, the DOS launcher that
// the tests run: ZOK_STOP=N in the environment ends the run right after the
// Nth call that changes the disk, as a machine stopped there would, for the
// next run to find what it left. DOS closes the files of an ended program,
// which a power cut would not: the closest DOSBox comes.
#include <cstdint>

#include "dos_hooks.hpp"
#include "dos_system.hpp"

// The program segment prefix, at offset 0 of the segment.
extern "C" const unsigned char zok_dos_psp[256];

namespace zok::dos {

namespace {

unsigned char environment_byte(std::uint16_t at)
{
    const auto segment = static_cast<std::uint16_t>(zok_dos_psp[0x2c] | zok_dos_psp[0x2d] << 8);
    unsigned char b;
    asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(b) : "r"(segment), "r"(std::uint32_t{at}));
    return b;
}

// The number set as `key` (with its "=") in the environment; 0 without.
long environment_number(const char* key)
{
    for (std::uint16_t at = 0; environment_byte(at) != '\0';) {
        std::uint16_t i = 0;
        while (key[i] != '\0' &&
               environment_byte(static_cast<std::uint16_t>(at + i)) == static_cast<unsigned char>(key[i]))
            ++i;
        at = static_cast<std::uint16_t>(at + i);
        if (key[i] == '\0') {
            long n = 0;
            for (unsigned char c; (c = environment_byte(at)) >= '0' && c <= '9'; ++at)
                n = n * 10 + (c - '0');
            return n;
        }
        while (environment_byte(at) != '\0')
            ++at;
        ++at;
    }
    return 0;
}

}  // namespace

void changed_disk()
{
    static long left = environment_number("ZOK_STOP=");
    if (left > 0 && --left == 0) {
        registers r;
        r.ax = 0x4c63;
        dos::call(r);
    }
}

// ZOK_MIDNIGHT=1: the clock answers as midnight between its calls would:
// the date 2026-02-28, then the time 00:00:05, then each date 2026-03-01.
void clock_call(registers& r)
{
    static const bool midnight = environment_number("ZOK_MIDNIGHT=") == 1;
    static bool date_read = false;
    if (!midnight) {
        dos::call(r);
    } else if (r.ax == 0x2a00) {
        r.cx = 2026;
        r.dx = date_read ? 0x0301 : 0x021c;
        date_read = true;
    } else {
        r.cx = 0;
        r.dx = 5 << 8;
    }
}

}  // namespace zok::dos
