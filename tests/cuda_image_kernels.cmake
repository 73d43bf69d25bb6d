# Lists the kernels in the device image of the cuda build's library and
# compares them with the named kernels the library is meant to hold.
#   cmake -DLIBRARY=<libzivirad.a> -DAR=<ar> -DWORK=<scratch dir> -P cuda_image_kernels.cmake
#
# The image is the device-link object inside the archive: an ELF cubin,
# in which each kernel has its parameter bank ".nv.constant0.<mangled name>".
set(expected
  zivirad::dbuff_minmax_kf
  zivirad::dbuff_rand_dpr32_kf
  zivirad::dbuff_rand_dpr32n_kf
  zivirad::dbuff_rand_dpr64_kf
  zivirad::dbuff_setall_kf
  zivirad::dbuff_sum_kf
  zivirad::test_cuarray_sum_kf
  zivirad::test_divodururur1_kf1)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${AR}" x "${LIBRARY}" WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS "${WORK}/cmake_device_link.o")
  message(FATAL_ERROR "no device-link object in ${LIBRARY} (ar: ${rc})")
endif()
file(STRINGS "${WORK}/cmake_device_link.o" banks REGEX "^\\.nv\\.constant0\\._Z")

# The qualified name of a mangled function name: its length-prefixed parts.
function(qualified_name mangled out)
  string(REGEX REPLACE "^_ZN?" "" rest "${mangled}")
  set(parts "")
  while(rest MATCHES "^([0-9]+)")
    set(len "${CMAKE_MATCH_1}")
    string(LENGTH "${len}" digits)
    string(SUBSTRING "${rest}" ${digits} ${len} part)
    list(APPEND parts "${part}")
    math(EXPR skip "${digits} + ${len}")
    string(SUBSTRING "${rest}" ${skip} -1 rest)
  endwhile()
  list(JOIN parts "::" name)
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

set(found "")
foreach(bank IN LISTS banks)
  string(REGEX REPLACE "^\\.nv\\.constant0\\." "" mangled "${bank}")
  qualified_name("${mangled}" name)
  list(APPEND found "${name}")
endforeach()
list(REMOVE_DUPLICATES found)
list(SORT found)
list(LENGTH found count)
list(JOIN found "\n  " listed)
message(STATUS "${count} kernels in the device image:\n  ${listed}")
if(NOT found STREQUAL expected)
  list(JOIN expected "\n  " wanted)
  message(FATAL_ERROR "the device image should hold exactly these kernels:\n  ${wanted}")
endif()
