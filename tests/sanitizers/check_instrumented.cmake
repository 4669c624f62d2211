# cmake -DNM=nm -DFILES="a;b" -P check_instrumented.cmake: fails unless every file calls into
# AddressSanitizer's and UBSan's runtimes, that is, unless its code was compiled instrumented.
# A static library is read as its objects' symbols, a shared one as its dynamic symbols.
foreach(file IN LISTS FILES)
  set(dynamic -D)
  if(file MATCHES "\\.a$")
    set(dynamic)
  endif()
  execute_process(COMMAND "${NM}" ${dynamic} --undefined-only "${file}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc
                  ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm could not read ${file}")
  endif()
  foreach(runtime __asan_report_load __ubsan_handle_)
    string(FIND "${symbols}" "${runtime}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${file} is not instrumented: no call into ${runtime}*")
    endif()
  endforeach()
  message(STATUS "${file}: instrumented")
endforeach()
