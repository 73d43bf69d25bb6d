// Kernels whose threads cooperate, on the host backend: the cost of a
// barrier, a tile's shuffles beside the warp intrinsics, kernels without
// barriers through launch_kernel beside the launch path as it was before
// blocks ran as fibers (each thread of a block called in turn), and five
// classic kernels (tree and warp-shuffle reductions, a tiled product, a
// histogram, a scan) beside the same computation written plainly with
// OpenMP, all in one run; argument 1 runs a benchmark on one worker (or
// OpenMP thread), 0 on the pool's count. The ratios take the best run of each.
#include "ratio_report.hpp"
#include "zivirad/platform.hpp"

#include <benchmark/benchmark.h>
#include <cooperative_groups.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace cg = cooperative_groups;

namespace {

using zivirad::launch_kernel;

template <class T>
T* device_buffer(std::size_t n) {
  T* p = nullptr;
  if (cudaMalloc(&p, n * sizeof(T)) != cudaSuccess) std::abort();
  return p;
}

template <class F>
void loop(benchmark::State& state, std::int64_t items, std::int64_t bytes, F&& iteration) {
  for (auto _ : state) {
    iteration();
    benchmark::ClobberMemory();
  }
  if (cudaGetLastError() != cudaSuccess || cudaDeviceSynchronize() != cudaSuccess)
    state.SkipWithError("a CUDA call failed");
  state.SetItemsProcessed(state.iterations() * items);
  if (bytes > 0) state.SetBytesProcessed(state.iterations() * bytes);
}

// The pool's worker count for one benchmark (0 keeps it), and back after.
class workers_for {
 public:
  explicit workers_for(std::int64_t n) : saved_(zivirad::hostrt::worker_count()) {
    if (n > 0) zivirad::hostrt::set_worker_count(static_cast<int>(n));
  }
  ~workers_for() { zivirad::hostrt::set_worker_count(saved_); }
  workers_for(const workers_for&) = delete;
  workers_for& operator=(const workers_for&) = delete;

