# The fixtures of this folder as one C++ header, so that a table of cases
# holds them as constants: each file NAME.dft (or any other name with a dot)
# becomes
#   inline constexpr char NAME[] = "...";   its exact bytes, NUL bytes and all
#   inline constexpr std::size_t NAME_size = ...;
# in namespace zok::data, the name made a C identifier. A harness that is no
# C++ program reads the file itself.
#   cmake -DDATA=<this folder> -DOUT=<header> -P fixtures.cmake
file(GLOB fixtures RELATIVE ${DATA} ${DATA}/*.*)
list(FILTER fixtures EXCLUDE REGEX "\\.(cmake|txt)$")
list(SORT fixtures)
set(text "// Made by tests/data/fixtures.cmake from the files of tests/data: edit those.\n")
string(APPEND text "#pragma once\n\n#include <cstddef>\n\nnamespace zok::data {\n")
foreach(f IN LISTS fixtures)
  string(REGEX REPLACE "\\.[^.]*$" "" name ${f})
  string(MAKE_C_IDENTIFIER ${name} name)
  file(READ ${DATA}/${f} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # Lines of 32 bytes, every byte as an escape, so that no byte after one
  # reads as part of it.
  string(REGEX REPLACE "(................................................................)" "\\1;" lines "${hex}")
  set(escaped "")
  foreach(line IN LISTS lines)
    if(NOT line STREQUAL "")
      string(REGEX REPLACE "(..)" "\\\\x\\1" line "${line}")
      string(APPEND escaped "\n    \"${line}\"")
    endif()
  endforeach()
  if(escaped STREQUAL "")
    set(escaped " \"\"")
  endif()
  string(APPEND text "\n// ${f}\ninline constexpr char ${name}[] =${escaped};\n")
  string(APPEND text "inline constexpr std::size_t ${name}_size = ${size};\n")
endforeach()
string(APPEND text "\n}  // namespace zok::data\n")
# Written only when it changes, so that nothing is rebuilt for nothing.
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
