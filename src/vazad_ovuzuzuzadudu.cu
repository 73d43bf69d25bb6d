// Module vazad_ovuzuzuzadudu: the CUDA error trap.
#include "zivirad/vazad_ovuzuzuzadudu.hpp"
#include "zivirad/platform.hpp"

#include <cstdio>

namespace zivirad {

int cuda_errortrap(const char* msg) {
  const cudaError_t err = cudaGetLastError();
  if (err == cudaSuccess) return 0;
  std::printf("%s :%s\n", msg, cudaGetErrorString(err));
  return 1;
}

}  // namespace zivirad
