// Draws per second of the caller-owned generators on one host thread, beside
// std::minstd_rand with the standard uniform and normal distributions. Each
// loop is one state chain, as in one GPU thread of the random buffer fill.
#include "zivirad/vuvod_azerud.hpp"

#include <benchmark/benchmark.h>

#include <random>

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

BENCHMARK(BM_dpr32_randf);
BENCHMARK(BM_minstd_uniform_float);
BENCHMARK(BM_dpr32_randnf);
BENCHMARK(BM_minstd_normal_float);
BENCHMARK(BM_dpr64_randd);
BENCHMARK(BM_minstd_uniform_double);

}  // namespace

BENCHMARK_MAIN();
