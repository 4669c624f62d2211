# The Windows build tree, included by the top-level CMakeLists when cross-compiling.
enable_language(RC)

configure_file(cmake/dunap_build_config.h.in "${CMAKE_BINARY_DIR}/generated/dunap_build_config.h" @ONLY)

# Everything under test here runs under wine in a prefix of this build tree, never the
# user's own ~/.wine. Window tests take DISPLAY from the run: scripts/test.d/wine.sh starts an
# Xvfb on a display it picks among the free ones and runs ctest with it.
set(DUNAP_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")
set(DUNAP_TEST_ENVIRONMENT
    WINEPREFIX=${DUNAP_WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
set(DUNAP_TEST_EXTRA_LABELS wine)

if(DUNAP_BUILD_TESTS)
  # GoogleTest from Debian's sources, built with the cross compiler.
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  foreach(t gtest gtest_main gmock gmock_main)
    target_compile_options(${t} PRIVATE -w)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
endif()

foreach(dir platform/engine host/common host/windows)
  if(EXISTS "${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt")
    add_subdirectory(${dir})
  endif()
endforeach()

if(DUNAP_BUILD_TESTS)
  enable_testing()
  include(DunapTesting)
  foreach(dir tests/platform/engine tests/host/common tests/host/windows)
    if(EXISTS "${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endif()
