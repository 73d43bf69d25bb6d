// Grid-stride kernels on the host backend: the lockstep executor beside the
// memory bandwidth limits and an independent probe (OpenMP threads, its own
// buffer), measured in the same run with the same host thread counts, and
// beside the 100 MB cudaMemcpy; the buffer is ZIVIRAD_BENCH_SIZE (100 MB by
// default, 1GB for 1 GB). The sum, the min/max pairs, the set-all and
// the uniform LCG fill are held against the best read or write rate of the
// limits and the probe. Repetitions run interleaved (by default five, in
// random order), and the ratios take the best run of each benchmark.
#include "bandwidth.hpp"
#include "buffer_size.hpp"
#include "probe.hpp"
#include "ratio_report.hpp"
#include "zivirad/platform.hpp"
#include "zivirad/riduririru_didi.hpp"
#include "zivirad/vuvod_azerud.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

namespace executor = zivirad::hostrt::detail;
using zivirad::bench::threads_for;
using zivirad::bench::with_threads;

const int n_floats = zivirad::bench::buffer_floats();
const std::size_t n_bytes = std::size_t(n_floats) * sizeof(float);
constexpr std::size_t copy_bytes = 100'000'000;

// The library's ops serve the sum (rows fetched ahead), the set-all and the
// uniform random fill (item values); the ops below are their variants.
using sum_op = zivirad::detail::dbuff_sum_op<float>;
using setall_op = zivirad::detail::dbuff_setall_op<float>;
using lcg_fill_op = zivirad::detail::dbuff_rand_dpr32_op;

// The sum without read_items: no rows fetched ahead.
struct sum_plain_op {
  const float* buf;
  float* partials;
  struct state {
    float acc;
  };
  ZIVIRAD_HD state start(int) const { return {0.0f}; }
  ZIVIRAD_HD void visit(state& s, int i) const { s.acc += buf[i]; }
  ZIVIRAD_HD void finish(state& s, int g) const { partials[g] = s.acc; }
};

// Maximum and minimum of the thread's items, without a branch: the pair
// starts at -inf, +inf.
struct minmax_op {
  const float* buf;
  float* mx;
  float* mn;
  struct state {
    float mx, mn;
  };
  ZIVIRAD_HD state start(int) const { return {-INFINITY, INFINITY}; }
  ZIVIRAD_HD void visit(state& s, int i) const {
    const float v = buf[i];
    s.mx = v > s.mx ? v : s.mx;
    s.mn = v < s.mn ? v : s.mn;
  }
  ZIVIRAD_HD void finish(state& s, int g) const {
    mx[g] = s.mx;
    mn[g] = s.mn;
  }
  ZIVIRAD_HD const float* read_items() const { return buf; }
};

// The same with a branch: the first item sets the pair.
struct minmax_first_op {
  const float* buf;
  float* mx;
  float* mn;
  struct state {
    float mx, mn;
    int seen;
  };
  ZIVIRAD_HD state start(int) const { return {0.0f, 0.0f, 0}; }
  ZIVIRAD_HD void visit(state& s, int i) const {
    const float v = buf[i];
    if (!s.seen) {
      s = {v, v, 1};
      return;
    }
    s.mx = v > s.mx ? v : s.mx;
    s.mn = v < s.mn ? v : s.mn;
  }
  ZIVIRAD_HD void finish(state& s, int g) const {
    mx[g] = s.mx;
    mn[g] = s.mn;
  }
  ZIVIRAD_HD const float* read_items() const { return buf; }
};

// The set-all without the item values: stored by visit, with plain stores.
struct setall_plain_op {
  float* buf;
  float value;
  struct state {};
  ZIVIRAD_HD state start(int) const { return {}; }
  ZIVIRAD_HD void visit(state&, int i) const { buf[i] = value; }
  ZIVIRAD_HD void finish(state&, int) const {}
};

