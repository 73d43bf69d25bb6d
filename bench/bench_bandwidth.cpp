// The machine's memory bandwidth over a large float buffer: the limit the
// buffer kernels are held against. Reads sum the buffer, writes fill it with
// plain or streaming stores; each
// with one thread and with the hostrt worker pool's thread count.
#include "bandwidth.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::size_t n_floats = 25'000'000;

// 64-byte aligned, its fresh pages first touched by the worker pool.
struct aligned_buffer {
  float* p = static_cast<float*>(std::aligned_alloc(64, n_floats * sizeof(float)));
  aligned_buffer() {
    if (p == nullptr) std::abort();
    zivirad::bench::write_pass(p, n_floats, zivirad::hostrt::worker_count(), 1.0f);
  }
  float* data() const { return p; }
};

aligned_buffer& buffer() {
  static aligned_buffer buf;
  return buf;
}

using zivirad::bench::with_threads;

void BM_ReadBandwidth(benchmark::State& state) {
  std::vector<float> partials(zivirad::bench::threads_for(state) * zivirad::bench::chunks_per_thread);
  with_threads(state, n_floats * sizeof(float),
               [&](int t) { zivirad::bench::read_pass(buffer().data(), n_floats, t, partials.data()); });
}

void BM_WriteBandwidth(benchmark::State& state) {
  float value = 0.0f;
  with_threads(state, n_floats * sizeof(float),
               [&](int t) { zivirad::bench::write_pass(buffer().data(), n_floats, t, value += 1.0f); });
}

void BM_StreamWriteBandwidth(benchmark::State& state) {
  float value = 0.0f;
  with_threads(state, n_floats * sizeof(float),
               [&](int t) { zivirad::bench::stream_pass(buffer().data(), n_floats, t, value += 1.0f); });
}

// Argument: thread count, 0 for the worker pool's.
BENCHMARK(BM_ReadBandwidth)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteBandwidth)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamWriteBandwidth)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  buffer();  // first touched by all workers, before any benchmark sets fewer
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