 private:
  int saved_;
};

// ---- a warp's sum by shuffles: a tile's shfl_down beside __shfl_down_sync ----

constexpr int shuffle_blocks = 64, shuffle_threads = 256, shuffle_rounds = 32;

ZIVIRAD_KERNEL void tile_shuffle_sum_kf(unsigned* out) {
  const cg::thread_block_tile<32> tile = cg::tiled_partition<32>(cg::this_thread_block());
  unsigned x = threadIdx.x, sum = 0;
  for (int r = 0; r < shuffle_rounds; ++r) {
    unsigned v = x + static_cast<unsigned>(r);
    for (unsigned d = 16; d > 0; d /= 2) v += tile.shfl_down(v, d);
    sum += v;
  }
  out[blockIdx.x * blockDim.x + threadIdx.x] = sum;
}

ZIVIRAD_KERNEL void intrinsic_shuffle_sum_kf(unsigned* out) {
  unsigned x = threadIdx.x, sum = 0;
  for (int r = 0; r < shuffle_rounds; ++r) {
    unsigned v = x + static_cast<unsigned>(r);
    for (unsigned d = 16; d > 0; d /= 2) v += __shfl_down_sync(0xFFFFFFFFu, v, d);
    sum += v;
  }
  out[blockIdx.x * blockDim.x + threadIdx.x] = sum;
}

// Shuffles per second on one worker.
void shuffle_sum(benchmark::State& state, void (*kernel)(unsigned*)) {
  const workers_for one(1);
  static unsigned* out = device_buffer<unsigned>(shuffle_blocks * shuffle_threads);
  loop(state, std::int64_t(shuffle_blocks) * shuffle_threads * shuffle_rounds * 5, 0,
       [&] { launch_kernel(kernel, shuffle_blocks, shuffle_threads, out); });
}
void BM_shuffle_sum_tile(benchmark::State& state) { shuffle_sum(state, tile_shuffle_sum_kf); }
void BM_shuffle_sum_intrinsic(benchmark::State& state) { shuffle_sum(state, intrinsic_shuffle_sum_kf); }
BENCHMARK(BM_shuffle_sum_tile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_shuffle_sum_intrinsic)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- barriers: 64 blocks x 256 threads x 128 barriers ----

constexpr int barrier_blocks = 64, barrier_threads = 256, barrier_rounds = 128;

ZIVIRAD_KERNEL void barriers_kf(unsigned* out) {
  unsigned x = threadIdx.x;
  for (int r = 0; r < barrier_rounds; ++r) {
    x = x * 3 + r;
    __syncthreads();
  }
  out[blockIdx.x * blockDim.x + threadIdx.x] = x;
}

// Thread-barriers per second on one worker: ns per barrier per thread is
// 1e9 over the rate.
void BM_barrier_one_worker(benchmark::State& state) {
  const int saved = zivirad::hostrt::worker_count();
  zivirad::hostrt::set_worker_count(1);
  static unsigned* out = device_buffer<unsigned>(barrier_blocks * barrier_threads);
  constexpr std::int64_t per_launch = std::int64_t(barrier_blocks) * barrier_threads * barrier_rounds;
  loop(state, per_launch, 0, [&] { launch_kernel(barriers_kf, barrier_blocks, barrier_threads, out); });
  state.counters["s_per_thread_barrier"] = benchmark::Counter(
      double(per_launch), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  zivirad::hostrt::set_worker_count(saved);
}
BENCHMARK(BM_barrier_one_worker)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- kernels without barriers: today's launch path beside the one before ----

// Before blocks ran as fibers, a launch ran each block's threads in turn on
// its worker: this is that loop, over the same worker pool.
template <class... P, class... A>
void launch_thread_by_thread(void (*kernel)(P...), int nblocks, int nthreads, A... args) {
  auto run_block = [&](int b) {
    gridDim = dim3(static_cast<unsigned>(nblocks));
    blockDim = dim3(static_cast<unsigned>(nthreads));
    blockIdx = uint3{static_cast<unsigned>(b), 0, 0};
    for (int t = 0; t < nthreads; ++t) {
      threadIdx = uint3{static_cast<unsigned>(t), 0, 0};
      kernel(args...);
    }
  };
  zivirad::hostrt::detail::parallel_for(nblocks, zivirad::hostrt::detail::function_ref<void(int)>(run_block));
}

// 2^20 floats: x and y stay in the caches, so the cost per thread of the
// launch path shows rather than the memory's (over 2^24 the two paths were
// within the noise of a loaded machine, 0.77 to 1.25 run to run).
constexpr int plain_n = 1 << 20, plain_threads = 256;

ZIVIRAD_KERNEL void saxpy_kf(int n, float a, const float* x, float* y) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) y[i] = a * x[i] + y[i];
}

float* plain_x() {
  static float* p = [] {
    float* q = device_buffer<float>(plain_n);
    for (int i = 0; i < plain_n; ++i) q[i] = static_cast<float>(i % 1000) * 0.001f;
    return q;
  }();
  return p;
}
float* plain_y() {
  static float* p = [] {
    float* q = device_buffer<float>(plain_n);
    for (int i = 0; i < plain_n; ++i) q[i] = 1.0f;
    return q;
  }();
  return p;
}

// workers 0: the pool's count.
void plain(benchmark::State& state, bool fibers_path, int workers) {
  const int saved = zivirad::hostrt::worker_count();
  if (workers > 0) zivirad::hostrt::set_worker_count(workers);
  float* x = plain_x();
  float* y = plain_y();
  const int blocks = plain_n / plain_threads;
  loop(state, plain_n, std::int64_t(plain_n) * 12, [&] {
    if (fibers_path)
      launch_kernel(saxpy_kf, blocks, plain_threads, plain_n, 1e-7f, x, y);
    else
      launch_thread_by_thread(saxpy_kf, blocks, plain_threads, plain_n, 1e-7f, static_cast<const float*>(x), y);
  });
  state.counters["workers"] = zivirad::hostrt::worker_count();
  zivirad::hostrt::set_worker_count(saved);
}
void BM_saxpy_launch_kernel_1(benchmark::State& state) { plain(state, true, 1); }
void BM_saxpy_thread_by_thread_1(benchmark::State& state) { plain(state, false, 1); }
void BM_saxpy_launch_kernel_all(benchmark::State& state) { plain(state, true, 0); }
void BM_saxpy_thread_by_thread_all(benchmark::State& state) { plain(state, false, 0); }
BENCHMARK(BM_saxpy_launch_kernel_1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_saxpy_thread_by_thread_1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_saxpy_launch_kernel_all)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_saxpy_thread_by_thread_all)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- shared-memory tree reduction over 2^26 floats ----

