/* What the DOS start-up says before any C++ code runs, and how; and the
 * words of an exhausted heap, which the runtime's C++ says too. They are
 * the core's reason (known_error::out_of_memory) again, as the start-up is
 * assembled, and the runtime lies below the core, in test programs that
 * have none. */
#define ZOK_DOS_OUT_OF_MEMORY "memoire insuffisante"
#define ZOK_DOS_NO_MEMORY "zok_dep: " ZOK_DOS_OUT_OF_MEMORY " (64 Ko requis)\r\n"

#ifdef __ASSEMBLER__
/* Ends the run with status 1, once the CX bytes at DX are written to
 * standard error; through INT 20h on DOS 1, which knows neither call. */
.macro zok_dos_refuse
    movw    $2, %bx
    movb    $0x40, %ah
    int     $0x21
    movw    $0x4c01, %ax
    int     $0x21
    int     $0x20
.endm
#endif
