# Fails the build when the executable given as BIN needs the math library at
# start: a math function called that port/libm_names.h does not list.
#   cmake -DBIN=path -P tools/check_no_libm.cmake
execute_process(COMMAND readelf -d ${BIN} OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${BIN}")
endif()
if(dyn MATCHES "libm[.]so")
  execute_process(COMMAND nm -D --undefined-only ${BIN} OUTPUT_VARIABLE undef)
  message(FATAL_ERROR "${BIN} loads the math library at start; add the math functions it calls "
                      "to port/libm_names.h. Its imports:\n${undef}")
endif()
