# The launcher's layers, one folder and one library each; a layer reaches
# another only through the links below, so a call across the layering is a
# build error:
#   zok_core        core/      the pure code: bytes in, bytes out, no system call
#   zok_platform    platform/  the interface to the system (a header), with the
#                              core's reasons it reports failures in
#   zok_launcher    launcher/  the files and the replacement of ZOK.DFT, over the interface
#   zok_<system>    platform/  one system's primitives: posix, win32 or dos
#   zok_dos_runtime dos/       the DOS program's start-up and runtime (DOS only)
# and launcher/ZOK_DEP.cpp, the sequence, compiled by each program that runs
# it: the launcher, and the tests under another name for its main.
#
# Included by the top CMakeLists.txt and, for DOS, by cmake/dos.cmake, with
#   ZOK_LIBRARY_TYPE        STATIC, or OBJECT for DOS, whose link-time
#                           optimisation must see every file of the program at once
#   zok_layer_options       what every layer is compiled with beyond the warnings
#   zok_system_definitions  what the system's layer is compiled with: the
#                           build checks' findings (none for DOS)
#   zok_core_libraries, zok_system_libraries
#                           what the core and the system's layer link beyond
#                           the layers (none for DOS)
set(zok_src ${CMAKE_CURRENT_LIST_DIR})

set(zok_core_sources buffers.cpp dft_file.cpp letter_case.cpp reasons.cpp text_mode.cpp utc_stamp.cpp)
list(TRANSFORM zok_core_sources PREPEND ${zok_src}/core/)
set(zok_launcher_sources failure.cpp paths.cpp input.cpp reference.cpp pieces.cpp temporary.cpp save_check.cpp
  in_place.cpp two_step_move.cpp safe_replace.cpp)
list(TRANSFORM zok_launcher_sources PREPEND ${zok_src}/launcher/)
set(zok_main_source ${zok_src}/launcher/ZOK_DEP.cpp)
if(ZOK_DOS)
  set(zok_system dos)
elseif(WIN32)
  set(zok_system win32)
else()
  set(zok_system posix)
endif()
set(zok_system_sources ${zok_src}/platform/${zok_system}.cpp)

#   zok_add_layer(<name> <folder> <sources>...)
function(zok_add_layer name folder)
  add_library(${name} ${ZOK_LIBRARY_TYPE} ${ARGN})
  target_include_directories(${name} PUBLIC ${zok_src}/${folder})
  target_compile_options(${name} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${zok_warnings};${zok_layer_options}>")
endfunction()

#   zok_add_layers(<suffix> [OPTIONS <options>...] [DEFINITIONS <definitions>...])
# The core, the interface, the launcher and the system's layer, each
# library named with <suffix> after its name (zok_core<suffix>...), compiled
# with <options> in place of zok_layer_options and with <definitions>: the
# launcher is the set without a suffix, and a variant of it (32-bit,
# unhardened...) the same layers built with other flags.
function(zok_add_layers suffix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "OPTIONS;DEFINITIONS")
  set(zok_layer_options ${arg_OPTIONS})

  zok_add_layer(zok_core${suffix} core ${zok_core_sources})
  target_link_libraries(zok_core${suffix} PUBLIC ${zok_core_libraries})

  add_library(zok_platform${suffix} INTERFACE)
  target_include_directories(zok_platform${suffix} INTERFACE ${zok_src}/platform)
  target_link_libraries(zok_platform${suffix} INTERFACE zok_core${suffix})

  zok_add_layer(zok_launcher${suffix} launcher ${zok_launcher_sources})
  target_link_libraries(zok_launcher${suffix} PUBLIC zok_platform${suffix})

  zok_add_layer(zok_${zok_system}${suffix} platform ${zok_system_sources})
  target_link_libraries(zok_${zok_system}${suffix} PUBLIC zok_platform${suffix} ${zok_system_libraries})
  target_compile_definitions(zok_${zok_system}${suffix} PRIVATE ${zok_system_definitions})

  foreach(layer zok_core zok_launcher zok_${zok_system})
    target_compile_definitions(${layer}${suffix} PRIVATE ${arg_DEFINITIONS})
  endforeach()
endfunction()

zok_add_layers("" OPTIONS ${zok_layer_options})

if(ZOK_DOS)
  # Outside the link-time optimisation: the compiler's own calls into the
  # runtime (64-bit division, memcpy, the double arithmetic) appear only
  # after the link-time step has chosen what to keep.
  set(zok_dos_runtime_sources dos_start.S dos_prepare.cpp dos_int21.cpp dos_heap.cpp dos_cxx_hooks.cpp
    dos_strings.cpp dos_divide.cpp dos_softfloat.cpp)
  list(TRANSFORM zok_dos_runtime_sources PREPEND ${zok_src}/dos/)
  zok_add_layer(zok_dos_runtime dos ${zok_dos_runtime_sources})
  # The resident part ends a start that DOS refuses with the platform's
  # status for it: of platform/, the start-up reads that one header.
  set_source_files_properties(${zok_src}/dos/dos_start.S PROPERTIES INCLUDE_DIRECTORIES ${zok_src}/platform)
  target_compile_options(zok_dos_runtime PRIVATE -fno-lto)
  target_link_libraries(zok_dos PUBLIC zok_dos_runtime)
endif()
