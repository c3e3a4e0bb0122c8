# What a Windows user unpacks: zok_dep-<version>-win64.zip, holding
# zok_dep.exe beside the Windows user's guide (doc/windows-guide.txt) and
# the licence, as text Notepad shows (CR LF, cmake/crlf_text.cmake), with
# nothing to install; the same bytes from every build of one source
# (cmake/make_zip.cmake). Without zip the build says so and makes none; a
# zip an earlier build left is removed, so that nobody ships it for this
# build's.
set(zok_windows_zip_name zok_dep-${PROJECT_VERSION}-win64.zip)
set(zok_windows_zip ${PROJECT_BINARY_DIR}/${zok_windows_zip_name})
set(zok_windows_stage ${PROJECT_BINARY_DIR}/zip-win64)
set(zok_crlf_text ${PROJECT_SOURCE_DIR}/cmake/crlf_text.cmake)
set(zok_windows_zip_files zok_dep.exe README.TXT LICENSE.TXT)
find_program(ZOK_ZIP zip)
if(ZOK_ZIP)
  file(MAKE_DIRECTORY ${zok_windows_stage})
  # Made again at every build, as its dates follow the last commit.
  add_custom_target(windows_zip ALL
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zok_dep> zok_dep.exe
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/doc/windows-guide.txt -DOUTPUT=README.TXT
      -P ${zok_crlf_text}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/LICENSE -DOUTPUT=LICENSE.TXT -P ${zok_crlf_text}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DZIP_PROGRAM=${ZOK_ZIP} -DSTAGE=${zok_windows_stage}
      -DOUTPUT=${zok_windows_zip} "-DFILES=${zok_windows_zip_files}" -P ${PROJECT_SOURCE_DIR}/cmake/make_zip.cmake
    WORKING_DIRECTORY ${zok_windows_stage}
    BYPRODUCTS ${zok_windows_zip}
    DEPENDS zok_dep
    VERBATIM)
else()
  add_custom_target(windows_zip ALL
    COMMAND ${CMAKE_COMMAND} -E rm -f ${zok_windows_zip}
    COMMAND ${CMAKE_COMMAND} -E echo "zip missing (Debian: zip): ${zok_windows_zip_name} not made"
    VERBATIM)
endif()