constexpr int reduce_n = 1 << 26, reduce_threads = 256, reduce_per_thread = 64;
constexpr int reduce_blocks = reduce_n / (reduce_threads * reduce_per_thread);

// Each block sums its contiguous slice (thread t takes every 256th float
// from t), then the block's sums meet in a tree in shared memory.
ZIVIRAD_KERNEL void reduce_kf(const float* in, float* partials) {
  __shared__ float s[reduce_threads];
  const float* slice = in + static_cast<std::size_t>(blockIdx.x) * reduce_threads * reduce_per_thread;
  float acc = 0.0f;
  for (int k = 0; k < reduce_per_thread; ++k) acc += slice[k * reduce_threads + threadIdx.x];
  s[threadIdx.x] = acc;
  __syncthreads();
  for (int stride = reduce_threads / 2; stride > 0; stride /= 2) {
    if (static_cast<int>(threadIdx.x) < stride) s[threadIdx.x] += s[threadIdx.x + stride];
    __syncthreads();
  }
  if (threadIdx.x == 0) partials[blockIdx.x] = s[0];
}

float* reduce_input() {
  static float* p = [] {
    float* q = device_buffer<float>(reduce_n);
    std::uint32_t x = 1;
    for (int i = 0; i < reduce_n; ++i) {
      x = x * 1664525u + 1013904223u;
      q[i] = static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
    }
    return q;
  }();
  return p;
}

float sink = 0.0f;

