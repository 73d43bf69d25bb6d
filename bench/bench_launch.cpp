// What a small launch or copy costs on the host runtime, where the fixed
// costs show: a kernel of one thread, the library's set-all and sum of 1000
// floats, and a copy of 4 KB back to the host. Argument: device allocations
// kept alive beside the buffer (strict mode, ZIVIRAD_HOSTRT_STRICT=1, opens
// and closes every one of them around each launch and copy).
#include "zivirad/riduririru_didi.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int n_floats = 1000;

void one_thread_kf(int* out) { out[0] += 1; }

// The buffer, and `extra` more live allocations of 4 KB.
struct device_memory {
  float* buffer = nullptr;
  int* counter = nullptr;
  std::vector<void*> extra;
  explicit device_memory(int n) : extra(static_cast<std::size_t>(n), nullptr) {
    cudaMalloc(&buffer, n_floats * sizeof(float));
    cudaMalloc(&counter, sizeof(int));
    cudaMemset(counter, 0, sizeof(int));
    zivirad::dbuff_setall(buffer, n_floats, 1.0f, 4, 64);
    for (void*& p : extra) cudaMalloc(&p, 4096);
  }
  ~device_memory() {
    for (void* p : extra) cudaFree(p);
    cudaFree(buffer);
    cudaFree(counter);
  }
};

void BM_launch_kernel(benchmark::State& state) {
  const device_memory d(static_cast<int>(state.range(0)));
  for (auto _ : state) zivirad::launch_kernel(one_thread_kf, 1, 1, d.counter);
}

void BM_dbuff_setall(benchmark::State& state) {
  const device_memory d(static_cast<int>(state.range(0)));
  for (auto _ : state) zivirad::dbuff_setall(d.buffer, n_floats, 2.0f, 4, 64);
}

void BM_dbuff_sum(benchmark::State& state) {
  const device_memory d(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zivirad::dbuff_sum(d.buffer, n_floats));
}

void BM_copy_to_host(benchmark::State& state) {
  const device_memory d(static_cast<int>(state.range(0)));
  float host[n_floats];
  for (auto _ : state) {
    cudaMemcpy(host, d.buffer, sizeof host, cudaMemcpyDeviceToHost);
    benchmark::DoNotOptimize(host[0]);
  }
}

}  // namespace

BENCHMARK(BM_launch_kernel)->Arg(0)->Arg(100);
BENCHMARK(BM_dbuff_setall)->Arg(0)->Arg(100);
BENCHMARK(BM_dbuff_sum)->Arg(0)->Arg(100);
BENCHMARK(BM_copy_to_host)->Arg(0)->Arg(100);

BENCHMARK_MAIN();
