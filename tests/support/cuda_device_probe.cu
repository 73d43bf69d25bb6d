// Whether this machine has a CUDA device the runtime can use: exit status 0
// if so, 1 if not, and one line saying which.
#include <cuda_runtime.h>

#include <cstdio>

int main() {
  int count = 0;
  const cudaError_t err = cudaGetDeviceCount(&count);
  if (err != cudaSuccess) {
    std::printf("cudaGetDeviceCount: %s\n", cudaGetErrorString(err));
    return 1;
  }
  std::printf("%d CUDA device%s\n", count, count == 1 ? "" : "s");
  return count > 0 ? 0 : 1;
}
