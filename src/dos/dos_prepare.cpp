// From the start-up to main: the heap, static constructors, and the
// first word of the command tail as argv[1]. The tail is at PSP:0081h, its
// length at PSP:0080h, ended by a carriage return; DOS leaves the case of
// what was typed as it was.
#include <cstddef>

#include "dos_heap.hpp"

// Set by the linker script.
using init_function = void (*)();
extern "C" init_function zok_dos_init_array_start[];
extern "C" init_function zok_dos_init_array_end[];
// The program segment prefix, at offset 0 of the segment.
extern "C" const unsigned char zok_dos_psp[256];

extern "C" {

int zok_dos_argc = 1;
char* zok_dos_argv[3];

void zok_dos_prepare()
{
    zok::dos::heap::start();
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