// The uniform random fill without the item values: one 32-bit generator per
// thread, seeded from seeds[g], one draw per item stored by visit.
struct lcg_fill_plain_op {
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
// The reductions' grids for n_floats, as their wrappers launch them.
sizes shape_of(zivirad::detail::reduction_shape s) { return {s.nblocks, s.nthreads}; }
const sizes sum_shape = shape_of(zivirad::detail::dbuff_sum_shape(n_floats));
const sizes minmax_shape = shape_of(zivirad::detail::dbuff_minmax_shape(n_floats));
constexpr sizes fill_shape{256, 512};

template <class T>
T* device_alloc(std::size_t n) {
  T* p = nullptr;
  if (cudaMalloc(&p, n * sizeof(T)) != cudaSuccess) std::abort();
  return p;
}

// Device buffers (fresh pages touched in parallel by cudaMalloc), a host
// buffer for the copies and the probe's own buffer.
struct fixture {
  float* buf = device_alloc<float>(n_floats);
  float* partials = device_alloc<float>(fill_shape.total());
  float* partials2 = device_alloc<float>(fill_shape.total());
  int* seeds = device_alloc<int>(fill_shape.total());
  unsigned char* copy_device = device_alloc<unsigned char>(copy_bytes);
  std::vector<unsigned char> copy_host = std::vector<unsigned char>(copy_bytes, 1);
  float* probe = zivirad::bench::probe::make_buffer(n_floats, zivirad::hostrt::worker_count());
  fixture() {
    zivirad::bench::write_pass(buf, n_floats, zivirad::hostrt::worker_count(), 1.0f);
    for (int g = 0; g < fill_shape.total(); ++g) seeds[g] = 7 + 131 * g;
  }
};

fixture& data() {
  static fixture f;
  return f;
}

// ---- the probe and the limits ----

void BM_ProbeRead(benchmark::State& state) {
  float sink = 0;
  with_threads(state, n_bytes, [&](int t) { sink += zivirad::bench::probe::read(data().probe, n_floats, t); });
  benchmark::DoNotOptimize(sink);
}

void BM_ProbeWrite(benchmark::State& state) {
  float value = 0.0f;
  with_threads(state, n_bytes, [&](int t) { zivirad::bench::probe::write(data().probe, n_floats, t, value += 1.0f); });
}

void BM_ProbeStreamWrite(benchmark::State& state) {
  float value = 0.0f;
  with_threads(state, n_bytes, [&](int t) { zivirad::bench::probe::stream(data().probe, n_floats, t, value += 1.0f); });
}

void BM_ReadLimit(benchmark::State& state) {
  std::vector<float> partials(threads_for(state) * zivirad::bench::chunks_per_thread);
  with_threads(state, n_bytes, [&](int t) { zivirad::bench::read_pass(data().buf, n_floats, t, partials.data()); });
}

void BM_WriteLimit(benchmark::State& state) {
  float value = 0.0f;
  with_threads(state, n_bytes, [&](int t) { zivirad::bench::write_pass(data().buf, n_floats, t, value += 1.0f); });
}

void BM_StreamWriteLimit(benchmark::State& state) {
  float value = 0.0f;
  with_threads(state, n_bytes, [&](int t) { zivirad::bench::stream_pass(data().buf, n_floats, t, value += 1.0f); });
}

// The bound of any executor that keeps each thread's items on one worker:
// every worker reads its band of the grid (the executor's slabs of a grid of
// `shape`, states of state_size bytes), a piece of every row, with the limits'
// loop and, where the pieces are short, the rows fetched ahead as the
// executor does; no states.
void read_bands(const float* p, sizes shape, std::size_t state_size, int threads) {
  const long long stride = shape.total();
  const auto split = zivirad::hostrt::detail::split_grid_stride(stride, state_size, threads);
  std::vector<float> partials(static_cast<std::size_t>(split.ranges));
  auto band = [&](int r) {
    const long long first = r * split.width;
    const long long width = std::min(split.width, stride - first);
    float s = 0;
    for (long long base = first; base < n_floats; base += stride) {
      const long long ahead = base + executor::prefetch_rows_ahead * stride;
      if (width * sizeof(float) < static_cast<std::size_t>(executor::prefetch_piece_bytes) && ahead + width <= n_floats)
        for (long long k = 0; k < width; k += executor::cache_line_bytes / sizeof(float))
          __builtin_prefetch(p + ahead + k);
      s += zivirad::bench::read_range(p + base, static_cast<std::size_t>(std::min<long long>(width, n_floats - base)));
    }
    partials[static_cast<std::size_t>(r)] = s;
  };
  zivirad::hostrt::detail::parallel_for(split.ranges, band);
  benchmark::DoNotOptimize(partials.data());
}

// The same bands read by the independent probe, from its own buffer.
void probe_bands(benchmark::State& state, sizes shape, std::size_t state_size) {
  const long long stride = shape.total();
  float sink = 0;
  with_threads(state, n_bytes, [&](int t) {
    const long long width = executor::split_grid_stride(stride, state_size, t).width;
    sink += zivirad::bench::probe::read_bands(data().probe, n_floats, stride, width, t);
  });
  benchmark::DoNotOptimize(sink);
}

void BM_ProbeSumBands(benchmark::State& state) { probe_bands(state, sum_shape, sizeof(float)); }

void BM_ProbeMinMaxBands(benchmark::State& state) { probe_bands(state, minmax_shape, 2 * sizeof(float)); }

void BM_SumBandLimit(benchmark::State& state) {
  with_threads(state, n_bytes, [&](int t) { read_bands(data().buf, sum_shape, sizeof(float), t); });
}

void BM_MinMaxBandLimit(benchmark::State& state) {
  with_threads(state, n_bytes, [&](int t) { read_bands(data().buf, minmax_shape, 2 * sizeof(float), t); });
}

// Items [lo, hi) of the m rows row[0..m) into acc, a vector of each row in
// turn.
[[gnu::target("avx2"), gnu::always_inline]] inline void read_rows(const float* const* row, int m, int lo, int hi,
                                                                  __m256 (&acc)[4], float& tail) {
  int t = lo;
  for (; t + 8 <= hi; t += 8)
    for (int r = 0; r < m; ++r) acc[r % 4] = _mm256_add_ps(acc[r % 4], _mm256_loadu_ps(row[r] + t));
  for (; t < hi; ++t)
    for (int r = 0; r < m; ++r) tail += row[r][t];
}

// The reads of the executor's passes alone, without states, for the slab of
// threads [first, first + count): its chunks walk its rows in blocks, `rows`
// rows a pass, the pass's rows read a step at a time with their lines fetched
// ahead as the passes fetch them. What the lockstep op loses beside this is
// its states' loads and stores; what this loses beside a contiguous read is
// the pattern's.
template <int rows>
[[gnu::target("avx2")]] float read_passes(const float* p, long long first, int count, int chunk, long long stride,
                                          long long n) {
  constexpr int line = executor::items_per_line<float>;
  constexpr int ahead = static_cast<int>(executor::row_prefetch_bytes / sizeof(float));
  constexpr long long per_row = executor::pass_step_bytes / rows / static_cast<long long>(sizeof(float));
  constexpr int step = per_row > line ? static_cast<int>(per_row) / line * line : line;
  __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
  float tail = 0;
  const long long full_rows = n - first >= count ? (n - first - count) / stride + 1 : 0;
  for (long long r0 = 0; r0 < full_rows; r0 += executor::grid_stride_block_rows) {
    const long long r1 = std::min(full_rows, r0 + executor::grid_stride_block_rows);
    for (int c = 0; c < count; c += chunk) {
      const int width = std::min(chunk, count - c);
      const bool short_pieces = width * static_cast<long long>(sizeof(float)) < executor::prefetch_piece_bytes;
      const long long end = first + c + (r1 - 1) * stride + width;
      long long base = first + c + r0 * stride;
      for (; base + (rows - 1) * stride + width <= end; base += rows * stride) {
        const float* row[rows];
        for (int r = 0; r < rows; ++r) row[r] = p + base + r * stride;
        if (short_pieces) {
          const long long next = base + executor::prefetch_rows_ahead * stride;
          if (next + (rows - 1) * stride + width <= n)
            for (int r = 0; r < rows; ++r)
              for (int t = 0; t < width; t += line) __builtin_prefetch(p + next + r * stride + t);
          read_rows(row, rows, 0, width, acc, tail);
          continue;
        }
        const long long reach = width == stride ? n - (base + (rows - 1) * stride) : width;
        int t = 0;
        for (; t + step <= width && t + step - line + ahead < reach; t += step) {
          for (int l = 0; l < step; l += line)
            for (int r = 0; r < rows; ++r) __builtin_prefetch(row[r] + t + l + ahead, 0, 0);
          read_rows(row, rows, t, t + step, acc, tail);
        }
        read_rows(row, rows, t, width, acc, tail);
      }
      for (; base < end; base += stride) tail += zivirad::bench::read_range(p + base, static_cast<std::size_t>(width));
    }
  }
  const long long last = first + full_rows * stride;
  if (last < n)
    tail += zivirad::bench::read_range(p + last, static_cast<std::size_t>(std::min<long long>(count, n - last)));
  const __m256 s = _mm256_add_ps(_mm256_add_ps(acc[0], acc[1]), _mm256_add_ps(acc[2], acc[3]));
  for (int k = 0; k < 8; ++k) tail += s[k];
  return tail;
}

// The same for every slab of a launch of Op over grid `shape`, on the pool's
// workers.
template <class Op>
void read_launch_passes(const float* p, sizes shape) {
  const long long stride = shape.total();
  const auto split = executor::split_grid_stride(stride, sizeof(typename Op::state), zivirad::hostrt::worker_count());
  std::vector<float> partials(static_cast<std::size_t>(split.ranges));
  auto slab = [&](int r) {
    const long long first = r * split.width;
    const int count = static_cast<int>(std::min(split.width, stride - first));
    partials[static_cast<std::size_t>(r)] =
        read_passes<executor::grid_stride_rows<Op>>(p, first, count, split.chunk, stride, n_floats);
  };
  executor::parallel_for(split.ranges, slab);
  benchmark::DoNotOptimize(partials.data());
}

void BM_SumPassLimit(benchmark::State& state) {
  with_threads(state, n_bytes, [&](int) { read_launch_passes<sum_op>(data().buf, sum_shape); });
}

void BM_MinMaxPassLimit(benchmark::State& state) {
  with_threads(state, n_bytes, [&](int) { read_launch_passes<minmax_op>(data().buf, minmax_shape); });
}

// ---- the ops ----

template <class Op>
void run_lockstep(benchmark::State& state, const Op& op, sizes shape) {
  with_threads(state, n_bytes, [&](int) { zivirad::launch_grid_stride(op, shape.nblocks, shape.nthreads, n_floats); });
}

void BM_SumLockstep(benchmark::State& state) { run_lockstep(state, sum_op{data().buf, data().partials}, sum_shape); }

void BM_SumPlainLockstep(benchmark::State& state) {
  run_lockstep(state, sum_plain_op{data().buf, data().partials}, sum_shape);
}

void BM_SumThreadByThread(benchmark::State& state) {
  const sum_op op{data().buf, data().partials};
  with_threads(state, n_bytes, [&](int) {
    zivirad::launch_kernel(thread_by_thread_kf<sum_op>, sum_shape.nblocks, sum_shape.nthreads, op, n_floats);
  });
}

void BM_MinMaxLockstep(benchmark::State& state) {
  run_lockstep(state, minmax_op{data().buf, data().partials, data().partials2}, minmax_shape);
}

void BM_MinMaxFirstLockstep(benchmark::State& state) {
  run_lockstep(state, minmax_first_op{data().buf, data().partials, data().partials2}, minmax_shape);
}

void BM_SetAllLockstep(benchmark::State& state) { run_lockstep(state, setall_op{data().buf, 1.0f}, fill_shape); }

void BM_SetAllPlainLockstep(benchmark::State& state) {
  run_lockstep(state, setall_plain_op{data().buf, 1.0f}, fill_shape);
}

void BM_FillPlainLockstep(benchmark::State& state) {
  run_lockstep(state, lcg_fill_plain_op{data().buf, data().seeds}, fill_shape);
}

void BM_FillLockstep(benchmark::State& state) {
  run_lockstep(state, lcg_fill_op{data().buf, data().seeds}, fill_shape);
}

void BM_CopyToDevice(benchmark::State& state) {
  with_threads(state, copy_bytes, [&](int) {
    cudaMemcpy(data().copy_device, data().copy_host.data(), copy_bytes, cudaMemcpyHostToDevice);
  });
}

void BM_CopyToHost(benchmark::State& state) {
  with_threads(state, copy_bytes, [&](int) {
    cudaMemcpy(data().copy_host.data(), data().copy_device, copy_bytes, cudaMemcpyDeviceToHost);
  });
}

// Argument: host thread count, 0 for the worker pool's.
#define ZIVIRAD_BENCH(name) BENCHMARK(name)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()
ZIVIRAD_BENCH(BM_ProbeRead);
ZIVIRAD_BENCH(BM_ReadLimit);
ZIVIRAD_BENCH(BM_ProbeWrite);
ZIVIRAD_BENCH(BM_ProbeStreamWrite);
ZIVIRAD_BENCH(BM_WriteLimit);
ZIVIRAD_BENCH(BM_StreamWriteLimit);
ZIVIRAD_BENCH(BM_SumBandLimit);
ZIVIRAD_BENCH(BM_MinMaxBandLimit);
ZIVIRAD_BENCH(BM_SumPassLimit);
ZIVIRAD_BENCH(BM_MinMaxPassLimit);
ZIVIRAD_BENCH(BM_ProbeSumBands);
ZIVIRAD_BENCH(BM_ProbeMinMaxBands);
ZIVIRAD_BENCH(BM_SumLockstep);
ZIVIRAD_BENCH(BM_SumPlainLockstep);
ZIVIRAD_BENCH(BM_SumThreadByThread);
ZIVIRAD_BENCH(BM_MinMaxLockstep);
ZIVIRAD_BENCH(BM_MinMaxFirstLockstep);
ZIVIRAD_BENCH(BM_SetAllLockstep);
ZIVIRAD_BENCH(BM_FillLockstep);
ZIVIRAD_BENCH(BM_SetAllPlainLockstep);
ZIVIRAD_BENCH(BM_FillPlainLockstep);
ZIVIRAD_BENCH(BM_CopyToDevice);
ZIVIRAD_BENCH(BM_CopyToHost);
#undef ZIVIRAD_BENCH

// The console table, then for one thread and for all workers the limits
// beside the probe and each op's rate as a fraction of the best read or write
// rate of either.
std::vector<zivirad::bench::ratio_section> sections() {
  std::vector<zivirad::bench::ratio_section> out;
  for (const std::string arg : {"1", "0"}) {
    const bool one = arg == "1";
    auto at = [arg](const char* name) { return name + ("/" + arg); };
    const std::vector<std::string> read{at("BM_ReadLimit"), at("BM_ProbeRead")};
    const std::vector<std::string> write{at("BM_WriteLimit"), at("BM_StreamWriteLimit"), at("BM_ProbeWrite"),
                                         at("BM_ProbeStreamWrite")};
    auto head = [at](const zivirad::bench::ratio_reporter& r) {
      auto rate = [&](const char* name) { return r.rate(at(name)); };
      std::printf(
          "  limits beside the probe (GB/s): read %.2f / %.2f, write %.2f / %.2f, streaming write %.2f / %.2f\n",
          rate("BM_ReadLimit") / 1e9, rate("BM_ProbeRead") / 1e9, rate("BM_WriteLimit") / 1e9,
          rate("BM_ProbeWrite") / 1e9, rate("BM_StreamWriteLimit") / 1e9, rate("BM_ProbeStreamWrite") / 1e9);
      std::printf("  limit / probe: read %.2f, write (best method) %.2f\n", rate("BM_ReadLimit") / rate("BM_ProbeRead"),
                  std::max(rate("BM_WriteLimit"), rate("BM_StreamWriteLimit")) /
                      std::max(rate("BM_ProbeWrite"), rate("BM_ProbeStreamWrite")));
    };
    const std::vector<std::string> sum_bands{at("BM_SumBandLimit")}, minmax_bands{at("BM_MinMaxBandLimit")};
    out.push_back(
        {(one ? "1 thread, " : "all workers, ") + zivirad::bench::buffer_label() + ", best of each benchmark:",
         {
             {"sum 10 x 512", at("BM_SumLockstep"), read, 0.9, "read"},
             {"sum / its bands read alone", at("BM_SumLockstep"), sum_bands, 0.0, "bands"},
             {"sum's bands, the probe's read", at("BM_ProbeSumBands"), {at("BM_ProbeRead")}, 0.0, "probe read"},
             {"sum / its passes read alone", at("BM_SumLockstep"), {at("BM_SumPassLimit")}, 0.0, "passes"},
             {"sum's passes read alone", at("BM_SumPassLimit"), read, 0.0, "read"},
             {"sum, no rows fetched ahead", at("BM_SumPlainLockstep"), read, 0.0, "read"},
             {"sum thread by thread", at("BM_SumThreadByThread"), read, 0.0, "read"},
             {"min/max 25 x 512", at("BM_MinMaxLockstep"), read, 0.85, "read"},
             {"min/max / its bands read alone", at("BM_MinMaxLockstep"), minmax_bands, 0.0, "bands"},
             {"min/max's bands, the probe's read", at("BM_ProbeMinMaxBands"), {at("BM_ProbeRead")}, 0.0, "probe read"},
             {"min/max / its passes read alone", at("BM_MinMaxLockstep"), {at("BM_MinMaxPassLimit")}, 0.0, "passes"},
             {"min/max's passes read alone", at("BM_MinMaxPassLimit"), read, 0.0, "read"},
             {"min/max, first-item branch", at("BM_MinMaxFirstLockstep"), read, 0.85, "read"},
             {"set-all 256 x 512", at("BM_SetAllLockstep"), write, one ? 0.85 : 0.9, "write"},
             {"set-all, no item values", at("BM_SetAllPlainLockstep"), write, 0.0, "write"},
             {"LCG fill 256 x 512", at("BM_FillLockstep"), write, one ? 0.8 : 0.85, "write"},
             {"LCG fill, no item values", at("BM_FillPlainLockstep"), write, 0.0, "write"},
             {"cudaMemcpy 100 MB to device", at("BM_CopyToDevice"), write, 0.8, "write"},
             {"cudaMemcpy 100 MB to host", at("BM_CopyToHost"), write, 0.8, "write"},
         },
         head});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (!zivirad::bench::initialize_interleaved(argc, argv)) return 1;
  data();  // fresh pages first touched by all workers, before any benchmark sets fewer
  zivirad::bench::ratio_reporter reporter(sections());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
