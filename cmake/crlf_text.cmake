# The texts the DOS and Windows zips give their users: CR LF at every line
# end, as TYPE, EDIT and Notepad expect. Included by a script for its
# function (cmake/dos_zip.cmake), or run on one file:
#
#   cmake -DINPUT=<file> -DOUTPUT=<file> -P crlf_text.cmake
#
# The text's bytes are kept but for the line ends.

# A file already in CR LF keeps one CR per line, and a last line without
# its line feed gets one: an editor that stops at the last CR LF would
# otherwise lose it.
function(zok_write_crlf path text)
  string(REPLACE "\r\n" "\n" text "${text}")
  if(NOT text STREQUAL "" AND NOT text MATCHES "\n$")
    string(APPEND text "\n")
  endif()
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${path} "${text}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(var INPUT OUTPUT)
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "crlf_text.cmake: ${var} not given")
    endif()
  endforeach()
  file(READ ${INPUT} text)
  zok_write_crlf(${OUTPUT} "${text}")
endif()
