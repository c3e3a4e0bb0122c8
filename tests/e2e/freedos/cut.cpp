// CUT.COM: a power cut just before a chosen sector write to one disk, for
// the FreeDOS tests under QEMU. Left resident, it hooks INT 13h, through
// which the kernel reaches the disks, and counts the sectors written to
// the drive it watches (functions 03h and 43h); just before the Nth, it
// ends QEMU through its isa-debug-exit device (port F4h), with status
// 2 * 33 + 1 = 67. A call that would write the Nth among others writes
// the sectors before it through the BIOS first, as a disk losing its power
// mid-call would have.
//
//   CUT DRIVE N      watches DRIVE (A, B, or C for the first hard disk),
//                    cuts before its Nth sector write; N = 0 only counts
//   CUT ? FILE       writes the resident count to FILE, in decimal;
//                    status 1 when no CUT.COM is resident
#include <cstdint>

#include "dos_io.hpp"

using namespace zok;
using namespace zok::dos_test;

extern "C" {
extern std::uint16_t cut_old[2];  // the handler it chains to, offset then segment
extern std::uint16_t cut_done;    // sectors written so far
extern std::uint16_t cut_at;      // the write to cut before, from 1; 0: none
extern std::uint8_t cut_drive;    // the BIOS's number of the drive watched
void cut_int13();
}

// What a caller asks the resident handler for its count with, and the word
// it answers with in BX.
constexpr std::uint16_t query = 0xe75a;
constexpr std::uint16_t answer = 0x4b5a;

// Plain 16-bit code: it runs on the caller's stack, with the caller's DS.
asm(R"(
    .code16
    .section .data.cut, "aw"
    .globl  cut_old, cut_done, cut_at, cut_drive
cut_old:
    .word   0, 0
cut_done:
    .word   0
cut_at:
    .word   0
cut_drive:
    .byte   0

    .section .text.cut, "ax"
    .globl  cut_int13
cut_int13:
    cmpw    $0xe75a, %ax
    je      cut_query
    cmpb    %cs:cut_drive, %dl
    jne     cut_chain
    cmpb    $0x03, %ah
    je      cut_chs
    cmpb    $0x43, %ah
    jne     cut_chain
    // An extended write: its count is the word at DS:SI + 2.
    pushw   %bx
    movw    2(%si), %bx
    jmp     cut_count
cut_chs:
    pushw   %bx
    xorb    %bh, %bh
    movb    %al, %bl
cut_count:
    cmpw    $0, %cs:cut_at
    je      cut_add
    pushw   %cx
    movw    %cs:cut_at, %cx
    decw    %cx
    subw    %cs:cut_done, %cx
    cmpw    %bx, %cx
    jae     cut_fits
    // The cut falls in this call: the CX sectors before it are written.
    jcxz    cut_off
    cmpb    $0x03, %ah
    jne     cut_part_lba
    movb    %cl, %al
    jmp     cut_part
cut_part_lba:
    movw    %cx, 2(%si)
cut_part:
    popw    %cx
    popw    %bx
    pushf
    lcall   *%cs:cut_old
cut_off:
    movb    $33, %al
    outb    %al, $0xf4
    cli
cut_halt:
    hlt
    jmp     cut_halt
cut_fits:
    popw    %cx
cut_add:
    addw    %bx, %cs:cut_done
    popw    %bx
cut_chain:
    ljmp    *%cs:cut_old
cut_query:
    movw    %cs:cut_done, %ax
    movw    $0x4b5a, %bx
    iret
    .code16gcc
)");

namespace {

std::uint16_t number(const char* s)
{
    std::uint16_t n = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        n = static_cast<std::uint16_t>(n * 10 + (*s - '0'));
    return n;
}

int report(const char* file)
{
    std::uint16_t ax = query, bx = 0;
    asm volatile("int $0x13" : "+a"(ax), "+b"(bx) : : "cx", "dx", "memory", "cc");
    if (bx != answer) {
        put(2, "CUT: none resident\r\n");
        return 1;
    }
    const long out = create_file(file);
    if (out < 0)
        return 1;
    put_number(out, ax);
    put(out, "\r\n");
    close_file(out);
    return 0;
}

}  // namespace

int main()
{
    char drive[80], n[80];
    const unsigned char* p = zok_dos_psp + 0x81;
    const unsigned char* const end = p + zok_dos_psp[0x80];
    p = word(p, end, drive);
    word(p, end, n);
    if (drive[0] == '?' && n[0] != '\0')
        return report(n);
    const char letter = static_cast<char>(drive[0] & ~0x20);
    if (letter < 'A' || letter > 'C' || drive[1] != '\0' || n[0] < '0' || n[0] > '9') {
        put(2, "usage: CUT DRIVE N, or CUT ? FILE\r\n");
        return 1;
    }
    cut_drive = static_cast<std::uint8_t>(letter == 'C' ? 0x80 : letter - 'A');
    cut_at = number(n);
    const vector old = get_vector(0x13);
    cut_old[0] = old.at;
    cut_old[1] = old.segment;
    asm volatile("int $0x21" : : "a"(std::uint16_t{0x2513}), "d"(dos::offset(reinterpret_cast<const void*>(&cut_int13)))
                 : "memory");
    // The whole segment stays: the handler and its counts lie anywhere in it.
    asm volatile("int $0x21" : : "a"(std::uint16_t{0x3100}), "d"(std::uint16_t{0x1000}) : "memory");
    return 1;
}
