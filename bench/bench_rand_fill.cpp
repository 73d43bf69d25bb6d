// The random buffer fills on the host backend, with all workers: a buffer of
// ZIVIRAD_BENCH_SIZE (100 MB, 25,000,000 floats, by default; 1GB for 1 GB)
// from 256 x 512 generators, beside the write limit and the peers in
// the same run: cuRAND's host generator (where the toolkit's library is
// present), std::minstd_rand with uniform_real_distribution on as many
// threads, and an OpenMP Box-Muller over std::minstd_rand with the same libm
// calls as dpr32_randnf. The fills' figures include deriving and sending the
// per-thread states. Then the self-test test_dbuff_rand_dpr32 as a whole
// beside one fwrite of its 200,000,024 bytes plus the two fills, both writing
// under ./test_scripts of the working directory. On a shared machine run with repetitions
// (--benchmark_repetitions=5): the ratios take the best run of each.
#include "bandwidth.hpp"
#include "buffer_size.hpp"
#include "peers_curand.hpp"
#include "probe.hpp"
#include "ratio_report.hpp"
#include "zivirad/riduririru_didi.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <omp.h>

namespace {

const int n_floats = zivirad::bench::buffer_floats();
const std::int64_t n_bytes = std::int64_t(n_floats) * sizeof(float);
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
  zivirad::bench::time_passes(state, n_bytes, iteration);
}

void BM_WriteLimit(benchmark::State& state) {
  float value = 0;
  run(state, [&] { zivirad::bench::write_pass(buffer(), n_floats, threads(), value += 1); });
}

void BM_StreamWriteLimit(benchmark::State& state) {
  float value = 0;
  run(state, [&] { zivirad::bench::stream_pass(buffer(), n_floats, threads(), value += 1); });
}

// The independent probe: OpenMP threads over a buffer of its own.
void BM_ProbeWrite(benchmark::State& state) {
  static float* p = zivirad::bench::probe::make_buffer(n_floats, threads());
  float value = 0;
  run(state, [&] { zivirad::bench::probe::write(p, n_floats, threads(), value += 1); });
}

void BM_dbuff_rand_dpr32(benchmark::State& state) {
  int seed = 15;
  run(state, [&] { zivirad::dbuff_rand_dpr32(buffer(), n_floats, &seed, nblocks, nthreads); });
}

// The uniform fill's grid alone, the states sent once: the difference to the
// wrapper is deriving, allocating and sending the states.
void BM_rand_grid_only(benchmark::State& state) {
  static int* seeds = [] {
    int* p = nullptr;
    if (cudaMalloc(&p, nblocks * nthreads * sizeof(int)) != cudaSuccess) std::abort();
    for (int g = 0; g < nblocks * nthreads; ++g) p[g] = 7 + 131 * g;
    return p;
  }();
  run(state, [&] {
    zivirad::launch_grid_stride(zivirad::detail::dbuff_rand_dpr32_op{buffer(), seeds}, nblocks, nthreads, n_floats);
  });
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

// ---- the self-test beside one fwrite of its bytes plus the two fills ----

constexpr std::size_t selftest_file_bytes = 200'000'024;

bool make_test_scripts() { return ::mkdir("test_scripts", 0777) == 0 || errno == EEXIST; }

// The self-test's lines go to /dev/null while it runs.
class quiet_stdout {
 public:
  quiet_stdout() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  ~quiet_stdout() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

void BM_test_dbuff_rand_dpr32(benchmark::State& state) {
  if (!make_test_scripts()) {
    state.SkipWithError("cannot create ./test_scripts");
    return;
  }
  for (auto _ : state) {
    const quiet_stdout quiet;
    zivirad::test_dbuff_rand_dpr32();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_fwrite_and_fills(benchmark::State& state) {
  if (!make_test_scripts()) {
    state.SkipWithError("cannot create ./test_scripts");
    return;
  }
  static std::vector<char> bytes(selftest_file_bytes, 1);
  int seed = 15;
  bool ok = true;
  for (auto _ : state) {
    zivirad::dbuff_rand_dpr32(buffer(), n_floats, &seed, nblocks, nthreads);
    zivirad::dbuff_rand_dpr32n(buffer(), n_floats, &seed, nblocks, nthreads);
    FILE* fp = std::fopen("./test_scripts/bench_fwrite.bin", "w+");
    if (fp == nullptr) {
      ok = false;
      break;
    }
    ok = std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size() && ok;
    ok = std::fclose(fp) == 0 && ok;
  }
  std::remove("./test_scripts/bench_fwrite.bin");
  if (!ok) state.SkipWithError("writing ./test_scripts/bench_fwrite.bin failed");
  state.SetItemsProcessed(state.iterations());
}

#define ZIVIRAD_FILL_BENCH(f) BENCHMARK(f)->Unit(benchmark::kMillisecond)->UseRealTime()
ZIVIRAD_FILL_BENCH(BM_WriteLimit);
ZIVIRAD_FILL_BENCH(BM_StreamWriteLimit);
ZIVIRAD_FILL_BENCH(BM_ProbeWrite);
ZIVIRAD_FILL_BENCH(BM_dbuff_rand_dpr32);
ZIVIRAD_FILL_BENCH(BM_rand_grid_only);
ZIVIRAD_FILL_BENCH(BM_curand_host_uniform);
ZIVIRAD_FILL_BENCH(BM_minstd_uniform_threads);
ZIVIRAD_FILL_BENCH(BM_dbuff_rand_dpr32n);
ZIVIRAD_FILL_BENCH(BM_omp_box_muller_minstd);
ZIVIRAD_FILL_BENCH(BM_fwrite_and_fills);
ZIVIRAD_FILL_BENCH(BM_test_dbuff_rand_dpr32);

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> write = {"BM_WriteLimit", "BM_StreamWriteLimit", "BM_ProbeWrite"};
  return zivirad::bench::run_with_ratios(
      argc, argv,
      "Best rates on " + zivirad::bench::buffer_label() +
          " as ratios, all measured in this run (limit: the best of the limits and the probe):",
      {
          {"dbuff_rand_dpr32 / write limit", "BM_dbuff_rand_dpr32", write, 0.7},
          {"dbuff_rand_dpr32 / cuRAND host generator", "BM_dbuff_rand_dpr32", {"BM_curand_host_uniform"}, 20.0},
          {"dbuff_rand_dpr32 / minstd_rand uniform", "BM_dbuff_rand_dpr32", {"BM_minstd_uniform_threads"}, 1.0},
          {"dbuff_rand_dpr32 / the pool's write limits alone",
           "BM_dbuff_rand_dpr32",
           {"BM_WriteLimit", "BM_StreamWriteLimit"},
           0.0},
          {"dbuff_rand_dpr32 / its grid alone", "BM_dbuff_rand_dpr32", {"BM_rand_grid_only"}, 0.0},
          {"dbuff_rand_dpr32n / write limit", "BM_dbuff_rand_dpr32n", write, 0.0},
          {"dbuff_rand_dpr32n / OpenMP Box-Muller, minstd", "BM_dbuff_rand_dpr32n", {"BM_omp_box_muller_minstd"}, 1.0},
          // at most 1.5 x the time: at least 1 / 1.5 of the rate
          {"test_dbuff_rand_dpr32 / (fwrite 200,000,024 B + fills)",
           "BM_test_dbuff_rand_dpr32",
           {"BM_fwrite_and_fills"},
           1.0 / 1.5},
      });
}
