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
