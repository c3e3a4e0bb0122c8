# 64-bit Windows, cross-built with Debian's mingw-w64 compilers. The -posix
# ones: GoogleTest needs the threads they bring.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(zok_target x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${zok_target}-gcc-posix)
set(CMAKE_CXX_COMPILER ${zok_target}-g++-posix)
set(CMAKE_RC_COMPILER ${zok_target}-windres)
set(CMAKE_AR ${zok_target}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${zok_target}-gcc-ranlib-posix CACHE FILEPATH "Archive indexer")

set(CMAKE_FIND_ROOT_PATH /usr/${zok_target})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's own runtime linked in, so that a program needs only the
# DLLs every Windows has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Built programs run under Wine's 64-bit loader; /usr/bin/wine is a script
# in front of it that prints hints of its own. The project adds the prefix
# and the environment (tests/CMakeLists.txt).
find_program(ZOK_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(ZOK_WINE64 NAMES wine64 wine)
if(ZOK_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZOK_WINE64})
endif()
