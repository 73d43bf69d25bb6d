# zivirad_cu_sources(<file>...)
#
# Marks CUDA sources for the configured backend. On the cuda backend they
# stay CUDA sources for nvcc. On the host backend the C++ compiler compiles
# them through the source step, zivirad-cu, which every target of this
# directory with such a file gets as its C++ compiler launcher (set when the
# directory's CMakeLists.txt ends, so the targets may come before or after
# this call): it preprocesses the file with the same flags, nvcc's macros
# and <cuda_runtime.h> first, rewrites the triple-chevron launches and
# extern __shared__ arrays, and compiles the result (see
# hostrt/tools/zivirad_cu.cpp), with -fcheck-new: a new in a kernel gives null
# once the device heap has no room, as on a GPU, and no constructor runs on
# it. Other sources of those targets are compiled as they are.
function(zivirad_cu_sources)
  if(NOT ZIVIRAD_BACKEND STREQUAL "host")
    return()
  endif()
  foreach(src IN LISTS ARGN)
    get_filename_component(ext "${src}" LAST_EXT)
    if(ext STREQUAL ".cu")
      set_source_files_properties(${src} DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
        PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "-xc++;-fcheck-new" ZIVIRAD_CU_SOURCE ON)
    endif()
  endforeach()
  get_property(deferred DIRECTORY PROPERTY ZIVIRAD_CU_LAUNCHERS)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY ZIVIRAD_CU_LAUNCHERS ON)
    cmake_language(DEFER CALL _zivirad_cu_launchers "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
endfunction()

# The source step as the launcher of each target in dir that has a source
# marked by zivirad_cu_sources, before any launcher it had (ccache, say).
function(_zivirad_cu_launchers dir)
  # The step's own file, on which each object it makes depends.
  if(TARGET zivirad_cu)
    get_target_property(tool_dir zivirad_cu RUNTIME_OUTPUT_DIRECTORY)
    get_target_property(tool_name zivirad_cu OUTPUT_NAME)
    set(tool "${tool_dir}/${tool_name}${CMAKE_EXECUTABLE_SUFFIX}")
  else()
    get_target_property(tool zivirad::zivirad_cu LOCATION)
  endif()
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    set(marked OFF)
    foreach(src IN LISTS sources)
      if(src MATCHES "\\.cu$" AND NOT src MATCHES "\\$<")
        get_source_file_property(cu "${src}" DIRECTORY "${dir}" ZIVIRAD_CU_SOURCE)
        if(cu)
          set(marked ON)
          # A new source step rewrites the file anew.
          set_property(SOURCE "${src}" DIRECTORY "${dir}" APPEND PROPERTY OBJECT_DEPENDS "${tool}")
        endif()
      endif()
    endforeach()
    if(NOT marked)
      continue()
    endif()
    set(launcher "$<TARGET_FILE:zivirad::zivirad_cu>")
    get_target_property(before ${target} CXX_COMPILER_LAUNCHER)
    if(before)
      list(APPEND launcher ${before})
    endif()
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER "${launcher}")
    if(TARGET zivirad_cu)  # built here, not an installed package's
      add_dependencies(${target} zivirad_cu)
    endif()
  endforeach()
endfunction()

# zivirad_add_executable(<name> <source>...)
#
# An executable from .cu (and other) sources, linked with zivirad::zivirad, on
# either backend: the .cu files are marked with zivirad_cu_sources, so the
# host backend compiles them through the source step as C++. On the cuda
# backend the calling project must have the CUDA language enabled.
function(zivirad_add_executable name)
  if(NOT ARGN)
    message(FATAL_ERROR "zivirad_add_executable(${name}): no sources given")
  endif()
  if(NOT ZIVIRAD_BACKEND STREQUAL "host")
    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    if(NOT "CUDA" IN_LIST languages)
      message(FATAL_ERROR "zivirad_add_executable(${name}): zivirad was built for the cuda backend; "
        "enable the CUDA language first (project(... LANGUAGES CXX CUDA) or enable_language(CUDA))")
    endif()
  endif()
  zivirad_cu_sources(${ARGN})
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE zivirad::zivirad)
endfunction()
