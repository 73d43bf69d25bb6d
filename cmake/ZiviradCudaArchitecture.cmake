# The CUDA architecture of a cuda build, chosen before project() enables CUDA.
#
# CMAKE_CUDA_ARCHITECTURES, when given, is used as it is. Otherwise
# ZIVIRAD_CUDA_ARCHITECTURE (the cuda preset sets the library's target, 52)
# is used where the nvcc at hand can compile for it, and the oldest
# architecture that nvcc supports where it cannot (CUDA 13 dropped 5.x).
# Without either, CMake's own default applies.
set(zivirad_target_arch "${ZIVIRAD_CUDA_ARCHITECTURE}")  # read even when overridden: no unused-variable warning
if(DEFINED CMAKE_CUDA_ARCHITECTURES OR zivirad_target_arch STREQUAL "")
  return()
endif()

set(zivirad_nvcc "${CMAKE_CUDA_COMPILER}")
if(NOT zivirad_nvcc AND DEFINED ENV{CUDACXX})
  set(zivirad_nvcc "$ENV{CUDACXX}")
endif()
if(NOT zivirad_nvcc)
  set(zivirad_nvcc nvcc)
endif()
if(NOT IS_ABSOLUTE "${zivirad_nvcc}")
  find_program(zivirad_nvcc_path NAMES "${zivirad_nvcc}" PATHS /usr/local/cuda/bin NO_CACHE)
  if(zivirad_nvcc_path)
    set(zivirad_nvcc "${zivirad_nvcc_path}")
  endif()
endif()

execute_process(COMMAND "${zivirad_nvcc}" --list-gpu-arch
  OUTPUT_VARIABLE zivirad_arch_list RESULT_VARIABLE zivirad_arch_rc ERROR_QUIET)
string(REGEX MATCHALL "compute_[0-9]+" zivirad_arch_list "${zivirad_arch_list}")
list(TRANSFORM zivirad_arch_list REPLACE "compute_" "")
if(NOT zivirad_arch_rc EQUAL 0 OR NOT zivirad_arch_list)
  # An nvcc that cannot list its architectures: leave the choice to enable_language(CUDA),
  # which reports a missing or broken compiler itself.
  set(CMAKE_CUDA_ARCHITECTURES "${ZIVIRAD_CUDA_ARCHITECTURE}" CACHE STRING "CUDA architectures to build for")
  message(STATUS "zivirad: CUDA architecture ${ZIVIRAD_CUDA_ARCHITECTURE} "
    "(${zivirad_nvcc} did not list its architectures); -DCMAKE_CUDA_ARCHITECTURES=... overrides")
  return()
endif()

list(SORT zivirad_arch_list COMPARE NATURAL)
if(ZIVIRAD_CUDA_ARCHITECTURE IN_LIST zivirad_arch_list)
  set(zivirad_arch "${ZIVIRAD_CUDA_ARCHITECTURE}")
  set(zivirad_why "the library's target")
else()
  list(GET zivirad_arch_list 0 zivirad_arch)
  set(zivirad_why "this nvcc cannot compile for ${ZIVIRAD_CUDA_ARCHITECTURE}, the library's target: ${zivirad_arch} is the oldest it supports")
endif()
set(CMAKE_CUDA_ARCHITECTURES "${zivirad_arch}" CACHE STRING "CUDA architectures to build for")
message(STATUS "zivirad: CUDA architecture ${zivirad_arch} (${zivirad_why}); "
  "-DCMAKE_CUDA_ARCHITECTURES=... overrides")
