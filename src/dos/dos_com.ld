/* The DOS program as one .COM image: loaded at offset 100h of a segment
 * whose first 100h bytes are the PSP, with CS = DS = ES = SS. Code, data,
 * heap and stack share that one 64 KiB segment, as the compiler's flat
 * 32-bit pointers take the segment registers to be equal.
 *
 *   0000h  PSP
 *   0100h  .dos_entry: the jump to the start-up, then the resident part that
 *          stays in memory while the main program runs, then room for its
 *          stack over code that is dead by then
 *          code, read-only data, data          (on disk: the file's bytes)
 *          bss, zeroed at start
 *          heap, up to the stack's reserve
 *   FFF0h  stack top
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

zok_dos_psp = 0;
/* The deepest the launcher goes is about 2 KB (gcc -fstack-usage): its
 * large buffers are static (src/core/buffers.hpp). */
zok_dos_stack_size = 4096;
zok_dos_resident_stack = 256;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.dos_entry))
        zok_dos_resident_end = .;
        *(.text.startup .text.startup.*)
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : {
        *(.data .data.*)
        . = ALIGN(4);
        zok_dos_init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array .ctors))
        zok_dos_init_array_end = .;
    }
    zok_dos_image_end = .;
    .bss (NOLOAD) : {
        zok_dos_bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        zok_dos_bss_end = .;
    }
    zok_dos_stack_top = 0xFFF0;
    zok_dos_heap_start = zok_dos_bss_end;
    zok_dos_heap_end = zok_dos_stack_top - zok_dos_stack_size;

    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array .fini_array.* .dtors)
        *(.gnu.* .gnu_debuglink)
    }
}

/* The paragraphs kept while the main program runs: the PSP, the resident
 * part and its stack. */
zok_dos_resident_stack_top = zok_dos_resident_end + zok_dos_resident_stack;
zok_dos_resident_paragraphs = (zok_dos_resident_stack_top + 15) / 16;

ASSERT(zok_dos_image_end >= zok_dos_resident_stack_top,
       "the resident stack would run past the image")
ASSERT(zok_dos_heap_start + 4096 <= zok_dos_heap_end, "the program leaves no heap in its 64 KiB segment")
