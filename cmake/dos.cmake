# The DOS build (cmake/dos-i386.cmake), a project of its own beside the
# others: the launcher as build-dos/ZOK_DEP.EXE and the DOS programs its
# tests run in DOSBox. Each is a .COM image, whatever its name says (the
# DOS section of doc/maintainers.md tells why), linked to ELF first, where
# the linker can drop unused sections, then cut to the bytes DOS loads.
enable_language(ASM)

set(zok_dos_script ${PROJECT_SOURCE_DIR}/src/dos/dos_com.ld)

# Size before speed, after the build type's own level: every byte of a
# program is in the 64 KiB it shares with its data, heap and stack, and
# every byte of ZOK_DEP.EXE is read from disk at every start. -Oz, and no
# function inlined merely because it is called once: the launcher's
# sequence calls most steps once, and inlined into it they made the image
# 900 bytes larger; switches as comparisons rather than tables of
# addresses. Given to the compiler and again to the link, where the
# link-time optimisation compiles the program whole.
set(zok_dos_size_options -Oz -fno-inline-functions-called-once -fno-jump-tables)
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${zok_dos_size_options};-flto;-include;${PROJECT_SOURCE_DIR}/src/dos/dos_config.hpp>")
# The launcher's text-mode buffers shrink to what one segment holds beside
# the program, its heap and its stack (src/core/buffers.hpp).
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
  target_link_options(${name} PRIVATE ${zok_dos_size_options} -flto -T ${zok_dos_script} -Wl,--build-id=none -Wl,--no-warn-rwx-segments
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
# The image's bound: its code, data, heap and stack share one segment, and
# 1 KiB under 32 KiB leaves room for a fix without a rework. A build past it
# fails here rather than in a user's small machine; the benchmark prints the
# figure against it (tests/e2e/dos/figures.sh reads it from the cache).
set(ZOK_DOS_IMAGE_BOUND 31744 CACHE INTERNAL "The most bytes ZOK_DEP.EXE may have")
add_custom_command(TARGET zok_dep POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DIMAGE=${PROJECT_BINARY_DIR}/ZOK_DEP.EXE -DBOUND=${ZOK_DOS_IMAGE_BOUND}
    -P ${PROJECT_SOURCE_DIR}/cmake/dos_image_bound.cmake
  VERBATIM)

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

# What the FreeDOS tests add under QEMU: a program that ends the boot
# (QEMU's isa-debug-exit device), and a resident one that cuts the power
# just before a chosen sector write.
zok_add_dos_program(dos_off OFF.COM ${PROJECT_SOURCE_DIR}/tests/e2e/freedos/off.cpp)
zok_add_dos_program(dos_cut CUT.COM ${PROJECT_SOURCE_DIR}/tests/e2e/freedos/cut.cpp)
target_include_directories(dos_off PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e/dos)
target_include_directories(dos_cut PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e/dos)

# --- What a DOS user unpacks: ZOK_DEP.ZIP, laid out by cmake/dos_zip.cmake
# as FreeDOS packages are: BIN\ZOK_DEP.EXE, the DOS user's guide and the
# licence as DOS text in DOC\ZOK_DEP\, and the FreeDOS-style entry
# APPINFO\ZOK_DEP.LSM. Only 8.3 names, so that DOS itself can unpack it;
# the same bytes from every build of one source (cmake/make_zip.cmake).
# Without zip the build says so and makes none.
find_program(ZOK_ZIP zip)
set(zok_dos_stage ${PROJECT_BINARY_DIR}/zip)
set(zok_dos_zip ${PROJECT_BINARY_DIR}/ZOK_DEP.ZIP)
set(zok_dos_zip_files APPINFO/ZOK_DEP.LSM BIN/ZOK_DEP.EXE DOC/ZOK_DEP/ZOK_DEP.TXT DOC/ZOK_DEP/LICENSE.TXT)
if(ZOK_ZIP)
  file(MAKE_DIRECTORY ${zok_dos_stage})
  # Made again at every build, as its dates follow the last commit.
  add_custom_target(dos_zip ALL
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DEXE=${PROJECT_BINARY_DIR}/ZOK_DEP.EXE
      -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/dos_zip.cmake
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DZIP_PROGRAM=${ZOK_ZIP} -DSTAGE=${zok_dos_stage}
      -DOUTPUT=${zok_dos_zip} "-DFILES=${zok_dos_zip_files}" -P ${PROJECT_SOURCE_DIR}/cmake/make_zip.cmake
    WORKING_DIRECTORY ${zok_dos_stage}
    BYPRODUCTS ${zok_dos_zip}
    DEPENDS zok_dep
    VERBATIM)
else()
  add_custom_target(dos_zip ALL
    COMMAND ${CMAKE_COMMAND} -E rm -f ${zok_dos_zip}
    COMMAND ${CMAKE_COMMAND} -E echo "zip missing (Debian: zip): ZOK_DEP.ZIP not made"
    VERBATIM)
endif()
