// Large cudaMemcpy on the host runtime, host to device and device to host,
// beside a parallel write of the same bytes (the write limit) and a plain
// memcpy on one thread. Argument: worker count, 0 for the pool's default.
#include "threads.hpp"
#include "zivirad/platform.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include <emmintrin.h>

namespace {

constexpr std::size_t n_bytes = 100'000'000;

// Host buffers aligned like device memory, all pages touched before the runs.
struct buffers {
  unsigned char* host_in = alloc();
  unsigned char* host_out = alloc();
  unsigned char* device = nullptr;
  buffers() {
    std::memset(host_in, 1, n_bytes);
    std::memset(host_out, 2, n_bytes);
    cudaMalloc(&device, n_bytes);
  }
  static unsigned char* alloc() { return static_cast<unsigned char*>(::operator new(n_bytes, std::align_val_t(256))); }
};

buffers& bufs() {
  static buffers b;
  return b;
}

const int default_workers = zivirad::hostrt::worker_count();

// Sets the pool to the benchmark's worker count for its duration.
struct worker_scope {
  explicit worker_scope(benchmark::State& state) {
    workers = state.range(0) == 0 ? default_workers : static_cast<int>(state.range(0));
    zivirad::hostrt::set_worker_count(workers);
    state.counters["workers"] = workers;
  }
  ~worker_scope() { zivirad::hostrt::set_worker_count(default_workers); }
  int workers;
};

void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n_bytes));
}

void BM_CudaMemcpyHostToDevice(benchmark::State& state) {
  const worker_scope scope(state);
  buffers& b = bufs();
  for (auto _ : state) {
    if (cudaMemcpy(b.device, b.host_in, n_bytes, cudaMemcpyHostToDevice) != cudaSuccess)
      state.SkipWithError("cudaMemcpy failed");
    benchmark::ClobberMemory();
  }
  finish(state);
}

void BM_CudaMemcpyDeviceToHost(benchmark::State& state) {
  const worker_scope scope(state);
  buffers& b = bufs();
  for (auto _ : state) {
    if (cudaMemcpy(b.host_out, b.device, n_bytes, cudaMemcpyDeviceToHost) != cudaSuccess)
      state.SkipWithError("cudaMemcpy failed");
    benchmark::ClobberMemory();
  }
  finish(state);
}

// The write limit: the destination's bytes set by one contiguous piece per
// worker, as the copies split them, on as many threads of our own.
void BM_ParallelWrite(benchmark::State& state) {
  const worker_scope scope(state);
  unsigned char* dst = bufs().host_out;
  const std::size_t per = (n_bytes + scope.workers - 1) / scope.workers;
  int value = 0;
  for (auto _ : state) {
    ++value;
    auto piece = [&](int k) {
      const std::size_t begin = std::min(n_bytes, per * k);
      std::memset(dst + begin, value, std::min(n_bytes, begin + per) - begin);
    };
    zivirad::bench::on_threads(scope.workers, scope.workers, piece);
    benchmark::ClobberMemory();
  }
  finish(state);
}

// The same with streaming stores, where they write faster.
void BM_ParallelStreamWrite(benchmark::State& state) {
  const worker_scope scope(state);
  unsigned char* dst = bufs().host_out;
  const std::size_t per = (n_bytes / scope.workers + 63) / 64 * 64;
  int value = 0;
  for (auto _ : state) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(++value));
    auto piece = [&](int k) {
      const std::size_t begin = std::min(n_bytes, per * k), end = std::min(n_bytes, begin + per);
      std::size_t i = begin;
      for (; i + 64 <= end; i += 64)  // the buffer is 64-byte aligned, each piece too
        for (int q = 0; q < 4; ++q) _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16 * q), v);
      _mm_sfence();
      std::memset(dst + i, value, end - i);
    };
    zivirad::bench::on_threads(scope.workers, scope.workers, piece);
    benchmark::ClobberMemory();
  }
  finish(state);
}

void BM_PlainMemcpy(benchmark::State& state) {
  buffers& b = bufs();
  for (auto _ : state) {
    std::memcpy(b.host_out, b.host_in, n_bytes);
    benchmark::ClobberMemory();
  }
  finish(state);
}

BENCHMARK(BM_ParallelWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelStreamWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CudaMemcpyHostToDevice)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CudaMemcpyDeviceToHost)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
