// The DOS start-up, and the part of the launcher that stays in memory while
// the main program runs. DOS loads a .COM image at offset 100h with CS, DS,
// ES and SS all on its PSP; the C++ code, made by g++ -m16, runs on 32-bit
// registers with offsets in that one segment.
//
// The checks here run before any 32-bit instruction, in plain 8086 code, so
// that a machine that cannot run the launcher is told so rather than left
// hanging: a 386 or later (the code's instructions), DOS 3.3 or later
// (commit) and a full 64 KiB segment. No coprocessor is needed: the doubles
// are the runtime's (src/dos/dos_softfloat.cpp). On DOS 1, which has neither
// handles nor function 4Ch, the run ends silently through INT 20h.
#include "dos_messages.h"
#include "no_start_status.h"

    .code16

    .section .dos_entry, "ax"
    .globl  _start
_start:
    jmp     start_up

// --- The resident part. zok_dos_exec_and_exit gives back every paragraph
// past zok_dos_resident_paragraphs (the PSP, this part and a small stack),
// starts the program named in zok_dos_program with an empty command tail and
// a copy of the environment, and ends with its exit code: DOS cannot start a
// program in a process's place, and this is what the launcher keeps of
// itself meanwhile. The stack lies over the code that follows, which is dead
// by then. A start that DOS refuses ends here with the platform's status of
// a program not started, as the freed memory may already hold what DOS
// began to load.
    .globl  zok_dos_exec_and_exit
zok_dos_exec_and_exit:
    cli
    movw    %cs, %ax
    movw    %ax, %ds
    movw    %ax, %es
    movw    %ax, %ss
    movw    $zok_dos_resident_stack_top, %sp
    sti
    movw    $zok_dos_resident_paragraphs, %bx
    movb    $0x4a, %ah
    int     $0x21
    // The launcher's environment is given back too, or the program would
    // lose as much as the environment is long: freed first, then named to
    // the start, which copies it before anything is put where it was.
    xorw    %ax, %ax
    xchgw   %ax, 0x2c
    movw    %ax, exec_block
    movw    %ax, %es
    movb    $0x49, %ah
    int     $0x21
    movw    %cs, %ax
    movw    %ax, %es
    movw    %cs, exec_tail + 2
    movw    %cs, exec_fcb1 + 2
    movw    %cs, exec_fcb2 + 2
    // DOS 2 returns from a start with every register lost but CS:IP.
    movw    %sp, saved_sp
    movw    $exec_block, %bx
    movw    $zok_dos_program, %dx
    movw    $0x4b00, %ax
    int     $0x21
    cli
    movw    %cs, %bx
    movw    %bx, %ss
    movw    %cs:saved_sp, %sp
    sti
    movw    %bx, %ds
    movw    %bx, %es
    jc      no_start
    movb    $0x4d, %ah
    int     $0x21
    movb    $0x4c, %ah
    int     $0x21
no_start:
    movw    $(0x4c00 | ZOK_NO_START_STATUS), %ax
    int     $0x21

// The name of the main program, set by the platform layer.
    .globl  zok_dos_program
zok_dos_program:
    .space  16
saved_sp:
    .word   0
// INT 21h 4B00h's parameter block: the environment to copy for the
// program (the launcher's own, set above), the command tail and the two
// FCBs, as offset:segment pairs.
exec_block:
    .word   0
exec_tail:
    .word   empty_tail, 0
exec_fcb1:
    .word   blank_fcb, 0
exec_fcb2:
    .word   blank_fcb, 0
empty_tail:
    .byte   0, 0x0d
blank_fcb:
    .byte   0
    .ascii  "           "
    .byte   0, 0, 0, 0

// --- Handlers the platform layer puts in place for the launcher's own
// work (src/platform/dos.cpp). Ctrl-C and Ctrl-Break are ignored, so that no
// rewrite stops half-way; a critical error (a write-protected or missing
// disk, a drive not ready) is answered Fail, so that the call fails instead
// of asking "Abort, Retry, Fail?". What the call then returns says only
// that it failed, and not always that much (FreeDOS gives access denied
// for a create on a write-protected disk): the handler keeps the cause DOS
// told it, the low byte of DI, with 1 above it to say there is one, for the
// layer to report with the call's failure.
    .section .text.dos_handlers, "ax"
    .globl  zok_dos_ignore_break
zok_dos_ignore_break:
    iret
    .globl  zok_dos_fail_critical
zok_dos_fail_critical:
    movw    %di, %cs:zok_dos_critical
    movb    $1, %cs:zok_dos_critical + 1
    movb    $3, %al
    iret

    .section .bss.dos_handlers, "aw", @nobits
    .balign 2
    .globl  zok_dos_critical
zok_dos_critical:
    .space  2

// --- The start-up, which runs once.
    .section .text.startup.dos, "ax"
start_up:
    cld
    // An 8086 keeps FLAGS bits 12 to 15 set; a 286 in real mode keeps
    // bits 12 to 14 clear.
    pushf
    popw    %cx
    movw    %cx, %ax
    andw    $0x0fff, %ax
    pushw   %ax
    popf
    pushf
    popw    %ax
    andw    $0xf000, %ax
    cmpw    $0xf000, %ax
    je      no_386
    movw    %cx, %ax
    orw     $0x7000, %ax
    pushw   %ax
    popf
    pushf
    popw    %ax
    pushw   %cx
    popf
    testw   $0x7000, %ax
    jz      no_386

    movb    $0x30, %ah
    int     $0x21
    cmpb    $3, %al
    jb      old_dos
    ja      dos_ok
    cmpb    $30, %ah
    jb      old_dos
dos_ok:
    // The word at PSP:0002h is the first segment past this program's memory.
    movw    0x0002, %ax
    movw    %cs, %bx
    subw    %bx, %ax
    cmpw    $0x1000, %ax
    jb      no_memory

    movw    $zok_dos_bss_start, %di
    movw    $zok_dos_bss_end, %cx
    subw    %di, %cx
    xorb    %al, %al
    rep stosb
    cli
    movl    $zok_dos_stack_top, %esp
    sti
    calll   zok_dos_prepare
    // main(argc, argv), its arguments both on the stack and in registers,
    // whichever way the C++ code was built to take them; its status ends
    // the run.
    movl    zok_dos_argc, %eax
    movl    $zok_dos_argv, %edx
    pushl   %edx
    pushl   %eax
    calll   main
    movb    $0x4c, %ah
    int     $0x21

no_386:
    movw    $message_386, %dx
    movw    $message_386_end - message_386, %cx
    jmp     refuse
old_dos:
    movw    $message_dos, %dx
    movw    $message_dos_end - message_dos, %cx
    jmp     refuse
no_memory:
    movw    $message_memory, %dx
    movw    $message_memory_end - message_memory, %cx
refuse:
    zok_dos_refuse

    .section .rodata.dos, "a"
message_386:
    .ascii  "zok_dep: un processeur 386 ou plus recent est requis\r\n"
message_386_end:
message_dos:
    .ascii  "zok_dep: DOS 3.3 ou plus recent est requis\r\n"
message_dos_end:
message_memory:
    .ascii  ZOK_DOS_NO_MEMORY
message_memory_end:

    .section .note.GNU-stack, "", @progbits
