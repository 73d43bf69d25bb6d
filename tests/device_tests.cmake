# Read by ctest on the cuda backend, after the discovered tests: where the probe
# finds no usable CUDA device, the tests of the programs that need one are
# disabled, and one message says why. Expects ZIVIRAD_DEVICE_PROBE and
# ZIVIRAD_DEVICE_TEST_PROGRAMS (programs whose tests are listed in <program>_TESTS).
if(NOT EXISTS "${ZIVIRAD_DEVICE_PROBE}")
  return()  # not built yet: the programs are not either
endif()
execute_process(COMMAND "${ZIVIRAD_DEVICE_PROBE}" RESULT_VARIABLE zivirad_probe_status
  OUTPUT_VARIABLE zivirad_probe_says ERROR_VARIABLE zivirad_probe_says OUTPUT_STRIP_TRAILING_WHITESPACE)
if(zivirad_probe_status EQUAL 0)
  return()
endif()
set(zivirad_device_tests)
foreach(zivirad_program IN LISTS ZIVIRAD_DEVICE_TEST_PROGRAMS)
  list(APPEND zivirad_device_tests ${${zivirad_program}_TESTS})
endforeach()
list(LENGTH zivirad_device_tests zivirad_device_test_count)
if(zivirad_device_test_count GREATER 0)
  set_tests_properties(${zivirad_device_tests} PROPERTIES DISABLED TRUE)
endif()
message("zivirad: no usable CUDA device (${zivirad_probe_says}): "
  "the ${zivirad_device_test_count} tests that need one are disabled")
