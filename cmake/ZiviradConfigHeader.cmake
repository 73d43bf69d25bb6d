# zivirad_write_config_header(<backend> <include dir>)
#
# Writes <include dir>/zivirad/config.hpp, the generated header that holds
# the backend choice (host or cuda) and the version.
function(zivirad_write_config_header backend include_dir)
  if(backend STREQUAL "cuda")
    set(ZIVIRAD_BACKEND_CUDA 1)
    set(ZIVIRAD_BACKEND_HOST 0)
  else()
    set(ZIVIRAD_BACKEND_CUDA 0)
    set(ZIVIRAD_BACKEND_HOST 1)
  endif()
  configure_file("${PROJECT_SOURCE_DIR}/cmake/config.hpp.in" "${include_dir}/zivirad/config.hpp" @ONLY)
endfunction()
