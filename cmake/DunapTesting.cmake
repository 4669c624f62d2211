# Helpers for registering tests with CTest.
#
#   dunap_add_qt_test(NAME tst_x SOURCES a.cpp LABELS unit [LIBS ...] [RESOURCE_LOCK ...]
#                     [ENVIRONMENT K=V ...] [TIMEOUT s])
#   dunap_add_gtest(NAME x_gtest SOURCES a.cpp LABELS unit [LIBS ...])
#
# When DUNAP_TEST_LABELS is set (the sanitizer build), tests without one of those labels
# are not even built. A tree may add DUNAP_TEST_ENVIRONMENT and DUNAP_TEST_EXTRA_LABELS to
# every test it registers (the Windows tree: the wine prefix and the label "wine").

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
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(env QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES=qt.qpa.*=false
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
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
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LABELS;LIBS;RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
  _dunap_test_wanted(wanted "${T_LABELS}")
  if(NOT wanted)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${T_NAME} PRIVATE dunap_test_support Qt6::Test ${T_LIBS})
  _dunap_register_test(${T_NAME} LABELS ${T_LABELS} TIMEOUT ${T_TIMEOUT}
                       RESOURCE_LOCK ${T_RESOURCE_LOCK} ENVIRONMENT ${T_ENVIRONMENT})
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
