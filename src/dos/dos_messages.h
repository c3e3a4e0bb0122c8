/* What the DOS start-up says before any C++ code runs, and how. */
#define ZOK_DOS_NO_MEMORY "zok_dep: memoire insuffisante (64 Ko requis)\r\n"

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
