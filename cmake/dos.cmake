# The DOS build (cmake/dos-i386.cmake), a project of its own beside the
# others: the launcher as build-dos/ZOK_DEP.EXE and the DOS programs its
# tests run in DOSBox. Each is a .COM image, whatever its name says (the
# README's DOS section tells why), linked to ELF first, where the linker can
# drop unused sections, then cut to the bytes DOS loads.
enable_language(ASM)

set(zok_dos_script ${PROJECT_SOURCE_DIR}/src/dos/dos_com.ld)

# Size before speed, after the build type's own level: every byte of a
# program is in the 64 KiB it shares with its data, heap and stack. The
# launcher's text-mode buffers shrink to what one segment holds beside the
# program, the first six lines on the heap and the stack.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Os$<SEMICOLON>-flto$<SEMICOLON>-include$<SEMICOLON>${PROJECT_SOURCE_DIR}/src/dos/dos_config.hpp>)
add_compile_definitions(ZOK_TEXT_BUFFER_KIB=8)
# No lock, so no launcher waiting its turn to see a rewrite's progress: the
# temporary file is flushed once, whole.
add_compile_definitions(ZOK_FLUSH_EVERY_KIB=0)

# The layers as object libraries: the link-time optimisation sees each
# program whole, which drops and shares what one file alone cannot.
set(ZOK_LIBRARY_TYPE OBJECT)
set(zok_layer_options)
include(${PROJECT_SOURCE_DIR}/src/layers.cmake)

#   zok_add_dos_program(<target> <image name> <sources>...)
function(zok_add_dos_program name image)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE zok_dos_runtime)
  target_compile_options(${name} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${zok_warnings}>")
  target_link_options(${name} PRIVATE -Os -flto -T ${zok_dos_script} -Wl,--build-id=none -Wl,--no-warn-rwx-segments
    -Wl,-Map=${PROJECT_BINARY_DIR}/${name}.map)
  set_target_properties(${name} PROPERTIES SUFFIX .elf LINK_DEPENDS ${zok_dos_script})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${PROJECT_BINARY_DIR}/${image}
    BYPRODUCTS ${PROJECT_BINARY_DIR}/${image}
    VERBATIM)
endfunction()

# The launcher: the shared code unchanged, over the DOS primitives. Object
# libraries reach only the programs that link them by name: each layer is
# named here.
zok_add_dos_program(zok_dep ZOK_DEP.EXE ${zok_main_source} ${zok_src}/platform/dos_no_stop.cpp)
target_link_libraries(zok_dep PRIVATE zok_core zok_launcher zok_dos)

# The same with the tests' switch: ZOK_STOP=N in the environment stops the
# run after the Nth call that changes the disk.
zok_add_dos_program(zok_dep_stop ZOK_STOP.EXE ${zok_main_source} ${PROJECT_SOURCE_DIR}/tests/e2e/dos/stop_switch.cpp)
target_link_libraries(zok_dep_stop PRIVATE zok_core zok_launcher zok_dos)

# What DOSBox runs for the tests: a runner that gives a program files for
# its standard handles and writes its exact exit status, and a stand-in for
# zok.EXE that records what it received.
zok_add_dos_program(dos_runner RUN.COM ${PROJECT_SOURCE_DIR}/tests/e2e/dos/runner.cpp)
zok_add_dos_program(dos_stand_in STAND_IN.EXE ${PROJECT_SOURCE_DIR}/tests/e2e/dos/stand_in.cpp)

# What the benchmark's DOS figures time starts by: a program that starts
# another N times and counts the BIOS clock's ticks.
zok_add_dos_program(dos_ticks TICKS.COM ${PROJECT_SOURCE_DIR}/tests/e2e/dos/ticks.cpp)

# A program that fills the heap until the runtime refuses a block, which
# nothing the launcher reads can do.
zok_add_dos_program(dos_heap_test HEAPTEST.COM ${PROJECT_SOURCE_DIR}/tests/e2e/dos/heap_test.cpp)

# --- What a DOS user unpacks: ZOK_DEP.ZIP, holding BIN\ZOK_DEP.EXE, the
# manual page as DOS text in DOC\ZOK_DEP.TXT and the FreeDOS-style entry
# APPINFO\ZOK_DEP.LSM, laid out by cmake/dos_zip.cmake. Only 8.3 names, so
# that DOS itself can unpack it. Without groff there is no text to give, and
# the build says so rather than ship a zip without its documentation.
find_program(ZOK_GROFF groff)
set(zok_dos_stage ${PROJECT_BINARY_DIR}/zip)
set(zok_dos_zip ${PROJECT_BINARY_DIR}/ZOK_DEP.ZIP)
if(ZOK_GROFF)
  file(MAKE_DIRECTORY ${zok_dos_stage})
  add_custom_command(OUTPUT ${zok_dos_zip}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DEXE=${PROJECT_BINARY_DIR}/ZOK_DEP.EXE
      -DGROFF=${ZOK_GROFF} -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/dos_zip.cmake
    COMMAND ${CMAKE_COMMAND} -E tar cf ${zok_dos_zip} --format=zip --
      APPINFO/ZOK_DEP.LSM BIN/ZOK_DEP.EXE DOC/ZOK_DEP.TXT
    WORKING_DIRECTORY ${zok_dos_stage}
    DEPENDS zok_dep ${PROJECT_SOURCE_DIR}/cmake/dos_zip.cmake ${PROJECT_SOURCE_DIR}/doc/zok_dep.1
      ${PROJECT_SOURCE_DIR}/cmake/crlf_text.cmake ${PROJECT_SOURCE_DIR}/doc/changelog ${PROJECT_SOURCE_DIR}/doc/copyright
      ${PROJECT_SOURCE_DIR}/LICENSE
    VERBATIM)
  add_custom_target(dos_zip ALL DEPENDS ${zok_dos_zip})
else()
  add_custom_target(dos_zip ALL
    COMMAND ${CMAKE_COMMAND} -E echo "groff missing (Debian: groff-base): ZOK_DEP.ZIP not made"
    VERBATIM)
endif()
