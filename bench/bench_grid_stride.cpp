// Grid-stride kernels on the host backend: the lockstep executor against
// thread-by-thread execution of the same op, beside the memory bandwidth
// limits measured in the same run with the same host thread counts. A sum into
// per-thread partials with 10 x 512 threads is held against the read limit, a
// uniform LCG fill with 256 x 512 threads against the write limit. On a
// shared machine run with repetitions (--benchmark_repetitions=5): the ratios
// take the best run of each benchmark.
#include "bandwidth.hpp"
#include "zivirad/platform.hpp"
#include "zivirad/vuvod_azerud.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using zivirad::bench::threads_for;

constexpr int n_floats = 25'000'000;
constexpr std::size_t n_bytes = std::size_t(n_floats) * sizeof(float);

struct sum_op {
  const float* buf;
  float* partials;
  struct state {
    float acc;
  };
  ZIVIRAD_HD state start(int) const { return {0.0f}; }
  ZIVIRAD_HD void visit(state& s, int i) const { s.acc += buf[i]; }
  ZIVIRAD_HD void finish(state& s, int g) const { partials[g] = s.acc; }
};

// The uniform random fill: one 32-bit generator per thread, seeded from
// seeds[g]; each item gets one draw.
struct lcg_fill_op {
  float* buf;
  const int* seeds;
  struct state {
    int seed;
  };
  ZIVIRAD_HD state start(int g) const { return {seeds[g]}; }
  ZIVIRAD_HD void visit(state& s, int i) const { buf[i] = zivirad::dpr32_randf(&s.seed); }
  ZIVIRAD_HD void finish(state&, int) const {}
};

template <class Op>
ZIVIRAD_KERNEL void thread_by_thread_kf(Op op, int n) {
  zivirad::grid_stride_thread(op, n);
}

struct sizes {
  int nblocks, nthreads;
  int total() const { return nblocks * nthreads; }
};
constexpr sizes sum_shape{10, 512};
constexpr sizes fill_shape{256, 512};

template <class T>
T* device_alloc(std::size_t n) {
  T* p = nullptr;
  if (cudaMalloc(&p, n * sizeof(T)) != cudaSuccess) std::abort();
  return p;
}

struct fixture {
  float* buf = device_alloc<float>(n_floats);
  float* partials = device_alloc<float>(sum_shape.total());
  int* seeds = device_alloc<int>(fill_shape.total());
  fixture() {
    std::fill(buf, buf + n_floats, 1.0f);
    for (int g = 0; g < fill_shape.total(); ++g) seeds[g] = 7 + 131 * g;
  }
};

fixture& data() {
  static fixture f;
  return f;
}

// Runs the benchmark loop with the pool set to the benchmark's thread count.
template <class F>
void with_threads(benchmark::State& state, F&& iteration) {
  const int threads = threads_for(state);
  const int saved = zivirad::hostrt::worker_count();
  zivirad::hostrt::set_worker_count(threads);
  for (auto _ : state) {
    iteration();
    benchmark::ClobberMemory();
  }
  zivirad::hostrt::set_worker_count(saved);
  if (cudaGetLastError() != cudaSuccess) state.SkipWithError("launch failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n_bytes));
  state.counters["threads"] = threads;
}

// ---- the limits: contiguous chunks, one per thread ----

void BM_ReadLimit(benchmark::State& state) {
  std::vector<float> partials(threads_for(state));
  with_threads(state, [&] { zivirad::bench::read_pass(data().buf, n_floats, threads_for(state), partials.data()); });
}

void BM_WriteLimit(benchmark::State& state) {
  float value = 0.0f;
  with_threads(state, [&] { zivirad::bench::write_pass(data().buf, n_floats, threads_for(state), value += 1.0f); });
}

// ---- the two ops, each way ----

void BM_SumLockstep(benchmark::State& state) {
  const sum_op op{data().buf, data().partials};
  with_threads(state, [&] { zivirad::launch_grid_stride(op, sum_shape.nblocks, sum_shape.nthreads, n_floats); });
}

void BM_SumThreadByThread(benchmark::State& state) {
  const sum_op op{data().buf, data().partials};
  with_threads(state, [&] {
    zivirad::launch_kernel(thread_by_thread_kf<sum_op>, sum_shape.nblocks, sum_shape.nthreads, op, n_floats);
  });
}

void BM_FillLockstep(benchmark::State& state) {
  const lcg_fill_op op{data().buf, data().seeds};
  with_threads(state, [&] { zivirad::launch_grid_stride(op, fill_shape.nblocks, fill_shape.nthreads, n_floats); });
}

void BM_FillThreadByThread(benchmark::State& state) {
  const lcg_fill_op op{data().buf, data().seeds};
  with_threads(state, [&] {
    zivirad::launch_kernel(thread_by_thread_kf<lcg_fill_op>, fill_shape.nblocks, fill_shape.nthreads, op, n_floats);
  });
}

// Argument: host thread count, 0 for the worker pool's.
BENCHMARK(BM_ReadLimit)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SumLockstep)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SumThreadByThread)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteLimit)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FillLockstep)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FillThreadByThread)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console table, then each op's rate as a fraction of its limit.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  ratio_reporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      const auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      double& best = rates_[r.benchmark_name()];
      best = std::max(best, it->second.value);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nBest rate as a fraction of the best limit measured in this run:\n");
    for (const char* arg : {"1", "0"}) {
      const std::string suffix = std::string("/") + arg + "/real_time";
      const char* label = arg[0] == '1' ? "1 thread" : "all workers";
      print(label, "sum lockstep", "BM_SumLockstep", "BM_ReadLimit", suffix, 0.8);
      print(label, "sum thread by thread", "BM_SumThreadByThread", "BM_ReadLimit", suffix, 0.0);
      print(label, "fill lockstep", "BM_FillLockstep", "BM_WriteLimit", suffix, 0.7);
      print(label, "fill thread by thread", "BM_FillThreadByThread", "BM_WriteLimit", suffix, 0.0);
    }
  }

 private:
  void print(const char* label, const char* what, const std::string& op, const std::string& limit,
             const std::string& suffix, double goal) const {
    const auto a = rates_.find(op + suffix), b = rates_.find(limit + suffix);
    if (a == rates_.end() || b == rates_.end() || b->second <= 0) return;
    const double ratio = a->second / b->second;
    std::printf("  %-12s %-24s %6.2f GB/s / %6.2f GB/s = %.2f", label, what, a->second / 1e9, b->second / 1e9, ratio);
    if (goal > 0) std::printf("  (goal >= %.1f: %s)", goal, ratio >= goal ? "met" : "missed");
    std::printf("\n");
  }

  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
