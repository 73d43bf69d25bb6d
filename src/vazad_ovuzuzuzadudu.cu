// Module vazad_ovuzuzuzadudu: the CUDA error trap.
#include "zivirad/vazad_ovuzuzuzadudu.hpp"
#include "zivirad/platform.hpp"

#include <cstdio>

namespace zivirad {

bool detail::report_pending_error(const char* format, const char* label) {
  const cudaError_t err = cudaGetLastError();
  if (err == cudaSuccess) return false;
  std::printf(format, label, cudaGetErrorString(err));
  return true;
}

int cuda_errortrap(const char* msg) { return detail::report_pending_error("%s :%s\n", msg) ? 1 : 0; }

}  // namespace zivirad
