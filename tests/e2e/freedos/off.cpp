// OFF.COM: ends a FreeDOS boot under QEMU, whose isa-debug-exit device at
// port F4h ends QEMU with status 2 * N + 1 for the byte N written to it.
//
//   OFF [N]      N from 0 to 127, 0 by default
//
// DOS's disk buffers are written out first: what the batch wrote is on the
// images when QEMU has ended.
#include <cstdint>

#include "dos_io.hpp"

using namespace zok;
using namespace zok::dos_test;

int main()
{
    char word_read[80];
    const unsigned char* p = zok_dos_psp + 0x81;
    word(p, p + zok_dos_psp[0x80], word_read);
    std::uint8_t n = 0;
    for (const char* c = word_read; *c >= '0' && *c <= '9'; ++c)
        n = static_cast<std::uint8_t>(n * 10 + (*c - '0'));
    dos::registers r;
    r.ax = 0x0d00;
    dos::call(r);
    asm volatile("outb %0, $0xf4" : : "a"(n));
    // Without the device, the batch goes on, and its time limit ends it.
    put(2, "OFF: no isa-debug-exit device at port F4h\r\n");
    return 1;
}
