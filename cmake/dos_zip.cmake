# Lays out what the DOS zip holds, in the staging folder where this runs
# (cmake/dos.cmake zips it): the launcher, the manual page as DOS text, and
# a FreeDOS-style LSM entry. Every fact of the entry comes from a file of the
# project, so that it cannot say other than they do.
#
#   cmake -DSOURCE_DIR=<dir> -DEXE=<ZOK_DEP.EXE> -DGROFF=<groff> -DVERSION=<x.y.z> -P dos_zip.cmake

foreach(var SOURCE_DIR EXE GROFF VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "dos_zip.cmake: ${var} not given")
  endif()
endforeach()

file(REMOVE_RECURSE BIN DOC APPINFO)
file(MAKE_DIRECTORY BIN DOC APPINFO)
file(COPY_FILE ${EXE} BIN/ZOK_DEP.EXE)

# The manual page as the Windows zip gives it too.
include(${CMAKE_CURRENT_LIST_DIR}/crlf_text.cmake)
zok_write_manual_text(${GROFF} ${SOURCE_DIR}/doc/zok_dep.1 DOC/ZOK_DEP.TXT)

# The release's maintainer and date are the changelog's trailer line; the
# authors, the copyright holders'; the one-line description, the manual
# page's NAME line; the licence, the first line of LICENSE.
file(STRINGS ${SOURCE_DIR}/doc/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT trailer MATCHES "^ -- (.+ <[^>]+>)  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "doc/changelog: no maintainer and date in '${trailer}'")
endif()
set(maintainer "${CMAKE_MATCH_1}")
set(day "${CMAKE_MATCH_2}")
set(month_name "${CMAKE_MATCH_3}")
set(year "${CMAKE_MATCH_4}")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${month_name} month)
if(month LESS 0)
  message(FATAL_ERROR "doc/changelog: no month '${month_name}'")
endif()
math(EXPR month "${month} + 1")
if(month LESS 10)
  set(month "0${month}")
endif()
if(day LESS 10)
  set(day "0${day}")
endif()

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

zok_write_crlf(APPINFO/ZOK_DEP.LSM "Begin3
Title:          zok_dep
Version:        ${VERSION}
Entered-date:   ${year}-${month}-${day}
Description:    ${description}
Keywords:       launcher, time stamp, universal time, DFT file, zok
Author:         ${author}
Maintained-by:  ${maintainer}
Platforms:      DOS
Copying-policy: ${licence}
End
")
