# The Windows build's tests run under Wine, one prefix per build directory,
# with GoogleTest built from its sources for Windows. Included by
# tests/CMakeLists.txt before any test is added.
set(ZOK_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built here for Windows")
if(NOT ZOK_WINE64)
  message(FATAL_ERROR "Wine is needed to run the Windows tests")
endif()

set(zok_wine_prefix ${PROJECT_BINARY_DIR}/wineprefix)
# A UTF-8 locale, or Wine reads the bytes of arguments past ASCII wrongly.
set(zok_wine_env env -u LC_ALL LANG=C.UTF-8 WINEPREFIX=${zok_wine_prefix} WINEDEBUG=-all)
set(CMAKE_CROSSCOMPILING_EMULATOR ${zok_wine_env} ${ZOK_WINE64})

# The prefix and a server for it, before the tests are listed at build time
# and again before they run, which may be long after.
set(zok_wine_up env WINEPREFIX=${zok_wine_prefix} sh ${CMAKE_CURRENT_LIST_DIR}/wine_up.sh)
add_custom_target(wine_up ALL COMMAND ${zok_wine_up} COMMENT "Wine prefix ${zok_wine_prefix}" VERBATIM)
add_test(NAME wine_up COMMAND ${zok_wine_up})
set_tests_properties(wine_up PROPERTIES FIXTURES_SETUP wine)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZOK_GTEST_SOURCE} ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(zok_gtest_discovery DISCOVERY_TIMEOUT 60)
set(zok_gtest_properties FIXTURES_REQUIRED wine)
set(zok_test_dependencies wine_up)
