# Zips files laid out in a staging folder, the same bytes from every build
# of one source: each entry dated by cmake/source_date.cmake, in universal
# time, with the same permission bits whoever builds it, in the order given,
# with no extra field (no owner, no access time) and no folder entry.
#
#   cmake -DSOURCE_DIR=<dir> -DZIP_PROGRAM=<zip> -DSTAGE=<folder> -DOUTPUT=<zip>
#         -DFILES=<path;path...> -P make_zip.cmake
#
# FILES are relative to STAGE, "/" between their components; those ending
# in .EXE or .exe are programs.

foreach(var SOURCE_DIR ZIP_PROGRAM STAGE OUTPUT FILES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make_zip.cmake: ${var} not given")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/source_date.cmake)
zok_source_date_epoch(epoch ${SOURCE_DIR})
# touch -t takes the local time: the zip's DOS dates are local time too,
# and both are universal time under TZ=UTC0.
set(ENV{TZ} UTC0)
set(saved "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
string(TIMESTAMP stamp "%Y%m%d%H%M.%S" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved}")
# Options a user keeps for zip in the environment would change the bytes.
unset(ENV{ZIPOPT})
unset(ENV{ZIP})

foreach(f ${FILES})
  if(NOT EXISTS ${STAGE}/${f})
    message(FATAL_ERROR "make_zip.cmake: no ${STAGE}/${f}")
  endif()
  if(f MATCHES "\\.(EXE|exe)$")
    file(CHMOD ${STAGE}/${f} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD ${STAGE}/${f} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
execute_process(COMMAND touch -t ${stamp} ${FILES} WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_zip.cmake: touch -t ${stamp} failed")
endif()
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${ZIP_PROGRAM} -q -X -D ${OUTPUT} ${FILES} WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "make_zip.cmake: zip failed (status ${status})")
endif()
