# The texts the DOS and Windows zips give their users: CR LF at every line
# end, as TYPE, EDIT and Notepad expect, and the manual page set by groff
# rather than its source. Included by a script for its functions
# (cmake/dos_zip.cmake), or run on one file:
#
#   cmake -DINPUT=<file> -DOUTPUT=<file> [-DGROFF=<groff>] -P crlf_text.cmake
#
# With GROFF, INPUT is a manual page and OUTPUT its text; without, INPUT is
# a text file, its bytes kept but for the line ends.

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

# Plain ASCII, set in 78 columns. grotty's old-style output marks bold and
# underline by a character, a backspace and another: the last one is what
# shows, and all a text file can keep. A warning is a failure, so that no
# text goes out with a request groff did not understand.
function(zok_write_manual_text groff page path)
  execute_process(COMMAND ${groff} -man -ww -Tascii -P-c ${page}
    OUTPUT_VARIABLE manual ERROR_VARIABLE warnings RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff could not render ${page} (status ${status}): ${warnings}")
  endif()
  string(ASCII 8 backspace)
  string(REGEX REPLACE "[^\n]${backspace}" "" manual "${manual}")
  zok_write_crlf(${path} "${manual}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(var INPUT OUTPUT)
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "crlf_text.cmake: ${var} not given")
    endif()
  endforeach()
  if(DEFINED GROFF)
    zok_write_manual_text(${GROFF} ${INPUT} ${OUTPUT})
  else()
    file(READ ${INPUT} text)
    zok_write_crlf(${OUTPUT} "${text}")
  endif()
endif()
