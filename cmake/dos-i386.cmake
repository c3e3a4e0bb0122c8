# DOS, in real mode on a 386 or later, from this machine's own g++: -m16 code
# in one 64 KiB segment, linked by ld to ELF and cut to a .COM image
# (cmake/dos.cmake). Freestanding: there is no DOS C library, and the C and
# C++ libraries' headers give declarations and templates only: g++ -m16 takes
# the default ones, and of the 32-bit ones only glibc's stubs-32.h (Debian's
# libc6-dev-i386). src/dos/ holds the start-up and the runtime.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(ZOK_DOS ON)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
set(CMAKE_OBJCOPY objcopy CACHE FILEPATH "Object copier")
# No executable can be linked before the linker script is given.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Real mode has no protection to spend a canary or position independence
# on, and nothing to unwind. The library loops stay loops: made into calls
# to memcpy, they would call themselves in the runtime that defines it.
# Arguments in registers: every push and pop of a 32-bit value costs a
# prefix byte in 16-bit code, and all of the program is built here. Doubles
# on integer registers, through the runtime's own routines
# (src/dos/dos_softfloat.cpp): no x87 instruction, so no coprocessor needed.
set(zok_dos_flags "-m16 -march=i386 -mregparm=3 -msoft-float -ffreestanding -fno-pie -fno-pic -fno-stack-protector \
-fno-asynchronous-unwind-tables -fno-tree-loop-distribute-patterns -mpreferred-stack-boundary=2 \
-ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${zok_dos_flags}")
set(CMAKE_CXX_FLAGS_INIT "${zok_dos_flags} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "-m16")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -mregparm=3 -nostdlib -static -no-pie -Wl,--gc-sections")

find_program(ZOK_DOSBOX dosbox)
