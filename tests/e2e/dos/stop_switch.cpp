// ZOK_STOP.EXE's side of src/platform/dos_hooks.hpp, the DOS launcher that
// the tests run, with switches in its environment:
//   ZOK_STOP=N   ends the run right after the Nth call that changes the
//                disk, as a machine stopped there would, for the next run
//                to find what it left. DOS closes the files of an ended
//                program, which a power cut would not: the closest DOSBox
//                comes.
//   ZOK_FAIL=N   fails the Nth call that would change the disk, access
//                denied, without making it: a call failing late, where
//                DOS itself gives no means to make it fail.
//   ZOK_CLOCK=A,B,...  the clock's answers, one a call in the order the
//                launcher makes them: YYYYMMDD to a reading of the date,
//                HHMMSS to one of the time; past the last, the real clock.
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

// Where the value of `key` (with its "=") begins in the environment; 0
// without one (no value can begin at the environment's first byte).
std::uint16_t environment_value(const char* key)
{
    for (std::uint16_t at = 0; environment_byte(at) != '\0';) {
        std::uint16_t i = 0;
        while (key[i] != '\0' &&
               environment_byte(static_cast<std::uint16_t>(at + i)) == static_cast<unsigned char>(key[i]))
            ++i;
        if (key[i] == '\0')
            return static_cast<std::uint16_t>(at + i);
        while (environment_byte(at) != '\0')
            ++at;
        ++at;
    }
    return 0;
}

// The number at `at` of the environment, `at` left past it.
long number_at(std::uint16_t& at)
{
    long n = 0;
    for (unsigned char c; at != 0 && (c = environment_byte(at)) >= '0' && c <= '9'; ++at)
        n = n * 10 + (c - '0');
    return n;
}

// The number set as `key`; 0 without.
long environment_number(const char* key)
{
    std::uint16_t at = environment_value(key);
    return number_at(at);
}

// Counts down to the Nth call of a switch set to N; true at it.
bool due(long& left) { return left > 0 && --left == 0; }

}  // namespace

long refused_change()
{
    constexpr long access_denied = 5;
    static long left = environment_number("ZOK_FAIL=");
    return due(left) ? access_denied : 0;
}

void changed_disk()
{
    static long left = environment_number("ZOK_STOP=");
    if (due(left)) {
        registers r;
        r.ax = 0x4c63;
        dos::call(r);
    }
}

void clock_call(registers& r)
{
    static std::uint16_t next = environment_value("ZOK_CLOCK=");
    if (next == 0 || environment_byte(next) == '\0') {
        dos::call(r);
        return;
    }
    const long n = number_at(next);
    if (environment_byte(next) == ',')
        ++next;
    if (r.ax == 0x2a00) {
        // CX the year, DH the month, DL the day.
        r.cx = static_cast<std::uint16_t>(n / 10000);
        r.dx = static_cast<std::uint16_t>(n / 100 % 100 << 8 | n % 100);
    } else {
        // CH the hour, CL the minute, DH the second, DL its hundredths.
        r.cx = static_cast<std::uint16_t>(n / 10000 << 8 | n / 100 % 100);
        r.dx = static_cast<std::uint16_t>(n % 100 << 8);
    }
}

}  // namespace zok::dos
