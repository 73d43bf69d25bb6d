// The price of the ragged layout: a push or pull of 10,000 sub-arrays of 100
// ints copies each sub-array on its own. Beside them, one cudaMemcpy of the
// same bytes, and the same 10,000 copies made by hand (the per-copy cost a
// push cannot go below).
#include "zivirad/platform.hpp"
#include "zivirad/divodururur.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

namespace {

constexpr int subarrays = 10000;
constexpr int length = 100;
constexpr std::size_t bytes = std::size_t(subarrays) * length * sizeof(int);

// A pushed object of `subarrays` sub-arrays of `length` ints.
struct pushed {
  zivirad::curarray<int>* q = nullptr;
  pushed() {
    zivirad::curarray_new(&q, subarrays);
    for (int i = 0; i < subarrays; ++i) {
      zivirad::curarray_resize_array(q, i, length);
      for (int j = 0; j < length; ++j) q->hostarrays[i][j] = i + j;
    }
    zivirad::curarray_push(q);
  }
  ~pushed() { zivirad::curarray_delete(&q); }
};

void BM_curarray_push(benchmark::State& state) {
  pushed p;
  for (auto _ : state) {
    if (zivirad::curarray_push(p.q) != zivirad::curarray_ok) state.SkipWithError("push failed");
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_curarray_pull(benchmark::State& state) {
  pushed p;
  for (auto _ : state) {
    if (zivirad::curarray_pull(p.q) != zivirad::curarray_ok) state.SkipWithError("pull failed");
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

// One device buffer of the same bytes, copied in one call.
void BM_memcpy_whole(benchmark::State& state, cudaMemcpyKind kind) {
  std::vector<int> host(std::size_t(subarrays) * length, 1);
  int* dev = nullptr;
  cudaMalloc(&dev, bytes);
  for (auto _ : state) {
    const cudaError_t err = kind == cudaMemcpyHostToDevice ? cudaMemcpy(dev, host.data(), bytes, kind)
                                                           : cudaMemcpy(host.data(), dev, bytes, kind);
    if (err != cudaSuccess) state.SkipWithError("copy failed");
    benchmark::DoNotOptimize(host.data());
  }
  cudaFree(dev);
  state.SetBytesProcessed(state.iterations() * bytes);
}

// The sub-arrays of a pushed object, copied one by one without the object's bookkeeping.
void BM_memcpy_each_subarray(benchmark::State& state, cudaMemcpyKind kind) {
  pushed p;
  for (auto _ : state) {
    for (int i = 0; i < subarrays; ++i) {
      const cudaError_t err = kind == cudaMemcpyHostToDevice
                                  ? cudaMemcpy(p.q->devarrays[i], p.q->hostarrays[i], length * sizeof(int), kind)
                                  : cudaMemcpy(p.q->hostarrays[i], p.q->devarrays[i], length * sizeof(int), kind);
      if (err != cudaSuccess) state.SkipWithError("copy failed");
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

BENCHMARK(BM_curarray_push);
BENCHMARK_CAPTURE(BM_memcpy_each_subarray, to_device, cudaMemcpyHostToDevice);
BENCHMARK_CAPTURE(BM_memcpy_whole, to_device, cudaMemcpyHostToDevice);
BENCHMARK(BM_curarray_pull);
BENCHMARK_CAPTURE(BM_memcpy_each_subarray, to_host, cudaMemcpyDeviceToHost);
BENCHMARK_CAPTURE(BM_memcpy_whole, to_host, cudaMemcpyDeviceToHost);

}  // namespace

BENCHMARK_MAIN();
