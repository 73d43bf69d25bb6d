// The device heap's costs. Host code: the runtime's global operators new and
// delete (which check whether a kernel's code is running first) beside the C
// library's malloc and free they call. Kernels: each thread mallocs and frees
// a block, beside the same kernel writing to memory it was given.
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

constexpr int blocks = 8, threads = 256;

__global__ void malloc_free_kernel(int* out) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  int* p = static_cast<int*>(malloc(64));
  if (p != nullptr) p[0] = static_cast<int>(t);
  out[t] = p != nullptr ? p[0] : -1;
  free(p);
}

__global__ void new_delete_kernel(int* out) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  int* p = new int[16];
  if (p != nullptr) p[0] = static_cast<int>(t);
  out[t] = p != nullptr ? p[0] : -1;
  delete[] p;
}

__global__ void no_heap_kernel(int* out) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  out[t] = static_cast<int>(t);
}

void BM_host_malloc_free(benchmark::State& state) {
  for (auto _ : state) {
    void* p = (std::malloc)(64);  // the C library's: no macro in parentheses
    benchmark::DoNotOptimize(p);
    (std::free)(p);
  }
}

void BM_host_operator_new_delete(benchmark::State& state) {
  for (auto _ : state) {
    void* p = ::operator new(64);
    benchmark::DoNotOptimize(p);
    ::operator delete(p);
  }
}

template <void (*Kernel)(int*)>
void BM_kernel(benchmark::State& state) {
  int* out = nullptr;
  cudaMalloc(&out, blocks * threads * sizeof(int));
  for (auto _ : state) Kernel<<<blocks, threads>>>(out);
  cudaDeviceSynchronize();
  cudaFree(out);
  state.SetItemsProcessed(state.iterations() * blocks * threads);
}

}  // namespace

BENCHMARK(BM_host_malloc_free);
BENCHMARK(BM_host_operator_new_delete);
BENCHMARK_TEMPLATE(BM_kernel, no_heap_kernel);
BENCHMARK_TEMPLATE(BM_kernel, malloc_free_kernel);
BENCHMARK_TEMPLATE(BM_kernel, new_delete_kernel);

BENCHMARK_MAIN();
