// The machine's memory bandwidth over a large float buffer: the limit the
// buffer kernels are held against. Reads sum the buffer, writes fill it; each
// with one thread and with the hostrt worker pool's thread count.
#include "zivirad/platform.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

constexpr std::size_t n_floats = 25'000'000;

std::vector<float>& buffer() {
  static std::vector<float> buf(n_floats, 1.0f);
  return buf;
}

// Eight independent lanes, so the sum is not bound by the latency of one chain.
float read_range(const float* p, std::size_t n) {
  float acc[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int k = 0; k < 8; ++k) acc[k] += p[i + k];
  for (; i < n; ++i) acc[0] += p[i];
  float s = 0;
  for (float a : acc) s += a;
  return s;
}

int threads_for(const benchmark::State& state) {
  return state.range(0) == 0 ? zivirad::hostrt::worker_count() : static_cast<int>(state.range(0));
}

// Splits [0, n_floats) into one contiguous chunk per thread on the worker pool.
template <class F>
void on_threads(int threads, F&& chunk) {
  const std::size_t per = (n_floats + threads - 1) / threads;
  auto body = [&](int t) {
    const std::size_t begin = std::min(n_floats, per * t);
    chunk(begin, std::min(n_floats, begin + per) - begin, t);
  };
  const int saved = zivirad::hostrt::worker_count();
  zivirad::hostrt::set_worker_count(threads);
  zivirad::hostrt::detail::parallel_for(threads, body);
  zivirad::hostrt::set_worker_count(saved);
}

void BM_ReadBandwidth(benchmark::State& state) {
  const int threads = threads_for(state);
  const float* p = buffer().data();
  std::vector<float> partial(threads);
  for (auto _ : state) {
    on_threads(threads, [&](std::size_t begin, std::size_t n, int t) { partial[t] = read_range(p + begin, n); });
    benchmark::DoNotOptimize(partial.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n_floats * sizeof(float));
  state.counters["threads"] = threads;
}

void BM_WriteBandwidth(benchmark::State& state) {
  const int threads = threads_for(state);
  float* p = buffer().data();
  float value = 0.0f;
  for (auto _ : state) {
    value += 1.0f;
    on_threads(threads, [&](std::size_t begin, std::size_t n, int) { std::fill(p + begin, p + begin + n, value); });
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n_floats * sizeof(float));
  state.counters["threads"] = threads;
}

// Argument: thread count, 0 for the worker pool's.
BENCHMARK(BM_ReadBandwidth)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteBandwidth)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
