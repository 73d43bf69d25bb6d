# zivirad_cu_sources(<file>...)
#
# Marks CUDA sources for the configured backend: on the host backend the
# .cu files are compiled as C++ by the C++ compiler, on the cuda backend
# they stay CUDA sources for nvcc.
function(zivirad_cu_sources)
  if(NOT ZIVIRAD_BACKEND STREQUAL "host")
    return()
  endif()
  foreach(src IN LISTS ARGN)
    get_filename_component(ext "${src}" LAST_EXT)
    if(ext STREQUAL ".cu")
      set_source_files_properties(${src} DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
        PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "-xc++")
    endif()
  endforeach()
endfunction()

# zivirad_add_executable(<name> <source>...)
#
# An executable from .cu (and other) sources, linked with zivirad::zivirad, on
# either backend: the .cu files are marked with zivirad_cu_sources, so the
# host backend compiles them as C++. On the cuda backend the calling project
# must have the CUDA language enabled.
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
