# The time a build stamps on what it makes (the zips' entries, the Debian
# package's files), so that two builds of one source are the same bytes,
# wherever and whenever they are made:
#   - SOURCE_DATE_EPOCH, where the builder sets it, as packagers do;
#   - else, in a git checkout, the time of its last commit;
#   - else (a source tree without git history, such as an unpacked source
#     tarball) the date of the latest entry of doc/changelog, which every
#     release adds.
# Included for its functions, or run to print that time:
#
#   cmake -DSOURCE_DIR=<dir> -P source_date.cmake

# The latest entry of doc/changelog, from its trailer line
# (" -- Name <address>  Tue, 22 Dec 2026 12:00:00 +0000"), in the caller's
# zok_release_maintainer ("Name <address>"), zok_release_address,
# zok_release_year, _month and _day (two digits each but the year) and
# zok_release_epoch (seconds since 1970, universal time).
function(zok_changelog_release source_dir)
  file(STRINGS ${source_dir}/doc/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
  if(NOT trailer MATCHES "^ -- (.+ <([^>]+)>)  [A-Z][a-z][a-z], (.*)$")
    message(FATAL_ERROR "doc/changelog: no maintainer and date in '${trailer}'")
  endif()
  set(maintainer "${CMAKE_MATCH_1}")
  set(address "${CMAKE_MATCH_2}")
  set(date "${CMAKE_MATCH_3}")
  if(NOT date MATCHES "^([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+])([0-9][0-9])([0-9][0-9])$")
    message(FATAL_ERROR "doc/changelog: no date in '${trailer}'")
  endif()
  set(day "${CMAKE_MATCH_1}")
  set(month_name "${CMAKE_MATCH_2}")
  set(year "${CMAKE_MATCH_3}")
  set(clock ${CMAKE_MATCH_4} ${CMAKE_MATCH_5} ${CMAKE_MATCH_6})
  set(zone "${CMAKE_MATCH_7}" ${CMAKE_MATCH_8} ${CMAKE_MATCH_9})
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND months ${month_name} month)
  if(month LESS 0)
    message(FATAL_ERROR "doc/changelog: no month '${month_name}'")
  endif()
  math(EXPR month "${month} + 1")
  # Leading zeros are not octal to math(): they are dropped all the same.
  string(REGEX REPLACE "^0+([0-9])" "\\1" day "${day}")
  # Days since 1970-01-01 of a date of the proleptic Gregorian calendar,
  # its years counted from 1 March, so that a leap day is a year's last.
  if(month LESS_EQUAL 2)
    math(EXPR y "${year} - 1")
    math(EXPR mp "${month} + 9")
  else()
    set(y ${year})
    math(EXPR mp "${month} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR doy "(153 * ${mp} + 2) / 5 + ${day} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR days "${era} * 146097 + ${doe} - 719468")
  list(GET clock 0 h)
  list(GET clock 1 m)
  list(GET clock 2 s)
  list(GET zone 0 sign)
  list(GET zone 1 zh)
  list(GET zone 2 zm)
  foreach(v h m s zh zm)
    string(REGEX REPLACE "^0+([0-9])" "\\1" ${v} "${${v}}")
  endforeach()
  math(EXPR epoch "${days} * 86400 + ${h} * 3600 + ${m} * 60 + ${s} - (${sign}1) * (${zh} * 3600 + ${zm} * 60)")
  foreach(v month day)
    if(${v} LESS 10)
      set(${v} "0${${v}}")
    endif()
  endforeach()
  set(zok_release_maintainer "${maintainer}" PARENT_SCOPE)
  set(zok_release_address "${address}" PARENT_SCOPE)
  set(zok_release_year "${year}" PARENT_SCOPE)
  set(zok_release_month "${month}" PARENT_SCOPE)
  set(zok_release_day "${day}" PARENT_SCOPE)
  set(zok_release_epoch "${epoch}" PARENT_SCOPE)
endfunction()

#   zok_source_date_epoch(<var> <source dir>): the time above, in <var>;
#   <var>_from says where it came from (SOURCE_DATE_EPOCH, git, changelog).
function(zok_source_date_epoch var source_dir)
  if("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(${var} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
    set(${var}_from SOURCE_DATE_EPOCH PARENT_SCOPE)
    return()
  endif()
  # Only the source tree's own history: a tarball unpacked inside another
  # project's checkout must not take that project's last commit.
  find_program(ZOK_GIT git)
  if(ZOK_GIT)
    execute_process(COMMAND ${ZOK_GIT} -C ${source_dir} rev-parse --show-toplevel
      OUTPUT_VARIABLE top RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(status EQUAL 0)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${source_dir}" source)
    endif()
    if(status EQUAL 0 AND top STREQUAL source)
      execute_process(COMMAND ${ZOK_GIT} -C ${source_dir} log -1 --format=%ct
        OUTPUT_VARIABLE commit RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(status EQUAL 0 AND commit MATCHES "^[0-9]+$")
        set(${var} "${commit}" PARENT_SCOPE)
        set(${var}_from git PARENT_SCOPE)
        return()
      endif()
    endif()
  endif()
  zok_changelog_release(${source_dir})
  set(${var} "${zok_release_epoch}" PARENT_SCOPE)
  set(${var}_from changelog PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED SOURCE_DIR)
    message(FATAL_ERROR "source_date.cmake: SOURCE_DIR not given")
  endif()
  zok_source_date_epoch(epoch ${SOURCE_DIR})
  message("${epoch} ${epoch_from}")
endif()
