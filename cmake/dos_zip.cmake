# Lays out what the DOS zip holds, as FreeDOS packages lay theirs out, in
# the staging folder where this runs (cmake/dos.cmake zips it): the
# launcher in BIN, the DOS user's guide and the licence as DOS text in
# DOC\ZOK_DEP, and the LSM entry in APPINFO. Every fact of the entry comes
# from a file of the project, so that it cannot say other than they do; no
# line of it is wider than a DOS screen.
#
#   cmake -DSOURCE_DIR=<dir> -DEXE=<ZOK_DEP.EXE> -DVERSION=<x.y.z> -P dos_zip.cmake

foreach(var SOURCE_DIR EXE VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "dos_zip.cmake: ${var} not given")
  endif()
endforeach()

file(REMOVE_RECURSE BIN DOC APPINFO)
file(MAKE_DIRECTORY BIN DOC/ZOK_DEP APPINFO)
file(COPY_FILE ${EXE} BIN/ZOK_DEP.EXE)

include(${CMAKE_CURRENT_LIST_DIR}/crlf_text.cmake)
foreach(text "doc/dos-guide.txt;DOC/ZOK_DEP/ZOK_DEP.TXT" "LICENSE;DOC/ZOK_DEP/LICENSE.TXT")
  list(GET text 0 from)
  list(GET text 1 to)
  file(READ ${SOURCE_DIR}/${from} content)
  zok_write_crlf(${to} "${content}")
endforeach()

# The release's maintainer and date are the changelog's trailer line; the
# authors, the copyright holders'; the one-line description, the manual
# page's NAME line; the licence, the first line of LICENSE.
include(${CMAKE_CURRENT_LIST_DIR}/source_date.cmake)
zok_changelog_release(${SOURCE_DIR})

file(STRINGS ${SOURCE_DIR}/doc/copyright holders REGEX "^Copyright: " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright: [0-9, -]*" "" author "${holders}")

file(STRINGS ${SOURCE_DIR}/doc/zok_dep.1 name_line REGEX "^zok_dep \\\\- " LIMIT_COUNT 1)
string(REGEX REPLACE "^zok_dep \\\\- " "" description "${name_line}")
string(REPLACE "\\" "" description "${description}")
string(SUBSTRING "${description}" 0 1 first)
string(SUBSTRING "${description}" 1 -1 description)
string(TOUPPER "${first}" first)
string(PREPEND description "${first}")

file(STRINGS ${SOURCE_DIR}/LICENSE licence LIMIT_COUNT 1)
string(REGEX REPLACE " [Ll]icen[cs]e$" "" licence "${licence}")

foreach(var author description licence)
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "dos_zip.cmake: no ${var} found in the project's files")
  endif()
endforeach()

# The maintainer by address alone, as FreeDOS entries give it: with the
# name, the line would not fit 80 columns.
zok_write_crlf(APPINFO/ZOK_DEP.LSM "Begin3
Title:          zok_dep
Version:        ${VERSION}
Entered-date:   ${zok_release_year}-${zok_release_month}-${zok_release_day}
Description:    ${description}
Keywords:       launcher, time stamp, universal time, DFT file, zok
Author:         ${author}
Maintained-by:  ${zok_release_address}
Platforms:      DOS
Copying-policy: ${licence}
End
")