void BM_reduce_kernel(benchmark::State& state) {
  const workers_for workers(state.range(0));
  const float* in = reduce_input();
  static float* partials = device_buffer<float>(reduce_blocks);
  std::vector<float> host(reduce_blocks);
  loop(state, reduce_n, std::int64_t(reduce_n) * 4, [&] {
    launch_kernel(reduce_kf, reduce_blocks, reduce_threads, in, partials);
    cudaMemcpy(host.data(), partials, reduce_blocks * sizeof(float), cudaMemcpyDeviceToHost);
    float sum = 0.0f;
    for (float v : host) sum += v;
    sink = sum;
  });
}
BENCHMARK(BM_reduce_kernel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_reduce_openmp(benchmark::State& state) {
  const workers_for workers(state.range(0));
  const float* in = reduce_input();
  const int threads = zivirad::hostrt::worker_count();
  loop(state, reduce_n, std::int64_t(reduce_n) * 4, [&] {
    float sum = 0.0f;
#pragma omp parallel for num_threads(threads) reduction(+ : sum)
    for (int i = 0; i < reduce_n; ++i) sum += in[i];
    sink = sum;
  });
}
BENCHMARK(BM_reduce_openmp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- warp-shuffle reduction of the same floats ----

// The same slices; each warp sums its 32 values with shuffles, warp 0 sums
// the block's eight warp sums.
ZIVIRAD_KERNEL void warp_reduce_kf(const float* in, float* partials) {
  __shared__ float warp_sums[reduce_threads / 32];
  const float* slice = in + static_cast<std::size_t>(blockIdx.x) * reduce_threads * reduce_per_thread;
  float acc = 0.0f;
  for (int k = 0; k < reduce_per_thread; ++k) acc += slice[k * reduce_threads + threadIdx.x];
  for (int d = 16; d > 0; d /= 2) acc += __shfl_down_sync(0xFFFFFFFFu, acc, d);
  const unsigned lane = threadIdx.x % 32, warp = threadIdx.x / 32;
  if (lane == 0) warp_sums[warp] = acc;
  __syncthreads();
  if (warp == 0) {
    acc = lane < reduce_threads / 32 ? warp_sums[lane] : 0.0f;
    for (int d = 16; d > 0; d /= 2) acc += __shfl_down_sync(0xFFFFFFFFu, acc, d);
    if (lane == 0) partials[blockIdx.x] = acc;
  }
}

void BM_warp_reduce_kernel(benchmark::State& state) {
  const workers_for workers(state.range(0));
  const float* in = reduce_input();
  static float* partials = device_buffer<float>(reduce_blocks);
  std::vector<float> host(reduce_blocks);
  loop(state, reduce_n, std::int64_t(reduce_n) * 4, [&] {
    launch_kernel(warp_reduce_kf, reduce_blocks, reduce_threads, in, partials);
    cudaMemcpy(host.data(), partials, reduce_blocks * sizeof(float), cudaMemcpyDeviceToHost);
    float sum = 0.0f;
    for (float v : host) sum += v;
    sink = sum;
  });
}
BENCHMARK(BM_warp_reduce_kernel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- block-wide inclusive scan (Hillis-Steele) of 2^22 ints, 256 a block ----

constexpr int scan_n = 1 << 22, scan_threads = 256;

// Each block scans its 256 ints in shared memory: log2(256) steps of two
// barriers each.
ZIVIRAD_KERNEL void scan_kf(const int* in, int* out) {
  __shared__ int s[scan_threads];
  const std::size_t g = static_cast<std::size_t>(blockIdx.x) * scan_threads + threadIdx.x;
  s[threadIdx.x] = in[g];
  __syncthreads();
  for (unsigned offset = 1; offset < scan_threads; offset *= 2) {
    const int add = threadIdx.x >= offset ? s[threadIdx.x - offset] : 0;
    __syncthreads();
    s[threadIdx.x] += add;
    __syncthreads();
  }
  out[g] = s[threadIdx.x];
}

struct scan_buffers {
  int *in, *out;
};

const scan_buffers& scan_data() {
  static const scan_buffers b = [] {
    scan_buffers r{device_buffer<int>(scan_n), device_buffer<int>(scan_n)};
    std::uint32_t x = 9;
    for (int i = 0; i < scan_n; ++i) {
      x = x * 1664525u + 1013904223u;
      r.in[i] = static_cast<int>(x >> 24);
    }
    return r;
  }();
  return b;
}

void BM_scan_kernel(benchmark::State& state) {
  const workers_for workers(state.range(0));
  const scan_buffers& b = scan_data();
  loop(state, scan_n, std::int64_t(scan_n) * 8,
       [&] { launch_kernel(scan_kf, scan_n / scan_threads, scan_threads, static_cast<const int*>(b.in), b.out); });
}
BENCHMARK(BM_scan_kernel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each segment of 256 scanned by a running sum, the segments in parallel.
void BM_scan_openmp(benchmark::State& state) {
  const workers_for workers(state.range(0));
  const scan_buffers& b = scan_data();
  const int threads = zivirad::hostrt::worker_count();
  loop(state, scan_n, std::int64_t(scan_n) * 8, [&] {
#pragma omp parallel for num_threads(threads)
    for (int seg = 0; seg < scan_n / scan_threads; ++seg) {
      int sum = 0;
      for (int i = seg * scan_threads; i < (seg + 1) * scan_threads; ++i) b.out[i] = sum += b.in[i];
    }
  });
}
BENCHMARK(BM_scan_openmp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- 16 x 16 tiled product of 1024 x 1024 floats ----

constexpr int mat_n = 1024, tile = 16;

ZIVIRAD_KERNEL void tiled_product_kf(const float* a, const float* b, float* c) {
  __shared__ float ta[tile][tile];
  __shared__ float tb[tile][tile];
  const int row = blockIdx.y * tile + threadIdx.y;
  const int col = blockIdx.x * tile + threadIdx.x;
  float acc = 0.0f;
  for (int k0 = 0; k0 < mat_n; k0 += tile) {
    ta[threadIdx.y][threadIdx.x] = a[row * mat_n + k0 + threadIdx.x];
    tb[threadIdx.y][threadIdx.x] = b[(k0 + threadIdx.y) * mat_n + col];
    __syncthreads();
    for (int k = 0; k < tile; ++k) acc += ta[threadIdx.y][k] * tb[k][threadIdx.x];
    __syncthreads();
  }
  c[row * mat_n + col] = acc;
}

struct matrices {
  float *a, *b, *c;
};

const matrices& mats() {
  static const matrices m = [] {
    matrices r{device_buffer<float>(mat_n * mat_n), device_buffer<float>(mat_n * mat_n),
               device_buffer<float>(mat_n * mat_n)};
    for (int i = 0; i < mat_n * mat_n; ++i) {
      r.a[i] = static_cast<float>(i % 17) * 0.25f;
      r.b[i] = static_cast<float>(i % 13) * 0.5f;
    }
    return r;
  }();
  return m;
}

constexpr std::int64_t mat_flops = 2LL * mat_n * mat_n * mat_n;

void BM_matmul_kernel(benchmark::State& state) {
  const workers_for workers(state.range(0));
  const matrices& m = mats();
  loop(state, mat_flops, 0, [&] {
    launch_kernel(tiled_product_kf, dim3(mat_n / tile, mat_n / tile), dim3(tile, tile), static_cast<const float*>(m.a),
                  static_cast<const float*>(m.b), m.c);
  });
}
BENCHMARK(BM_matmul_kernel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Row by row, each c[i][j] summed over k in increasing order, as the kernel does.
void BM_matmul_openmp(benchmark::State& state) {
  const workers_for workers(state.range(0));
  const matrices& m = mats();
  const int threads = zivirad::hostrt::worker_count();
  loop(state, mat_flops, 0, [&] {
#pragma omp parallel for num_threads(threads)
    for (int i = 0; i < mat_n; ++i) {
      float* ci = m.c + std::size_t(i) * mat_n;
      std::fill(ci, ci + mat_n, 0.0f);
      for (int k = 0; k < mat_n; ++k) {
        const float aik = m.a[std::size_t(i) * mat_n + k];
        const float* bk = m.b + std::size_t(k) * mat_n;
        for (int j = 0; j < mat_n; ++j) ci[j] += aik * bk[j];
      }
    }
  });
}
BENCHMARK(BM_matmul_openmp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- privatised 256-bin histogram of 2^26 bytes ----

// Blocks of 128 threads over 32 KiB each: thread t reads every 128th byte
// from t, so its 256 lines take 32 of the 64 sets of a 12-way 48 KiB L1, eight
// a set, and the reads of the block's threads hit that cache.
constexpr int hist_n = 1 << 26, hist_threads = 128, hist_per_thread = 256;
constexpr int hist_blocks = hist_n / (hist_threads * hist_per_thread);

ZIVIRAD_KERNEL void histogram_kf(const unsigned char* data, unsigned* bins) {
  __shared__ unsigned h[256];
  for (int b = threadIdx.x; b < 256; b += hist_threads) h[b] = 0;
  __syncthreads();
  const unsigned char* slice = data + static_cast<std::size_t>(blockIdx.x) * hist_threads * hist_per_thread;
  for (int k = 0; k < hist_per_thread; ++k) atomicAdd(&h[slice[k * hist_threads + threadIdx.x]], 1u);
  __syncthreads();
  for (int b = threadIdx.x; b < 256; b += hist_threads) atomicAdd(&bins[b], h[b]);
}

unsigned char* hist_input() {
  static unsigned char* p = [] {
    unsigned char* q = device_buffer<unsigned char>(hist_n);
    std::uint32_t x = 5;
    for (int i = 0; i < hist_n; ++i) {
      x = x * 1664525u + 1013904223u;
      q[i] = static_cast<unsigned char>(x >> 24);
    }
    return q;
  }();
  return p;
}

unsigned hist_sink = 0;

// threads 0: the pool's count.
void histogram_kernel(benchmark::State& state, int threads) {
  const int saved = zivirad::hostrt::worker_count();
  if (threads > 0) zivirad::hostrt::set_worker_count(threads);
  const unsigned char* data = hist_input();
  static unsigned* bins = device_buffer<unsigned>(256);
  loop(state, hist_n, hist_n, [&] {
    cudaMemset(bins, 0, 256 * sizeof(unsigned));
    launch_kernel(histogram_kf, hist_blocks, hist_threads, data, bins);
  });
  zivirad::hostrt::set_worker_count(saved);
}

// Each OpenMP thread counts its share in a private histogram, then adds it in.
void histogram_openmp(benchmark::State& state, int threads) {
  const unsigned char* data = hist_input();
  if (threads == 0) threads = zivirad::hostrt::worker_count();
  std::vector<unsigned> bins(256);
  loop(state, hist_n, hist_n, [&] {
    std::fill(bins.begin(), bins.end(), 0u);
#pragma omp parallel num_threads(threads)
    {
      unsigned mine[256] = {};
#pragma omp for
      for (int i = 0; i < hist_n; ++i) ++mine[data[i]];
      for (int b = 0; b < 256; ++b) {
#pragma omp atomic
        bins[b] += mine[b];
      }
    }
    hist_sink = bins[0];
  });
}

void BM_histogram_kernel(benchmark::State& state) { histogram_kernel(state, 0); }
void BM_histogram_openmp(benchmark::State& state) { histogram_openmp(state, 0); }
void BM_histogram_kernel_1(benchmark::State& state) { histogram_kernel(state, 1); }
void BM_histogram_openmp_1(benchmark::State& state) { histogram_openmp(state, 1); }
BENCHMARK(BM_histogram_kernel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_histogram_openmp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_histogram_kernel_1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_histogram_openmp_1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ratios, and the barrier's cost against its goal.
class blocks_reporter : public zivirad::bench::ratio_reporter {
 public:
  using ratio_reporter::ratio_reporter;
  void ReportRuns(const std::vector<Run>& runs) override {
    ratio_reporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.run_name.function_name != "BM_barrier_one_worker")
        continue;
      const auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) best_barrier_rate_ = std::max(best_barrier_rate_, it->second.value);
    }
  }
  void Finalize() override {
    ratio_reporter::Finalize();
    if (best_barrier_rate_ <= 0) return;
    const double ns = 1e9 / best_barrier_rate_;
    std::printf("  %-52s %6.2f ns  (goal <= 4: %s)\n", "barrier, per thread, one worker", ns,
                ns <= 4 ? "met" : "missed");
  }

 private:
  double best_barrier_rate_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (!zivirad::bench::initialize_interleaved(argc, argv)) return 1;
  blocks_reporter reporter(
      "Best rates as ratios, all measured in this run:",
      {
          {"saxpy, 1 worker: launch_kernel / thread by thread",
           "BM_saxpy_launch_kernel_1",
           {"BM_saxpy_thread_by_thread_1"},
           0.95},
          {"saxpy, all workers: launch_kernel / thread by thread",
           "BM_saxpy_launch_kernel_all",
           {"BM_saxpy_thread_by_thread_all"},
           0.95},
          {"warp sum, 1 worker: tile shfl_down / __shfl_down_sync",
           "BM_shuffle_sum_tile",
           {"BM_shuffle_sum_intrinsic"},
           0.95},
          {"tree reduction / OpenMP reduction", "BM_reduce_kernel/0", {"BM_reduce_openmp/0"}, 0.0},
          {"tree reduction / OpenMP reduction, one thread each", "BM_reduce_kernel/1", {"BM_reduce_openmp/1"}, 0.0},
          {"warp-shuffle reduction / OpenMP reduction", "BM_warp_reduce_kernel/0", {"BM_reduce_openmp/0"}, 0.0},
          {"warp-shuffle reduction / OpenMP reduction, one thread each",
           "BM_warp_reduce_kernel/1",
           {"BM_reduce_openmp/1"},
           0.0},
          {"block-wide scan / OpenMP segment scans", "BM_scan_kernel/0", {"BM_scan_openmp/0"}, 0.0},
          {"block-wide scan / OpenMP segment scans, one thread each", "BM_scan_kernel/1", {"BM_scan_openmp/1"}, 0.0},
          {"tiled product / OpenMP loops", "BM_matmul_kernel/0", {"BM_matmul_openmp/0"}, 0.0},
          {"tiled product / OpenMP loops, one thread each", "BM_matmul_kernel/1", {"BM_matmul_openmp/1"}, 0.0},
          {"privatised histogram / OpenMP", "BM_histogram_kernel", {"BM_histogram_openmp"}, 0.5},
          {"privatised histogram / OpenMP, one thread each", "BM_histogram_kernel_1", {"BM_histogram_openmp_1"}, 0.0},
      });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
