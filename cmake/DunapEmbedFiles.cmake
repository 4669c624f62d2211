# dunap_embed_files(<header> <symbol-prefix> <file>...)
# Writes a header with each file's bytes as `inline constexpr unsigned char <prefix><stem>[]`
# (stem: the file name without extension, non-identifier characters as "_"). For tests that
# must run where the source tree cannot be read, such as the Windows tree under wine.
function(dunap_embed_files header prefix)
  set(body "#pragma once\n// Generated from test fixtures; do not edit.\n#include <cstddef>\n\n")
  foreach(file IN LISTS ARGN)
    get_filename_component(stem "${file}" NAME_WE)
    string(MAKE_C_IDENTIFIER "${prefix}${stem}" symbol)
    file(READ "${file}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body "inline constexpr unsigned char ${symbol}[] = {${bytes}};\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  endforeach()
  file(CONFIGURE OUTPUT "${header}" CONTENT "${body}" @ONLY)
endfunction()
