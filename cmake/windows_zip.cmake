# What a Windows user unpacks: zok_dep-<version>-win64.zip, holding
# zok_dep.exe beside the README, the manual page and the licence as text
# that Notepad shows (CR LF, cmake/crlf_text.cmake), with nothing to install.
# Without groff there is no manual to give, and the build says so rather
# than ship a zip without it; a zip an earlier build left is removed, so
# that nobody ships it for this build's.
set(zok_windows_zip_name zok_dep-${PROJECT_VERSION}-win64.zip)
set(zok_windows_zip ${PROJECT_BINARY_DIR}/${zok_windows_zip_name})
set(zok_windows_stage ${PROJECT_BINARY_DIR}/zip-win64)
set(zok_crlf_text ${PROJECT_SOURCE_DIR}/cmake/crlf_text.cmake)
find_program(ZOK_GROFF groff)
if(ZOK_GROFF)
  file(MAKE_DIRECTORY ${zok_windows_stage})
  add_custom_command(OUTPUT ${zok_windows_zip}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zok_dep> zok_dep.exe
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/README.md -DOUTPUT=README.TXT -P ${zok_crlf_text}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/doc/zok_dep.1 -DOUTPUT=ZOK_DEP.TXT -DGROFF=${ZOK_GROFF}
      -P ${zok_crlf_text}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/LICENSE -DOUTPUT=LICENSE.TXT -P ${zok_crlf_text}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${zok_windows_zip} --format=zip --
      zok_dep.exe README.TXT ZOK_DEP.TXT LICENSE.TXT
    WORKING_DIRECTORY ${zok_windows_stage}
    DEPENDS zok_dep ${zok_crlf_text} ${PROJECT_SOURCE_DIR}/README.md
      ${PROJECT_SOURCE_DIR}/doc/zok_dep.1 ${PROJECT_SOURCE_DIR}/LICENSE
    VERBATIM)
  add_custom_target(windows_zip ALL DEPENDS ${zok_windows_zip})
else()
  add_custom_target(windows_zip ALL
    COMMAND ${CMAKE_COMMAND} -E rm -f ${zok_windows_zip}
    COMMAND ${CMAKE_COMMAND} -E echo "groff missing (Debian: groff-base): ${zok_windows_zip_name} not made"
    VERBATIM)
endif()
