// What stream work costs in each of the runtime's modes (argument 0: run
// when enqueued, the default; 1: held until a call waits for it, the stream
// checker): a one-thread kernel, a 4 KB copy into page-locked memory and a
// synchronisation of the stream, as a program's step would do them.
#include "zivirad/platform.hpp"

#include <cuda_runtime.h>

#include <benchmark/benchmark.h>

namespace {

constexpr int n_floats = 1000;

void one_thread_kf(float* out) { out[0] += 1.0f; }

void BM_stream_step(benchmark::State& state) {
  zivirad::hostrt::set_streams(state.range(0) == 0 ? "immediate" : "deferred");
  cudaStream_t s = nullptr;
  float* d = nullptr;
  float* host = nullptr;
  cudaStreamCreate(&s);
  cudaMalloc(&d, n_floats * sizeof(float));
  cudaMemset(d, 0, n_floats * sizeof(float));
  cudaMallocHost(&host, n_floats * sizeof(float));
  for (auto _ : state) {
    void* args[] = {&d};
    cudaLaunchKernel(one_thread_kf, dim3(1), dim3(1), args, 0, s);
    cudaMemcpyAsync(host, d, n_floats * sizeof(float), cudaMemcpyDeviceToHost, s);
    cudaStreamSynchronize(s);
    benchmark::DoNotOptimize(host[0]);
  }
  cudaFreeHost(host);
  cudaFree(d);
  cudaStreamDestroy(s);
  zivirad::hostrt::set_streams("immediate");
}

}  // namespace

BENCHMARK(BM_stream_step)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
