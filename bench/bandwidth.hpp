// The memory bandwidth limits: one pass of reads or writes over a float
// buffer, cut into contiguous chunks for the benchmark's own threads (handed
// out as the worker pool hands out its indices), with AVX2 loads into four
// accumulators, plain AVX2 stores or streaming (non-temporal) stores, the
// instruction set of the grid-stride executor.
#pragma once

#include "threads.hpp"
#include "zivirad/platform.hpp"

#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zivirad::bench {

// Benchmark argument: a host thread count, 0 for the worker pool's.
inline int threads_for(const benchmark::State& state) {
  return state.range(0) == 0 ? zivirad::hostrt::worker_count() : static_cast<int>(state.range(0));
}

// Runs the benchmark loop at the pool's current worker count; iteration() is
// one pass of `bytes`.
template <class F>
void time_passes(benchmark::State& state, std::size_t bytes, F&& iteration) {
  for (auto _ : state) {
    iteration();
    benchmark::ClobberMemory();
  }
  if (cudaGetLastError() != cudaSuccess) state.SkipWithError("a CUDA call failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["threads"] = zivirad::hostrt::worker_count();
}

// The same with the pool set to the benchmark's thread count for the loop;
// iteration(threads) is one pass of `bytes`.
template <class F>
void with_threads(benchmark::State& state, std::size_t bytes, F&& iteration) {
  const int threads = threads_for(state);
  const int saved = zivirad::hostrt::worker_count();
  zivirad::hostrt::set_worker_count(threads);
  time_passes(state, bytes, [&] { iteration(threads); });
  zivirad::hostrt::set_worker_count(saved);
}

// Four vector accumulators, so the sum is bound by loads, not by the latency
// of an addition chain.
[[gnu::target("avx2")]] inline float read_range(const float* p, std::size_t n) {
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    a0 = _mm256_add_ps(a0, _mm256_loadu_ps(p + i));
    a1 = _mm256_add_ps(a1, _mm256_loadu_ps(p + i + 8));
    a2 = _mm256_add_ps(a2, _mm256_loadu_ps(p + i + 16));
    a3 = _mm256_add_ps(a3, _mm256_loadu_ps(p + i + 24));
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
  float s = 0;
  for (; i < n; ++i) s += p[i];
  for (float a : lanes) s += a;
  return s;
}

// p is 32-byte aligned.
[[gnu::target("avx2")]] inline void write_range(float* p, std::size_t n, float value) {
  const __m256 v = _mm256_set1_ps(value);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_store_ps(p + i, v);
  for (; i < n; ++i) p[i] = value;
}

[[gnu::target("avx2")]] inline void stream_range(float* p, std::size_t n, float value) {
  const __m256 v = _mm256_set1_ps(value);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_stream_ps(p + i, v);
  for (; i < n; ++i) p[i] = value;
  _mm_sfence();
}

// chunk(begin, count, c) for chunk c of [0, n), on `threads` threads of our
// own (on_threads): four contiguous chunks per thread, handed out as the pool
// hands out the ranges of a grid-stride launch, so a thread held up by another
// process does not hold up the pass. Chunks start on 64-byte boundaries.
inline constexpr int chunks_per_thread = 4;

template <class F>
void on_chunks(int threads, std::size_t n, F&& chunk) {
  const int chunks = threads * chunks_per_thread;
  const std::size_t per = ((n + chunks - 1) / chunks + 15) / 16 * 16;
  auto body = [&](int c) {
    const std::size_t begin = std::min(n, per * c);
    chunk(begin, std::min(n, begin + per) - begin, c);
  };
  on_threads(threads, chunks, body);
}

// Sums [p, p + n) with `threads` threads, one partial per chunk.
inline void read_pass(const float* p, std::size_t n, int threads, float* partials) {
  on_chunks(threads, n,
            [&](std::size_t begin, std::size_t count, int t) { partials[t] = read_range(p + begin, count); });
  benchmark::DoNotOptimize(partials);
}

// Sets [p, p + n) to value with `threads` threads, plain or streaming stores;
// p is 32-byte aligned.
inline void write_pass(float* p, std::size_t n, int threads, float value) {
  on_chunks(threads, n, [&](std::size_t begin, std::size_t count, int) { write_range(p + begin, count, value); });
  benchmark::ClobberMemory();
}

inline void stream_pass(float* p, std::size_t n, int threads, float value) {
  on_chunks(threads, n, [&](std::size_t begin, std::size_t count, int) { stream_range(p + begin, count, value); });
  benchmark::ClobberMemory();
}

}  // namespace zivirad::bench
