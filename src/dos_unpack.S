// The loader of a packed DOS program (the stream is described in
// src/dos_pack.cpp): it moves itself and the stream to the top of the
// segment, unpacks the program at 100h, where DOS would have loaded it, and
// jumps there, with the registers the program reads (the segments and the
// stack) as DOS set them. Plain 8086 code: the program's own start-up then
// tells a machine that cannot run it so.
#include "dos_messages.h"

// The next bit of the stream into CF; the highest bit of DL is the next
// one, and the lowest set bit marks the end of those taken. Written out at
// each use: a call and a return for every bit would cost more than the
// rest of the loader's work.
.macro next_bit
    addb    %dl, %dl
    jnz     9f
    movb    (%si), %dl
    incw    %si
    adcb    %dl, %dl
9:
.endm

    .code16
    .section .text, "ax"
    .globl  _start
_start:
    jmp     begin
// Filled in by dos_pack.
image_size:
    .word   0
file_size:
    .word   0

begin:
    cld
    // The word at PSP:0002h is the first segment past this program's
    // memory: the copy and the program need the whole segment.
    movw    0x0002, %ax
    movw    %cs, %bx
    subw    %bx, %ax
    cmpw    $0x1000, %ax
    jb      no_memory
    movw    file_size, %cx
    movw    $_start, %si
    movw    $0xff00, %di
    subw    %cx, %di
    movw    %di, %bx
    rep movsb
    leaw    high - _start(%bx), %ax
    jmp     *%ax

// From here on, in the copy: BX is where it begins.
high:
    leaw    stream - _start(%bx), %si
    movw    $_start, %di
    addw    %di, image_size - _start(%bx)
    movb    $0x80, %dl
next:
    cmpw    image_size - _start(%bx), %di
    jae     unpacked
    next_bit
    jc      match
    movsb
    jmp     next
match:
    call    gamma
    decw    %cx
    jz      repeat
    decw    %cx
    movb    %cl, %ch
    movb    (%si), %cl
    incw    %si
    incw    %cx
    movw    %cx, %bp
repeat:
    call    gamma
    incw    %cx
    pushw   %si
    movw    %di, %si
    subw    %bp, %si
    rep movsb
    popw    %si
    jmp     next
unpacked:
    movw    $_start, %ax
    jmp     *%ax

// gamma(v) into CX.
gamma:
    xorw    %ax, %ax
1:  next_bit
    jc      2f
    incw    %ax
    jmp     1b
2:  movw    $1, %cx
3:  decw    %ax
    js      4f
    next_bit
    adcw    %cx, %cx
    jmp     3b
4:  ret

no_memory:
    movw    $message, %dx
    movw    $message_end - message, %cx
    zok_dos_refuse
message:
    .ascii  ZOK_DOS_NO_MEMORY
message_end:

stream:

    .section .note.GNU-stack, "", @progbits
