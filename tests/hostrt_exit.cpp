// Device memory freed by a static object's destructor, after main returns:
// the runtime must still be there, as the CUDA runtime is. Exits 0 when the
// free at exit succeeded and left nothing behind.
#include "zivirad/platform.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

struct global_buffer {
  float* data = nullptr;
  ~global_buffer() {
    const cudaError_t err = cudaFree(data);
    if (err != cudaSuccess || zivirad::hostrt::live_allocations() != 0) {
      std::fprintf(stderr, "free at exit: %s, %zu allocations left\n", cudaGetErrorString(err),
                   zivirad::hostrt::live_allocations());
      std::_Exit(1);
    }
  }
};

// Registered for destruction before the runtime's own state exists.
global_buffer buffer;

}  // namespace

int main() { return cudaMalloc(&buffer.data, 1000 * sizeof(float)) == cudaSuccess ? 0 : 1; }
