# The cuda build's choice of architecture, against stand-ins for nvcc that
# list given architectures:
#   cmake -DMODULE=<ZiviradCudaArchitecture.cmake> -DWORK=<scratch dir> -P cuda_architecture_choice.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# check(<name> <listed architectures or FAIL> <preset value> <given CMAKE_CUDA_ARCHITECTURES or -> <expected>)
function(check name listed target given expected)
  set(nvcc "${WORK}/${name}")
  if(listed STREQUAL "FAIL")
    file(WRITE "${nvcc}" "#!/bin/sh\nexit 1\n")
  else()
    string(REPLACE ";" "\\necho compute_" lines "${listed}")
    file(WRITE "${nvcc}" "#!/bin/sh\necho compute_${lines}\n")
  endif()
  file(CHMOD "${nvcc}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  unset(CMAKE_CUDA_ARCHITECTURES CACHE)  # each check as a fresh build folder
  unset(CMAKE_CUDA_ARCHITECTURES)
  set(CMAKE_CUDA_COMPILER "${nvcc}")
  set(ZIVIRAD_CUDA_ARCHITECTURE "${target}")
  if(NOT given STREQUAL "-")
    set(CMAKE_CUDA_ARCHITECTURES "${given}")
  endif()
  include("${MODULE}")
  if(NOT "${CMAKE_CUDA_ARCHITECTURES}" STREQUAL "${expected}")
    message(SEND_ERROR "${name}: chose '${CMAKE_CUDA_ARCHITECTURES}', expected '${expected}'")
  endif()
endfunction()

check(target_supported "50;52;60;75" 52 - 52)
check(target_dropped "90;75;100;80" 52 - 75)  # unsorted, with a three-digit one
check(override_kept "75;80" 52 86 86)
check(no_preset_value "75;80" "" - "")
check(nvcc_lists_nothing FAIL 52 - 52)
