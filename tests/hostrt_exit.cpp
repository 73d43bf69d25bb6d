// The runtime used from a static object's destructor, after main returns: it
// must still be there, as the CUDA runtime is. The destructor frees device
// memory allocated in main, then allocates a buffer large enough to be filled
// on the worker pool and runs a kernel and a grid-stride op over it. Exits 0
// when all of that worked and left nothing behind.
#include "zivirad/platform.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int n = 4 << 20;  // 16 MB of ints

ZIVIRAD_KERNEL void count_kf(int* items) {
  const int g = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  for (int i = g; i < n; i += static_cast<int>(blockDim.x * gridDim.x)) items[i] = 1;
}

struct add_op {
  int* items;
  struct state {};
  state start(int) const { return {}; }
  void visit(state&, int i) const { items[i] += 1; }
  void finish(state&, int) const {}
};

bool use_runtime_at_exit() {
  int* items = nullptr;
  if (cudaMalloc(&items, n * sizeof(int)) != cudaSuccess) return false;
  zivirad::launch_kernel(count_kf, 64, 128, items);
  zivirad::launch_grid_stride(add_op{items}, 64, 128, n);
  const bool launched = cudaGetLastError() == cudaSuccess;
  int last = 0;
  const bool copied = cudaMemcpy(&last, items + n - 1, sizeof last, cudaMemcpyDeviceToHost) == cudaSuccess;
  return cudaFree(items) == cudaSuccess && launched && copied && last == 2;
}

struct global_buffer {
  float* data = nullptr;
  ~global_buffer() {
    const bool freed = cudaFree(data) == cudaSuccess;
    const bool used = use_runtime_at_exit();
    if (!freed || !used || zivirad::hostrt::live_allocations() != 0) {
      std::fprintf(stderr, "runtime at exit: freed %d, used %d, %zu allocations left\n", freed, used,
                   zivirad::hostrt::live_allocations());
      std::_Exit(1);
    }
  }
};

// Registered for destruction before the runtime's own statics exist.
global_buffer buffer;

}  // namespace

int main() {
  if (cudaMalloc(&buffer.data, 1000 * sizeof(float)) != cudaSuccess) return 1;
  zivirad::launch_grid_stride(add_op{reinterpret_cast<int*>(buffer.data)}, 4, 32, 1000);  // starts the pool
  return cudaGetLastError() == cudaSuccess ? 0 : 1;
}
