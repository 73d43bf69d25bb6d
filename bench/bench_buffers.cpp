// The buffer kernels on the host backend, with all workers, over a buffer of
// ZIVIRAD_BENCH_SIZE (100 MB, 25,000,000 floats, by default; 1GB for 1 GB): dbuff_sum and dbuff_minmax against the read
// limit, dbuff_setall against the write limit, beside the CPU peers in the same run: Thrust's reduce, minmax_element
// and fill on its OpenMP back end, and std::reduce, std::minmax_element and std::fill with std::execution::par_unseq
// (oneTBB). The wrappers' fixed costs (allocating, zeroing and fetching the partials) are part of their figures. On a
// shared machine run with repetitions
// (--benchmark_repetitions=5): the ratios take the best run of each.
#include "bandwidth.hpp"
#include "buffer_size.hpp"
#include "peers_thrust.hpp"
#include "probe.hpp"
#include "ratio_report.hpp"
#include "zivirad/riduririru_didi.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#if ZIVIRAD_BENCH_HAVE_TBB
#include <execution>
#include <numeric>
#endif  // ZIVIRAD_BENCH_HAVE_TBB

namespace {

// Times whole passes over one shared float buffer: raw read and write passes, the library's dbuff
// calls, the same grids without their wrappers, and the Thrust and standard algorithms. The
// benchmark bodies hand a lambda to run(), which makes sure the buffer exists and then gives the
// lambda and the byte count to time_passes, so all rates rest on the same number of bytes.
// Benchmarks are registered by function name, and main quotes those names to pair them into
// ratios. The buffer and the grids' partials are function-local statics, built on first use and
// kept until the process ends.
const int n_floats = zivirad::bench::buffer_floats();
// Widened before the multiplication, so large sizes do not overflow int. It must stay below
// n_floats, because namespace-scope variables are initialised in order of definition: 25,000,000
// floats give 100,000,000 bytes.
const std::int64_t n_bytes = std::int64_t(n_floats) * sizeof(float);

// Device memory (host memory on this backend), values in [-1, 1) in no order.
float* buffer() {
  // The static's initialiser runs once, on the first call; later calls only return the pointer.
  // The fill benchmarks write to this same memory, so the generated values last only until one of
  // them runs.
  static float* p = [] {
    float* q = nullptr;
    if (cudaMalloc(&q, std::size_t(n_bytes)) != cudaSuccess) std::abort();
    std::uint32_t x = 1;
    for (int i = 0; i < n_floats; ++i) {
      x = x * 1664525u + 1013904223u;
      // The shift keeps the upper 24 bits, which a float holds exactly. Dividing by 2^23 gives [0,
      // 2) and subtracting 1 gives [-1, 1). The first x is 1015568748, shifted 3967065, so q[0] is
      // about -0.527.
      q[i] = static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
    }
    return q;
  }();
  return p;
}

template <class F>
void run(benchmark::State& state, F&& iteration) {
  // Allocates and fills the buffer before timing starts; otherwise the first benchmark to run
  // would pay for it inside a timed pass.
  buffer();
  zivirad::bench::time_passes(state, n_bytes, iteration);
}

// ---- the limits ----

void BM_ReadLimit(benchmark::State& state) {
  // One slot for each chunk of each worker, sized from the current worker count and allocated
  // outside the timed lambda.
  std::vector<float> partials(std::size_t(zivirad::hostrt::worker_count()) * zivirad::bench::chunks_per_thread);
  run(state, [&] { zivirad::bench::read_pass(buffer(), n_floats, zivirad::hostrt::worker_count(), partials.data()); });
}

void BM_WriteLimit(benchmark::State& state) {
  float value = 0;
  // The increment happens before the call, so passes write 1, 2, 3 and so on, and each pass stores
  // a value different from the one before it. The other write benchmarks count the same way.
  run(state, [&] { zivirad::bench::write_pass(buffer(), n_floats, zivirad::hostrt::worker_count(), value += 1); });
}

void BM_StreamWriteLimit(benchmark::State& state) {
  float value = 0;
  run(state, [&] { zivirad::bench::stream_pass(buffer(), n_floats, zivirad::hostrt::worker_count(), value += 1); });
}

// The independent probe: OpenMP threads over a buffer of its own.
float* probe_buffer() {
  // The worker count is read only when the buffer is made; a later change of the count does not
  // remake it. Its length equals the shared buffer's, which keeps n_bytes right for the probe
  // passes too.
  static float* p = zivirad::bench::probe::make_buffer(n_floats, zivirad::hostrt::worker_count());
  return p;
}

void BM_ProbeRead(benchmark::State& state) {
  float sink = 0;
  run(state, [&] { sink += zivirad::bench::probe::read(probe_buffer(), n_floats, zivirad::hostrt::worker_count()); });
  // Summing the results into sink and using it here keeps the compiler from dropping the reads as
  // unused.
  benchmark::DoNotOptimize(sink);
}

void BM_ProbeWrite(benchmark::State& state) {
  float value = 0;
  run(state,
      [&] { zivirad::bench::probe::write(probe_buffer(), n_floats, zivirad::hostrt::worker_count(), value += 1); });
}

void BM_ProbeStreamWrite(benchmark::State& state) {
  float value = 0;
  run(state,
      [&] { zivirad::bench::probe::stream(probe_buffer(), n_floats, zivirad::hostrt::worker_count(), value += 1); });
}

// ---- the library ----

void BM_dbuff_sum(benchmark::State& state) {
  run(state, [&] { benchmark::DoNotOptimize(zivirad::dbuff_sum(buffer(), n_floats)); });
}

void BM_dbuff_minmax(benchmark::State& state) {
  float mn = 0, mx = 0;
  run(state, [&] {
    // The results come back through the pointers, and both are marked as used so that neither half
    // of the work can be discarded.
    zivirad::dbuff_minmax(buffer(), n_floats, &mn, &mx);
    benchmark::DoNotOptimize(mn);
    benchmark::DoNotOptimize(mx);
  });
}

void BM_dbuff_setall(benchmark::State& state) {
  float value = 0;
  run(state, [&] { zivirad::dbuff_setall(buffer(), n_floats, value += 1); });
}

// The wrappers' grids alone, partials allocated once: the difference to the
// wrappers is their fixed cost.
void BM_sum_grid_only(benchmark::State& state) {
  // Must come before partials, whose initialiser reads shape to size its allocation. Both are set
  // up before run() starts timing.
  static const zivirad::detail::reduction_shape shape = zivirad::detail::dbuff_sum_shape(n_floats);
  static float* partials = [] {
    float* p = nullptr;
    if (cudaMalloc(&p, shape.partials() * sizeof(float)) != cudaSuccess) std::abort();
    return p;
  }();
  run(state, [&] {
    // Each pass reuses the same partials: nothing here allocates them, zeroes them, or combines
    // them into a final sum.
    zivirad::launch_grid_stride(zivirad::detail::dbuff_sum_op<float>{buffer(), partials}, shape.nblocks, shape.nthreads,
                                n_floats);
  });
}

void BM_minmax_grid_only(benchmark::State& state) {
  static const zivirad::detail::reduction_shape shape = zivirad::detail::dbuff_minmax_shape(n_floats);
  static float* partials = [] {
    float* p = nullptr;
    // One allocation holds two arrays of P = shape.partials() floats: the first at 0 to P-1, the
    // second at P to 2P-1. The launch below passes their two start addresses, so the factor 2 and
    // that offset must change together.
    if (cudaMalloc(&p, 2 * shape.partials() * sizeof(float)) != cudaSuccess) std::abort();
    return p;
  }();
  run(state, [&] {
    zivirad::launch_grid_stride(
        zivirad::detail::dbuff_minmax_op<float>{buffer(), n_floats, partials, partials + shape.partials()},
        shape.nblocks, shape.nthreads, n_floats);
  });
}

// ---- Thrust, OpenMP back end ----

namespace thrust_omp = zivirad::bench::thrust_omp;

template <class F>
void run_thrust(benchmark::State& state, F&& iteration) {
  // Without Thrust the benchmark is marked as skipped and returns before any pass, so the
  // thrust_omp calls in the lambdas are not reached.
  if (!thrust_omp::available()) {
    state.SkipWithError("Thrust headers not found (CUDA toolkit absent)");
    return;
  }
  run(state, iteration);
}

void BM_thrust_reduce(benchmark::State& state) {
  run_thrust(state, [&] { benchmark::DoNotOptimize(thrust_omp::reduce(buffer(), n_floats)); });
}

void BM_thrust_minmax_element(benchmark::State& state) {
  float mn = 0, mx = 0;
  run_thrust(state, [&] {
    thrust_omp::minmax_element(buffer(), n_floats, &mn, &mx);
    benchmark::DoNotOptimize(mn);
    benchmark::DoNotOptimize(mx);
  });
}

void BM_thrust_fill(benchmark::State& state) {
  float value = 0;
  run_thrust(state, [&] { thrust_omp::fill(buffer(), n_floats, value += 1); });
}

// ---- the standard algorithms, par_unseq over oneTBB ----

#if ZIVIRAD_BENCH_HAVE_TBB
void BM_std_reduce(benchmark::State& state) {
  // The type of the initial value sets the type of the sum, so 0.0f keeps it in float; 0.0 would
  // add in double. The algorithm may regroup the additions, so the last bits can differ between
  // runs.
  run(state,
      [&] { benchmark::DoNotOptimize(std::reduce(std::execution::par_unseq, buffer(), buffer() + n_floats, 0.0f)); });
}

void BM_std_minmax_element(benchmark::State& state) {
  run(state, [&] {
    const auto r = std::minmax_element(std::execution::par_unseq, buffer(), buffer() + n_floats);
    // The algorithm returns iterators, so the two elements are read here to obtain the values, as
    // the other minmax benchmarks deliver them.
    benchmark::DoNotOptimize(*r.first);
    benchmark::DoNotOptimize(*r.second);
  });
}

void BM_std_fill(benchmark::State& state) {
  float value = 0;
  run(state, [&] { std::fill(std::execution::par_unseq, buffer(), buffer() + n_floats, value += 1); });
}
#else   // !ZIVIRAD_BENCH_HAVE_TBB
// The three names below stay defined without oneTBB, so the registrations and the ratio table in
// main need no conditional code.
void skip_std(benchmark::State& state) { state.SkipWithError("oneTBB not found (libtbb-dev)"); }
void BM_std_reduce(benchmark::State& state) { skip_std(state); }
void BM_std_minmax_element(benchmark::State& state) { skip_std(state); }
void BM_std_fill(benchmark::State& state) { skip_std(state); }
#endif  // ZIVIRAD_BENCH_HAVE_TBB

// Wall-clock time is used because the work is spread over worker threads, and the calling thread's
// CPU time would leave out their share.
#define ZIVIRAD_BUFFER_BENCH(f) BENCHMARK(f)->Unit(benchmark::kMillisecond)->UseRealTime()
ZIVIRAD_BUFFER_BENCH(BM_ReadLimit);
ZIVIRAD_BUFFER_BENCH(BM_ProbeRead);
ZIVIRAD_BUFFER_BENCH(BM_dbuff_sum);
ZIVIRAD_BUFFER_BENCH(BM_sum_grid_only);
ZIVIRAD_BUFFER_BENCH(BM_thrust_reduce);
ZIVIRAD_BUFFER_BENCH(BM_std_reduce);
ZIVIRAD_BUFFER_BENCH(BM_dbuff_minmax);
ZIVIRAD_BUFFER_BENCH(BM_minmax_grid_only);
ZIVIRAD_BUFFER_BENCH(BM_thrust_minmax_element);
ZIVIRAD_BUFFER_BENCH(BM_std_minmax_element);
ZIVIRAD_BUFFER_BENCH(BM_WriteLimit);
ZIVIRAD_BUFFER_BENCH(BM_StreamWriteLimit);
ZIVIRAD_BUFFER_BENCH(BM_ProbeWrite);
ZIVIRAD_BUFFER_BENCH(BM_ProbeStreamWrite);
ZIVIRAD_BUFFER_BENCH(BM_dbuff_setall);
ZIVIRAD_BUFFER_BENCH(BM_thrust_fill);
ZIVIRAD_BUFFER_BENCH(BM_std_fill);

}  // namespace

