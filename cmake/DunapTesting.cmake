# Helpers for registering tests with CTest.
#
#   dunap_add_qt_test(NAME tst_x SOURCES a.cpp LABELS unit [LIBS ...] [RESOURCE_LOCK ...]
#                     [ENVIRONMENT K=V ...] [DEFINES NAME=text ...] [TIMEOUT s]
#                     [RUNNER command ...])
#   dunap_add_gtest(NAME x_gtest SOURCES a.cpp LABELS unit [LIBS ...])
#
# Tests named in DUNAP_TESTS_WITHOUT_LEAK_CHECK (tests/CMakeLists.txt) run without the leak
# checker; every other test is checked with only tests/lsan.supp's third-party suppressions.
#
# When DUNAP_TEST_LABELS is set (the sanitizer build), tests without one of those labels
# are not even built. A tree may add DUNAP_TEST_ENVIRONMENT and DUNAP_TEST_EXTRA_LABELS to
# every test it registers (the Windows tree: the wine prefix and the label "wine").
#
# RUNNER is a command the test executable is handed to as its last argument (a network
# namespace, a display of its own).
#
# Qt tests compile with the one precompiled header of dunap_test_pch (tests/support), so each
# test parses Qt Test, the widgets and the support headers once per tree, not once per file.
# For that every test must compile like it: DEFINES become string constants (see
# dunap_definitions), never -D options of its own.

# Qt Test hands every test its own source and build folders as -D options, for QFINDTESTDATA,
# which no test uses. They would make each folder's tests compile unlike the shared
# precompiled header, and as absolute paths they keep one checkout's compiles from being
# cache hits for another.
if(TARGET Qt6::Test)
  get_target_property(_qt_test_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
  list(FILTER _qt_test_definitions EXCLUDE REGEX "^QT_TESTCASE_(BUILD|SOURCE)DIR=")
  set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${_qt_test_definitions}")
endif()

# The sanitizer runtime's options every test runs with (tests/platform/livekit too).
# intercept_tls_get_addr=0: the runtime of GCC 12 (and clang 14) takes a dynamic TLS block that
# malloc happened to place 16 bytes into a page for an old glibc's, reads the allocator's chunk
# header before it as the block's bounds, and the leak checker's tracer crashes on them at exit
# ("Tracer caught signal 11"; libjpeg's block, once Qt decodes a JPEG). Leaks are still found
# without the hook: the checker scans the blocks the dynamic linker allocated, dynamic TLS
# included (tests/sanitizers/tst_dynamic_tls shows both).
set(DUNAP_TEST_ASAN_OPTIONS "abort_on_error=0:intercept_tls_get_addr=0")

function(_dunap_test_wanted out labels)
  if(NOT DUNAP_TEST_LABELS)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  foreach(l IN LISTS labels)
    if(l IN_LIST DUNAP_TEST_LABELS)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

function(_dunap_register_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;RESOURCE_LOCK;ENVIRONMENT;RUNNER" ${ARGN})
  if(T_RUNNER)
    add_test(NAME ${name} COMMAND ${T_RUNNER} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  # Roomy: the sanitized dialog tests take close to a minute on a busy or two-core machine.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(leaks 1)
  if(name IN_LIST DUNAP_TESTS_WITHOUT_LEAK_CHECK)
    set(leaks 0)
  endif()
  set(env QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES=qt.qpa.*=false
      ASAN_OPTIONS=detect_leaks=${leaks}:${DUNAP_TEST_ASAN_OPTIONS}
      LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
      ${DUNAP_TEST_ENVIRONMENT} ${T_ENVIRONMENT})
  set(labels ${T_LABELS} ${DUNAP_TEST_EXTRA_LABELS})
  list(REMOVE_DUPLICATES labels)
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()

function(dunap_add_qt_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LABELS;LIBS;RESOURCE_LOCK;ENVIRONMENT;DEFINES;RUNNER" ${ARGN})
  _dunap_test_wanted(wanted "${T_LABELS}")
  if(NOT wanted)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${T_NAME} PRIVATE dunap_test_support Qt6::Test ${T_LIBS})
  if(TARGET dunap_test_pch)
    target_precompile_headers(${T_NAME} REUSE_FROM dunap_test_pch)
    # A test includes its own moc output; the file automoc compiles beside it is empty, yet with
    # the shared header it would instantiate all of that header's templates again.
    set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_autogen/mocs_compilation.cpp"
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  if(T_DEFINES)
    dunap_definitions(${T_NAME} ${T_DEFINES})
  endif()
  _dunap_register_test(${T_NAME} LABELS ${T_LABELS} TIMEOUT ${T_TIMEOUT}
                       RESOURCE_LOCK ${T_RESOURCE_LOCK} ENVIRONMENT ${T_ENVIRONMENT} RUNNER ${T_RUNNER})
endfunction()

function(dunap_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LABELS;LIBS;RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
  _dunap_test_wanted(wanted "${T_LABELS}")
  if(NOT wanted)
    return()
  endif()
  if(NOT TARGET GTest::gtest)
    find_package(GTest REQUIRED)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${T_LIBS})
  _dunap_register_test(${T_NAME} LABELS ${T_LABELS} TIMEOUT ${T_TIMEOUT}
                       RESOURCE_LOCK ${T_RESOURCE_LOCK} ENVIRONMENT ${T_ENVIRONMENT})
endfunction()
