// Draws per second of the caller-owned generators on one host thread, beside
// std::minstd_rand with the standard uniform and normal distributions. Each
// loop is one state chain, as in one GPU thread of the random buffer fill.
//
// The 32-bit step masks the low 29 bits of the unsigned product; it is held
// against the same step by the signed remainder and its fix-up, once as one
// state chain and once as a uniform fill on the lockstep grid-stride executor
// (one worker), where the steps of a block's threads are vectorised.
#include "zivirad/platform.hpp"
#include "zivirad/vuvod_azerud.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr int draws_per_iteration = 4096;

template <class Draw>
void run(benchmark::State& state, Draw&& draw) {
  for (auto _ : state) {
    for (int i = 0; i < draws_per_iteration; ++i) benchmark::DoNotOptimize(draw());
  }
  state.SetItemsProcessed(state.iterations() * draws_per_iteration);
}

void BM_dpr32_randf(benchmark::State& state) {
  int seed = 133;
  run(state, [&] { return zivirad::dpr32_randf(&seed); });
}

void BM_dpr32_randnf(benchmark::State& state) {
  int seed = 133;
  run(state, [&] { return zivirad::dpr32_randnf(&seed); });
}

void BM_dpr64_randd(benchmark::State& state) {
  long seed = 133;
  run(state, [&] { return zivirad::dpr64_randd(&seed); });
}

void BM_minstd_uniform_float(benchmark::State& state) {
  std::minstd_rand gen(133);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  run(state, [&] { return dist(gen); });
}

void BM_minstd_normal_float(benchmark::State& state) {
  std::minstd_rand gen(133);
  std::normal_distribution<float> dist(0.0f, 1.0f);
  run(state, [&] { return dist(gen); });
}

void BM_minstd_uniform_double(benchmark::State& state) {
  std::minstd_rand gen(133);
  std::uniform_real_distribution<double> dist(0.0, 1.0);
  run(state, [&] { return dist(gen); });
}

// The 32-bit step written as the signed remainder by 2^29, a negative
// remainder raised by 2^29: the same states as dpr32_nextseed.
inline ZIVIRAD_HD void nextseed_by_signed_remainder(int* seed) {
  const unsigned p = static_cast<unsigned>(*seed) * 25137u + 1u;
  int r = static_cast<int>(p) % 536870912;
  if (r < 0) r += 536870912;
  *seed = r;
}

inline ZIVIRAD_HD float randf_by_signed_remainder(int* seed) {
  nextseed_by_signed_remainder(seed);
  return static_cast<float>(*seed) * 0x1p-29f;
}

void BM_dpr32_nextseed_mask(benchmark::State& state) {
  int seed = 133;
  run(state, [&] {
    zivirad::dpr32_nextseed(&seed);
    return seed;
  });
}

void BM_dpr32_nextseed_signed_remainder(benchmark::State& state) {
  int seed = 133;
  run(state, [&] {
    nextseed_by_signed_remainder(&seed);
    return seed;
  });
}

#if ZIVIRAD_BACKEND_HOST
// The uniform fill as the random buffer fill runs it: one state per thread,
// one draw per item.
template <bool mask>
struct uniform_fill_op {
  float* buf;
  const int* seeds;
  struct state {
    int seed;
  };
  ZIVIRAD_HD state start(int g) const { return {seeds[g]}; }
  ZIVIRAD_HD void visit(state& s, int i) const {
    buf[i] = mask ? zivirad::dpr32_randf(&s.seed) : randf_by_signed_remainder(&s.seed);
  }
  ZIVIRAD_HD void finish(state&, int) const {}
};

constexpr int fill_nblocks = 256, fill_nthreads = 512;
constexpr int fill_items = 1 << 22;  // 16 MB of floats, 32 draws per thread

template <bool mask>
void BM_uniform_fill(benchmark::State& state) {
  float* buf = nullptr;
  int* seeds = nullptr;
  if (cudaMalloc(&buf, fill_items * sizeof(float)) != cudaSuccess) std::abort();
  if (cudaMalloc(&seeds, fill_nblocks * fill_nthreads * sizeof(int)) != cudaSuccess) std::abort();
  for (int g = 0; g < fill_nblocks * fill_nthreads; ++g) seeds[g] = 7 + 131 * g;
  const int saved_workers = zivirad::hostrt::worker_count();
  zivirad::hostrt::set_worker_count(1);
  for (auto _ : state) {
    zivirad::launch_grid_stride(uniform_fill_op<mask>{buf, seeds}, fill_nblocks, fill_nthreads, fill_items);
    benchmark::DoNotOptimize(buf[fill_items - 1]);
    benchmark::ClobberMemory();
  }
  if (cudaGetLastError() != cudaSuccess) state.SkipWithError("launch failed");
  state.SetItemsProcessed(state.iterations() * fill_items);
  zivirad::hostrt::set_worker_count(saved_workers);
  cudaFree(seeds);
  cudaFree(buf);
}

void BM_dpr32_fill_mask(benchmark::State& state) { BM_uniform_fill<true>(state); }
void BM_dpr32_fill_signed_remainder(benchmark::State& state) { BM_uniform_fill<false>(state); }
#endif  // ZIVIRAD_BACKEND_HOST

BENCHMARK(BM_dpr32_nextseed_mask);
BENCHMARK(BM_dpr32_nextseed_signed_remainder);
#if ZIVIRAD_BACKEND_HOST
BENCHMARK(BM_dpr32_fill_mask)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dpr32_fill_signed_remainder)->Unit(benchmark::kMillisecond);
#endif  // ZIVIRAD_BACKEND_HOST
BENCHMARK(BM_dpr32_randf);
BENCHMARK(BM_minstd_uniform_float);
BENCHMARK(BM_dpr32_randnf);
BENCHMARK(BM_minstd_normal_float);
BENCHMARK(BM_dpr64_randd);
BENCHMARK(BM_minstd_uniform_double);

}  // namespace

BENCHMARK_MAIN();
