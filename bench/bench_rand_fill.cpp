// The random buffer fills on the host backend, with all workers: 25,000,000
// floats from 256 x 512 generators, beside the write limit and the peers in
// the same run: cuRAND's host generator (where the toolkit's library is
// present), std::minstd_rand with uniform_real_distribution on as many
// threads, and an OpenMP Box-Muller over std::minstd_rand with the same libm
// calls as dpr32_randnf. The fills' figures include deriving and sending the
// per-thread states. On a shared machine run with repetitions
// (--benchmark_repetitions=5): the ratios take the best run of each.
#include "bandwidth.hpp"
#include "peers_curand.hpp"
#include "ratio_report.hpp"
#include "zivirad/riduririru_didi.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include <omp.h>

namespace {

constexpr int n_floats = 25'000'000;
constexpr std::int64_t n_bytes = std::int64_t(n_floats) * sizeof(float);
constexpr int nblocks = 256, nthreads = 512;

float* buffer() {
  static float* p = [] {
    float* q = nullptr;
    if (cudaMalloc(&q, std::size_t(n_bytes)) != cudaSuccess) std::abort();
    return q;
  }();
  return p;
}

int threads() { return zivirad::hostrt::worker_count(); }

template <class F>
void run(benchmark::State& state, F&& iteration) {
  buffer();
  for (auto _ : state) {
    iteration();
    benchmark::ClobberMemory();
  }
  if (cudaGetLastError() != cudaSuccess) state.SkipWithError("a CUDA call failed");
  state.SetBytesProcessed(state.iterations() * n_bytes);
  state.counters["threads"] = threads();
}

void BM_WriteLimit(benchmark::State& state) {
  run(state, [&] { zivirad::bench::write_pass(buffer(), n_floats, threads(), 0.5f); });
}

void BM_dbuff_rand_dpr32(benchmark::State& state) {
  int seed = 15;
  run(state, [&] { zivirad::dbuff_rand_dpr32(buffer(), n_floats, &seed, nblocks, nthreads); });
}

void BM_dbuff_rand_dpr32n(benchmark::State& state) {
  int seed = 15;
  run(state, [&] { zivirad::dbuff_rand_dpr32n(buffer(), n_floats, &seed, nblocks, nthreads); });
}

void BM_curand_host_uniform(benchmark::State& state) {
  zivirad::bench::curand_host::generator gen(15);
  if (!gen.ok()) {
    state.SkipWithError("no cuRAND host generator (CUDA toolkit's libcurand absent)");
    return;
  }
  bool ok = true;
  run(state, [&] { ok = gen.uniform(buffer(), n_floats) && ok; });
  if (!ok) state.SkipWithError("curandGenerateUniform failed");
}

// One generator per host thread over its contiguous chunk.
void BM_minstd_uniform_threads(benchmark::State& state) {
  run(state, [&] {
    zivirad::bench::on_chunks(threads(), n_floats, [](std::size_t begin, std::size_t count, int t) {
      std::minstd_rand gen(static_cast<std::uint_fast32_t>(15 + t));
      std::uniform_real_distribution<float> dist(0.0f, 1.0f);
      float* p = buffer() + begin;
      for (std::size_t i = 0; i < count; ++i) p[i] = dist(gen);
    });
  });
}

// The cosine branch of Box-Muller as dpr32_randnf computes it, the uniform
// draws from std::minstd_rand, on all OpenMP threads.
void BM_omp_box_muller_minstd(benchmark::State& state) {
  const int nt = threads();
  run(state, [&] {
    float* p = buffer();
#pragma omp parallel num_threads(nt)
    {
      std::minstd_rand gen(static_cast<std::uint_fast32_t>(15 + omp_get_thread_num()));
      std::uniform_real_distribution<float> dist(0.0f, 1.0f);
#pragma omp for schedule(static)
      for (int i = 0; i < n_floats; ++i) {
        const float u1 = dist(gen);
        const float u2 = dist(gen);
        const float r = ::sqrtf(::logf(u1) * -2.0f);
        p[i] = ::cosf(u2 * 6.2831855f) * r;
      }
    }
  });
}

#define ZIVIRAD_FILL_BENCH(f) BENCHMARK(f)->Unit(benchmark::kMillisecond)->UseRealTime()
ZIVIRAD_FILL_BENCH(BM_WriteLimit);
ZIVIRAD_FILL_BENCH(BM_dbuff_rand_dpr32);
ZIVIRAD_FILL_BENCH(BM_curand_host_uniform);
ZIVIRAD_FILL_BENCH(BM_minstd_uniform_threads);
ZIVIRAD_FILL_BENCH(BM_dbuff_rand_dpr32n);
ZIVIRAD_FILL_BENCH(BM_omp_box_muller_minstd);

}  // namespace

int main(int argc, char** argv) {
  auto name = [](const char* f) { return std::string(f) + "/real_time"; };
  return zivirad::bench::run_with_ratios(
      argc, argv, "Best rates as ratios, all measured in this run:",
      {
          {"dbuff_rand_dpr32 / write limit", name("BM_dbuff_rand_dpr32"), name("BM_WriteLimit"), 0.7},
          {"dbuff_rand_dpr32 / cuRAND host generator", name("BM_dbuff_rand_dpr32"), name("BM_curand_host_uniform"),
           20.0},
          {"dbuff_rand_dpr32 / minstd_rand uniform", name("BM_dbuff_rand_dpr32"), name("BM_minstd_uniform_threads"),
           1.0},
          {"dbuff_rand_dpr32n / write limit", name("BM_dbuff_rand_dpr32n"), name("BM_WriteLimit"), 0.0},
          {"dbuff_rand_dpr32n / OpenMP Box-Muller, minstd", name("BM_dbuff_rand_dpr32n"),
           name("BM_omp_box_muller_minstd"), 1.0},
      });
}