int main(int argc, char** argv) {
  // These lists are the denominators of the limit ratios. The strings must match the registered
  // function names exactly, so renaming a benchmark means changing them here and in the table
  // below.
  const std::vector<std::string> read = {"BM_ReadLimit", "BM_ProbeRead"};
  const std::vector<std::string> write = {"BM_WriteLimit", "BM_StreamWriteLimit", "BM_ProbeWrite",
                                          "BM_ProbeStreamWrite"};
  return zivirad::bench::run_with_ratios(
      argc, argv,
      "Best rates on " + zivirad::bench::buffer_label() +
          " as ratios, all measured in this run (limit: the best of the limits and the probe):",
      {
          {"dbuff_sum / read limit", "BM_dbuff_sum", read, 0.8},
          {"dbuff_sum / thrust::reduce", "BM_dbuff_sum", {"BM_thrust_reduce"}, 1.5},
          {"dbuff_sum / std::reduce par_unseq", "BM_dbuff_sum", {"BM_std_reduce"}, 1.0},
          {"dbuff_minmax / read limit", "BM_dbuff_minmax", read, 0.7},
          {"dbuff_minmax / thrust::minmax_element", "BM_dbuff_minmax", {"BM_thrust_minmax_element"}, 3.0},
          {"dbuff_minmax / std::minmax_element par_unseq", "BM_dbuff_minmax", {"BM_std_minmax_element"}, 1.0},
          {"dbuff_setall / write limit", "BM_dbuff_setall", write, 0.9},
          {"dbuff_setall / thrust::fill", "BM_dbuff_setall", {"BM_thrust_fill"}, 1.0},
          {"dbuff_setall / std::fill par_unseq", "BM_dbuff_setall", {"BM_std_fill"}, 1.0},
          {"dbuff_sum / the pool's read limit alone", "BM_dbuff_sum", {"BM_ReadLimit"}, 0.0},
          {"dbuff_minmax / the pool's read limit alone", "BM_dbuff_minmax", {"BM_ReadLimit"}, 0.0},
          {"dbuff_setall / the pool's write limits alone",
           "BM_dbuff_setall",
           {"BM_WriteLimit", "BM_StreamWriteLimit"},
           0.0},
          {"dbuff_sum / its grid alone", "BM_dbuff_sum", {"BM_sum_grid_only"}, 0.0},
          {"dbuff_minmax / its grid alone", "BM_dbuff_minmax", {"BM_minmax_grid_only"}, 0.0},
          {"read limit / probe read", "BM_ReadLimit", {"BM_ProbeRead"}, 0.0},
      });
}
