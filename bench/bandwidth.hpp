// The memory bandwidth limits: one pass of reads or writes over a float
// buffer, cut into one contiguous chunk per host thread of the worker pool.
#pragma once

#include "zivirad/platform.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>

namespace zivirad::bench {

// Benchmark argument: a host thread count, 0 for the worker pool's.
inline int threads_for(const benchmark::State& state) {
  return state.range(0) == 0 ? zivirad::hostrt::worker_count() : static_cast<int>(state.range(0));
}

// Eight independent lanes, so the sum is not bound by the latency of one chain.
inline float read_range(const float* p, std::size_t n) {
  float acc[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int k = 0; k < 8; ++k) acc[k] += p[i + k];
  for (; i < n; ++i) acc[0] += p[i];
  float s = 0;
  for (float a : acc) s += a;
  return s;
}

// chunk(begin, count, t) for thread t's share of [0, n), on the worker pool
// (at most its worker count run at once; one chunk runs on the caller).
template <class F>
void on_chunks(int threads, std::size_t n, F&& chunk) {
  const std::size_t per = (n + threads - 1) / threads;
  auto body = [&](int t) {
    const std::size_t begin = std::min(n, per * t);
    chunk(begin, std::min(n, begin + per) - begin, t);
  };
  zivirad::hostrt::detail::parallel_for(threads, body);
}

// Sums [p, p + n) with `threads` threads, one partial each.
inline void read_pass(const float* p, std::size_t n, int threads, float* partials) {
  on_chunks(threads, n,
            [&](std::size_t begin, std::size_t count, int t) { partials[t] = read_range(p + begin, count); });
  benchmark::DoNotOptimize(partials);
}

// Sets [p, p + n) to value with `threads` threads.
inline void write_pass(float* p, std::size_t n, int threads, float value) {
  on_chunks(threads, n,
            [&](std::size_t begin, std::size_t count, int) { std::fill(p + begin, p + begin + count, value); });
  benchmark::ClobberMemory();
}

}  // namespace zivirad::bench
