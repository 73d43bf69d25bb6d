// Kernels whose threads cooperate within a block: shared memory, barriers,
// warp intrinsics, atomics and 3-D launch shapes, each against a serial
// reference in the kernel's own order; the launch checks; the race finder
// (the faults of a block's threads: hostrt/test_block_faults.cu).
#include "zivirad/platform.hpp"

#include "bits.hpp"
#include "device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#if ZIVIRAD_BACKEND_HOST
#include "child.hpp"
#endif  // ZIVIRAD_BACKEND_HOST

namespace {

using zivirad::launch_config;
using zivirad::launch_kernel;
using zivirad::test::bits_of;
using zivirad::test::device_array;
using zivirad::test::kernel_succeeded;

// ---- the kernels ----

constexpr int reduce_threads = 256;

// Tree reduction of each block's slice of in (zeros past n) into out[block].
ZIVIRAD_KERNEL void reduce_kf(const float* in, int n, float* out) {
  __shared__ float s[reduce_threads];
  const int t = threadIdx.x;
  const int i = blockIdx.x * blockDim.x + t;
  s[t] = i < n ? in[i] : 0.0f;
  __syncthreads();
  for (int stride = blockDim.x / 2; stride > 0; stride /= 2) {
    if (t < stride) s[t] += s[t + stride];
    __syncthreads();
  }
  if (t == 0) out[blockIdx.x] = s[0];
}

#if ZIVIRAD_BACKEND_HOST
// The same race on dynamic shared memory (reduce_threads floats).
ZIVIRAD_KERNEL void racy_dynamic_reduce_kf(const float* in, int n, float* out) {
  ZIVIRAD_DYNAMIC_SHARED(float, sums);  // (nvcc: one type per name in a file)
  float* const s = sums;
  const int t = threadIdx.x;
  const int i = blockIdx.x * blockDim.x + t;
  s[t] = i < n ? in[i] : 0.0f;
  for (int stride = blockDim.x / 2; stride > 0; stride /= 2) {
    if (t < stride) s[t] += s[t + stride];
    __syncthreads();
  }
  if (t == 0) out[blockIdx.x] = s[0];
}
#endif  // ZIVIRAD_BACKEND_HOST

constexpr int tile = 16;

// c = a * b for n x n row-major matrices, 16 x 16 tiles on a 2-D grid.
ZIVIRAD_KERNEL void tiled_product_kf(const float* a, const float* b, float* c, int n) {
  __shared__ float ta[tile][tile];
  __shared__ float tb[tile][tile];
  const int row = blockIdx.y * tile + threadIdx.y;
  const int col = blockIdx.x * tile + threadIdx.x;
  float acc = 0.0f;
  for (int k0 = 0; k0 < n; k0 += tile) {
    const int ka = k0 + threadIdx.x, kb = k0 + threadIdx.y;
    ta[threadIdx.y][threadIdx.x] = row < n && ka < n ? a[row * n + ka] : 0.0f;
    tb[threadIdx.y][threadIdx.x] = kb < n && col < n ? b[kb * n + col] : 0.0f;
    __syncthreads();
    for (int k = 0; k < tile; ++k) acc += ta[threadIdx.y][k] * tb[k][threadIdx.x];
    __syncthreads();
  }
  if (row < n && col < n) c[row * n + col] = acc;
}

// 256-bin histogram of bytes, counted per block in shared memory.
ZIVIRAD_KERNEL void histogram_kf(const unsigned char* data, int n, unsigned* bins) {
  __shared__ unsigned h[256];
  for (int b = threadIdx.x; b < 256; b += blockDim.x) h[b] = 0;
  __syncthreads();
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) atomicAdd(&h[data[i]], 1u);
  __syncthreads();
  for (int b = threadIdx.x; b < 256; b += blockDim.x) atomicAdd(&bins[b], h[b]);
}

struct warp_results {
  float sum;         // shuffle-down tree sum (lane 0: the warp's)
  int max;           // every lane: butterfly maximum
  unsigned at_max;   // every lane: ballot of the lanes holding the maximum
  int scan;          // inclusive scan within groups of 16 lanes (shuffle up)
  double broadcast;  // lane 3 of the lane's group of 8
  unsigned active;   // __activemask
  int any_all;       // any(odd) + 2 * all(odd)
};

ZIVIRAD_KERNEL void warp_kf(const float* fin, const int* iin, warp_results* out) {
  const int g = blockIdx.x * blockDim.x + threadIdx.x;
  const unsigned full = 0xFFFFFFFFu;
  warp_results r{};
  float v = fin[g];
  for (int offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(full, v, offset);
  r.sum = v;
  int m = iin[g];
  for (int mask = 16; mask > 0; mask /= 2) {
    const int other = __shfl_xor_sync(full, m, mask);
    m = other > m ? other : m;
  }
  r.max = m;
  r.at_max = __ballot_sync(full, iin[g] == m);
  int x = iin[g];
  for (int d = 1; d < 16; d *= 2) {
    const int y = __shfl_up_sync(full, x, d, 16);
    if ((threadIdx.x % 16) >= static_cast<unsigned>(d)) x += y;
  }
  r.scan = x;
  r.broadcast = __shfl_sync(full, static_cast<double>(fin[g]) * 0.5, 3, 8);
  r.active = __activemask();
  r.any_all = __any_sync(full, iin[g] & 1) + 2 * __all_sync(full, iin[g] & 1);
  out[g] = r;
}

// Each block reverses its slice through dynamic shared memory; fresh[g] gets
// what the thread found in its shared slot before writing it.
ZIVIRAD_KERNEL void reverse_kf(const int* in, int* out, int* fresh) {
  ZIVIRAD_DYNAMIC_SHARED(int, s);
  const int t = threadIdx.x;
  const int g = blockIdx.x * blockDim.x + t;
  fresh[g] = s[t];
  s[t] = in[g];
  __syncthreads();
  out[g] = s[blockDim.x - 1 - t];
}

struct predicates {
  int count, all, any;
};

ZIVIRAD_KERNEL void predicates_kf(predicates* out) {
  const int t = threadIdx.x;
  predicates p;
  p.count = __syncthreads_count(t % 3 == 0);
  p.all = __syncthreads_and(t < 1000) + 2 * __syncthreads_and(t != 7);
  p.any = __syncthreads_or(t == 5) + 2 * __syncthreads_or(t < 0);
  out[blockIdx.x * blockDim.x + t] = p;
}

// Plain barriers in runs, between whole-block and one-warp shuffles, a lane
// that stops at __activemask on its way to a shuffle, a barrier with a
// predicate and the odd threads' early exit: every hand-over between the
// ways a barrier or a warp operation runs. Blocks of 96 threads.
constexpr int mixed_threads = 96;

ZIVIRAD_KERNEL void mixed_sync_kf(int* out) {
  __shared__ int s[mixed_threads];
  const int t = threadIdx.x, n = mixed_threads;
  const int g = blockIdx.x * n + t;
  s[t] = 7 * t + blockIdx.x;
  __syncthreads();
  int v = s[(t + 1) % n];
  __syncthreads();
  if (t % 32 == 5) (void)__activemask();  // while lanes 0 to 4 wait at the shuffle
  v += __shfl_xor_sync(0xFFFFFFFFu, v, 1);
  s[t] = v;
  __syncthreads();
  __syncthreads();
  v = s[n - 1 - t] + __syncthreads_count(v % 3 == 0);
  __syncthreads();
  if (t >= 64) v += __shfl_xor_sync(0xFFFFFFFFu, v, 2);  // while threads 0 to 63 wait
  __syncthreads();
  s[t] = v;
  __syncthreads();
  if (t < 32) v += __shfl_xor_sync(0xFFFFFFFFu, v, 4);  // warp 0 alone
  if (t % 2 == 1) {
    out[g] = -1;
    return;
  }
  out[g] = s[(t + 2) % n] + __shfl_down_sync(0x55555555u, v, 2);
}

// Every thread of a 3-D grid counts itself and writes its six indices.
ZIVIRAD_KERNEL void visit_3d_kf(unsigned* hits, unsigned* where) {
  const unsigned block = (blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x;
  const unsigned thread = (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
  const unsigned g = block * (blockDim.x * blockDim.y * blockDim.z) + thread;
  atomicAdd(&hits[g], 1u);
  unsigned* w = where + 6 * g;
  w[0] = threadIdx.x;
  w[1] = threadIdx.y;
  w[2] = threadIdx.z;
  w[3] = blockIdx.x;
  w[4] = blockIdx.y;
  w[5] = blockIdx.z;
}

struct atomic_cells {
  int add_i, sub_i, min_i, max_i, and_i, or_i, xor_i, exch_i, cas_i;
  unsigned add_u, sub_u, inc_u, dec_u, min_u, max_u, and_u, or_u, xor_u, exch_u, cas_u;
  unsigned long long add_ull, min_ull, max_ull, and_ull, or_ull, xor_ull, exch_ull, cas_ull;
  long long min_ll, max_ll;
  float add_f, exch_f;
  double add_d;
  unsigned short cas_us;
};

// Thread g (of `threads`) applies every atomic once to the cells; old_add[g]
// gets what its atomicAdd on add_i returned.
ZIVIRAD_KERNEL void atomics_kf(atomic_cells* c, int* old_add, unsigned* old_inc) {
  const int g = blockIdx.x * blockDim.x + threadIdx.x;
  const unsigned u = static_cast<unsigned>(g);
  old_add[g] = atomicAdd(&c->add_i, 1);
  atomicSub(&c->sub_i, 2);
  atomicMin(&c->min_i, 100 - g);
  atomicMax(&c->max_i, g - 100);
  atomicAnd(&c->and_i, ~(1 << (g % 31)));
  atomicOr(&c->or_i, 1 << (g % 31));
  atomicXor(&c->xor_i, g);
  atomicExch(&c->exch_i, g);
  int seen = 0;  // a counter built from compare-and-swap, from a guess
  for (int old; (old = atomicCAS(&c->cas_i, seen, seen + 1)) != seen;) seen = old;
  atomicAdd(&c->add_u, 3u);
  atomicSub(&c->sub_u, 1u);
  old_inc[g] = atomicInc(&c->inc_u, 6u);
  atomicDec(&c->dec_u, 4u);
  atomicMin(&c->min_u, u + 7);
  atomicMax(&c->max_u, u * 2);
  atomicAnd(&c->and_u, ~(1u << (u % 32)));
  atomicOr(&c->or_u, 1u << (u % 32));
  atomicXor(&c->xor_u, u * 3);
  atomicExch(&c->exch_u, u);
  unsigned su = 0;
  for (unsigned old; (old = atomicCAS(&c->cas_u, su, su + 2)) != su;) su = old;
  const unsigned long long w = static_cast<unsigned long long>(g) << 33;
  atomicAdd(&c->add_ull, w);
  atomicMin(&c->min_ull, w + 5);
  atomicMax(&c->max_ull, w);
  atomicAnd(&c->and_ull, ~(1ull << (g % 64)));
  atomicOr(&c->or_ull, 1ull << (g % 64));
  atomicXor(&c->xor_ull, w);
  atomicExch(&c->exch_ull, w);
  unsigned long long sw = 0;
  for (unsigned long long old; (old = atomicCAS(&c->cas_ull, sw, sw + 1)) != sw;) sw = old;
  atomicMin(&c->min_ll, -static_cast<long long>(g) * 1000000000LL);
  atomicMax(&c->max_ll, static_cast<long long>(g) * 1000000000LL);
  atomicAdd(&c->add_f, 0.5f);
  atomicExch(&c->exch_f, static_cast<float>(g));
  atomicAdd(&c->add_d, 0.25);
  unsigned short ss = 0;
  for (unsigned short old; (old = atomicCAS(&c->cas_us, ss, static_cast<unsigned short>(ss + 1))) != ss;) ss = old;
}

// Every thread of every block checks, over several barriers, that the
// block's shared memory holds what the block wrote; bad[block] counts misses.
ZIVIRAD_KERNEL void own_shared_kf(int* bad) {
  __shared__ unsigned mine[64];
  const unsigned t = threadIdx.x;
  int misses = 0;
  for (unsigned round = 0; round < 3; ++round) {
    mine[t] = blockIdx.x * 4 + round;
    __syncthreads();
    for (unsigned k = 0; k < blockDim.x; ++k) misses += mine[k] != blockIdx.x * 4 + round;
    __syncthreads();
  }
  if (misses != 0) atomicAdd(&bad[blockIdx.x], misses);
}

// 1024 threads, each with 2 KiB on its stack kept across a barrier.
ZIVIRAD_KERNEL void stack_arrays_kf(unsigned* out) {
  volatile unsigned local[512];
  const unsigned t = threadIdx.x;
  for (unsigned k = 0; k < 512; ++k) local[k] = t * 512 + k;
  __syncthreads();
  unsigned sum = 0;
  for (unsigned k = 0; k < 512; ++k) sum += local[k];
  out[blockIdx.x * blockDim.x + t] = sum;
}

ZIVIRAD_KERNEL void mark_kf(int* flag) { atomicExch(flag, 1); }

// ---- helpers ----

std::vector<float> test_floats(std::size_t n, unsigned seed) {
  std::vector<float> v(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (float& f : v) {
    x = x * 1664525u + 1013904223u;
    f = static_cast<float>(static_cast<int>(x >> 8) % 20001 - 10000) / 997.0f;
  }
  return v;
}

std::vector<int> worker_counts() { return {1, 4, static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))}; }

void set_workers(int workers) {
#if ZIVIRAD_BACKEND_HOST
  zivirad::hostrt::set_worker_count(workers);
#else   // !ZIVIRAD_BACKEND_HOST
  (void)workers;
#endif  // ZIVIRAD_BACKEND_HOST
}

// ---- the classic kernels against serial references ----

void check_reduction() {
  const int n = 5 * reduce_threads + 77;
  const std::vector<float> in = test_floats(n, 1);
  const int blocks = (n + reduce_threads - 1) / reduce_threads;
  device_array<float> d_in(in), d_out(blocks);
  launch_kernel(reduce_kf, blocks, reduce_threads, d_in.get(), n, d_out.get());
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<float> got = d_out.to_host();
  for (int b = 0; b < blocks; ++b) {
    float s[reduce_threads];
    for (int t = 0; t < reduce_threads; ++t) s[t] = b * reduce_threads + t < n ? in[b * reduce_threads + t] : 0.0f;
    for (int stride = reduce_threads / 2; stride > 0; stride /= 2)
      for (int t = 0; t < stride; ++t) s[t] += s[t + stride];
    EXPECT_EQ(bits_of(got[b]), bits_of(s[0])) << "block " << b;
  }
}

void check_tiled_product() {
  const int n = 40;  // not a multiple of the tile
  const std::vector<float> a = test_floats(n * n, 2), b = test_floats(n * n, 3);
  device_array<float> d_a(a), d_b(b), d_c(n * n);
  const dim3 grid((n + tile - 1) / tile, (n + tile - 1) / tile), block(tile, tile);
  launch_kernel(tiled_product_kf, grid, block, d_a.get(), d_b.get(), d_c.get(), n);
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<float> c = d_c.to_host();
  for (int r = 0; r < n; ++r)
    for (int col = 0; col < n; ++col) {
      float acc = 0.0f;
      for (int k = 0; k < n; ++k) acc += a[r * n + k] * b[k * n + col];
      ASSERT_EQ(bits_of(c[r * n + col]), bits_of(acc)) << "c[" << r << "][" << col << "]";
    }
}

void check_histogram() {
  const int n = 100000;
  std::vector<unsigned char> data(n);
  std::uint32_t x = 7;
  for (auto& d : data) {
    x = x * 1664525u + 1013904223u;
    d = static_cast<unsigned char>((x >> 24) % 200);  // bins 200 and up stay empty
  }
  std::vector<unsigned> expect(256, 0);
  for (unsigned char d : data) ++expect[d];
  device_array<unsigned char> d_data(data);
  device_array<unsigned> d_bins(std::vector<unsigned>(256, 0));
  launch_kernel(histogram_kf, 13, 96, d_data.get(), n, d_bins.get());
  ASSERT_TRUE(kernel_succeeded());
  EXPECT_EQ(d_bins.to_host(), expect);
}

void check_warp_intrinsics() {
  const int blocks = 3, threads = 64;
  const int total = blocks * threads;
  const std::vector<float> fin = test_floats(total, 4);
  std::vector<int> iin(total);
  for (int g = 0; g < total; ++g) iin[g] = (g * 37) % 101 - 50;
  for (int g = 64; g < 96; ++g) iin[g] = 2 * g + 1;  // one warp all odd
  device_array<float> d_f(fin);
  device_array<int> d_i(iin);
  device_array<warp_results> d_out(total);
  launch_kernel(warp_kf, blocks, threads, d_f.get(), d_i.get(), d_out.get());
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<warp_results> out = d_out.to_host();
  for (int w = 0; w < total / 32; ++w) {
    const int base = w * 32;
    float v[32];
    for (int l = 0; l < 32; ++l) v[l] = fin[base + l];
    for (int offset = 16; offset > 0; offset /= 2) {
      float nv[32];
      for (int l = 0; l < 32; ++l) nv[l] = v[l] + (l + offset < 32 ? v[l + offset] : v[l]);
      std::copy(nv, nv + 32, v);
    }
    const int m = *std::max_element(&iin[base], &iin[base] + 32);
    unsigned at_max = 0, odd = 0;
    for (int l = 0; l < 32; ++l) {
      at_max |= (iin[base + l] == m ? 1u : 0u) << l;
      odd |= (iin[base + l] & 1 ? 1u : 0u) << l;
    }
    SCOPED_TRACE("warp " + std::to_string(w));
    for (int l = 0; l < 32; ++l) {
      const warp_results& r = out[base + l];
      EXPECT_EQ(bits_of(r.sum), bits_of(v[l])) << "lane " << l;  // past the end: the lane's own value
      EXPECT_EQ(r.max, m) << "lane " << l;
      EXPECT_EQ(r.at_max, at_max) << "lane " << l;
      int scan = 0;
      for (int k = l / 16 * 16; k <= l; ++k) scan += iin[base + k];
      EXPECT_EQ(r.scan, scan) << "lane " << l;
      EXPECT_EQ(bits_of(r.broadcast), bits_of(static_cast<double>(fin[base + l / 8 * 8 + 3]) * 0.5)) << "lane " << l;
      EXPECT_EQ(r.active, 0xFFFFFFFFu) << "lane " << l;
      EXPECT_EQ(r.any_all, (odd != 0) + 2 * (odd == 0xFFFFFFFFu)) << "lane " << l;
    }
  }
}

void check_dynamic_shared_reverse() {
  const int blocks = 6, threads = 200;
  std::vector<int> in(blocks * threads);
  for (std::size_t g = 0; g < in.size(); ++g) in[g] = static_cast<int>(g * 7 + 1);
  device_array<int> d_in(in), d_out(in.size()), d_fresh(in.size());
  launch_kernel(reverse_kf, launch_config{dim3(blocks), dim3(threads), threads * sizeof(int)}, d_in.get(), d_out.get(),
                d_fresh.get());
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<int> out = d_out.to_host();
  for (int b = 0; b < blocks; ++b)
    for (int t = 0; t < threads; ++t) ASSERT_EQ(out[b * threads + t], in[b * threads + threads - 1 - t]);
#if ZIVIRAD_BACKEND_HOST
  // Every block finds its dynamic shared memory poisoned: one word repeated,
  // all bits set (but for a payload from the seed under a shuffle).
  const std::vector<int> fresh = d_fresh.to_host();
  for (int b = 0; b < blocks; ++b) {
    EXPECT_EQ(static_cast<unsigned>(fresh[b * threads]) >> 20, 0xFFFu) << "block " << b;
    for (int t = 0; t < threads; ++t) ASSERT_EQ(fresh[b * threads + t], fresh[b * threads]) << "block " << b;
  }
#endif  // ZIVIRAD_BACKEND_HOST
}

void check_barrier_predicates() {
  const int blocks = 2, threads = 100;
  device_array<predicates> d_out(blocks * threads);
  launch_kernel(predicates_kf, blocks, threads, d_out.get());
  ASSERT_TRUE(kernel_succeeded());
  for (const predicates& p : d_out.to_host()) {
    EXPECT_EQ(p.count, 34);
    EXPECT_EQ(p.all, 1);
    EXPECT_EQ(p.any, 1);
  }
}

void check_mixed_sync() {
  const int blocks = 3, n = mixed_threads;
  device_array<int> d_out(blocks * n);
  launch_kernel(mixed_sync_kf, blocks, n, d_out.get());
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<int> out = d_out.to_host();
  for (int b = 0; b < blocks; ++b) {
    std::vector<int> v1(n), v2(n), v3(n);
    for (int t = 0; t < n; ++t) v1[t] = 7 * ((t + 1) % n) + b;
    int count = 0;
    for (int t = 0; t < n; ++t) {
      v2[t] = v1[t] + v1[t ^ 1];
      count += v2[t] % 3 == 0;
    }
    for (int t = 0; t < n; ++t) v3[t] = v2[n - 1 - t] + count;
    for (int t = 64; t < n; t += 4)
      for (int i = t; i < t + 2; ++i) {
        const int a = v3[i], b2 = v3[i + 2];
        v3[i] = a + b2;
        v3[i + 2] = b2 + a;
      }
    std::vector<int> v4 = v3;
    for (int t = 0; t < 32; ++t) v4[t] = v3[t] + v3[t ^ 4];
    for (int t = 0; t < n; ++t) {
      const int down = t % 32 + 2 < 32 ? v4[t + 2] : v4[t];
      ASSERT_EQ(out[b * n + t], t % 2 == 1 ? -1 : v3[(t + 2) % n] + down) << "block " << b << ", thread " << t;
    }
  }
}

void check_3d_grid() {
  const dim3 grid(3, 2, 2), block(4, 3, 5);
  const unsigned per_block = block.x * block.y * block.z;
  const unsigned total = grid.x * grid.y * grid.z * per_block;
  device_array<unsigned> d_hits(std::vector<unsigned>(total, 0)), d_where(6 * total);
  launch_kernel(visit_3d_kf, grid, block, d_hits.get(), d_where.get());
  ASSERT_TRUE(kernel_succeeded());
  EXPECT_EQ(d_hits.to_host(), std::vector<unsigned>(total, 1));
  const std::vector<unsigned> where = d_where.to_host();
  unsigned g = 0;
  for (unsigned bz = 0; bz < grid.z; ++bz)
    for (unsigned by = 0; by < grid.y; ++by)
      for (unsigned bx = 0; bx < grid.x; ++bx)
        for (unsigned tz = 0; tz < block.z; ++tz)
          for (unsigned ty = 0; ty < block.y; ++ty)
            for (unsigned tx = 0; tx < block.x; ++tx, ++g) {
              const std::vector<unsigned> expect{tx, ty, tz, bx, by, bz};
              ASSERT_EQ(std::vector<unsigned>(where.begin() + 6 * g, where.begin() + 6 * g + 6), expect)
                  << "thread " << g;
            }
}

void check_atomics() {
  const int blocks = 9, threads = 100, total = blocks * threads;
  atomic_cells init{};
  init.min_i = 1 << 30;
  init.max_i = -(1 << 30);
  init.and_i = -1;
  init.sub_i = 5;
  init.sub_u = 10;
  init.dec_u = 2;
  init.min_u = ~0u;
  init.and_u = ~0u;
  init.min_ull = ~0ull;
  init.and_ull = ~0ull;
  init.exch_i = -1;
  init.exch_f = -1.0f;
  init.cas_us = 65530;  // wraps
  device_array<atomic_cells> d_c(std::vector<atomic_cells>{init});
  device_array<int> d_old(total);
  device_array<unsigned> d_inc(total);
  launch_kernel(atomics_kf, blocks, threads, d_c.get(), d_old.get(), d_inc.get());
  ASSERT_TRUE(kernel_succeeded());
  const atomic_cells c = d_c.to_host()[0];
  EXPECT_EQ(c.add_i, total);
  EXPECT_EQ(c.sub_i, 5 - 2 * total);
  EXPECT_EQ(c.min_i, 100 - (total - 1));
  EXPECT_EQ(c.max_i, total - 1 - 100);
  EXPECT_EQ(c.and_i, static_cast<int>(0x80000000u));
  EXPECT_EQ(c.or_i, 0x7FFFFFFF);
  int xi = 0;
  unsigned xu = 0;
  unsigned long long xull = 0;
  for (int g = 0; g < total; ++g) {
    xi ^= g;
    xu ^= static_cast<unsigned>(g) * 3;
    xull ^= static_cast<unsigned long long>(g) << 33;
  }
  EXPECT_EQ(c.xor_i, xi);
  EXPECT_TRUE(c.exch_i >= 0 && c.exch_i < total);
  EXPECT_EQ(c.cas_i, total);
  EXPECT_EQ(c.add_u, 3u * total);
  EXPECT_EQ(c.sub_u, 10u - total);  // wraps
  EXPECT_EQ(c.inc_u, static_cast<unsigned>(total % 7));
  // From 2 down: 2, 1, 0, then 4 (val), 3, ... : a cycle of 5.
  EXPECT_EQ(c.dec_u, static_cast<unsigned>((2 - total % 5 + 5) % 5));
  EXPECT_EQ(c.min_u, 7u);
  EXPECT_EQ(c.max_u, 2u * (total - 1));
  EXPECT_EQ(c.and_u, 0u);
  EXPECT_EQ(c.or_u, ~0u);
  EXPECT_EQ(c.xor_u, xu);
  EXPECT_LT(c.exch_u, static_cast<unsigned>(total));
  EXPECT_EQ(c.cas_u, 2u * total);
  EXPECT_EQ(c.add_ull, (static_cast<unsigned long long>(total) * (total - 1) / 2) << 33);
  EXPECT_EQ(c.min_ull, 5ull);
  EXPECT_EQ(c.max_ull, static_cast<unsigned long long>(total - 1) << 33);
  EXPECT_EQ(c.and_ull, 0ull);
  EXPECT_EQ(c.or_ull, ~0ull);
  EXPECT_EQ(c.xor_ull, xull);
  EXPECT_EQ(c.exch_ull % (1ull << 33), 0ull);
  EXPECT_EQ(c.cas_ull, static_cast<unsigned long long>(total));
  EXPECT_EQ(c.min_ll, -static_cast<long long>(total - 1) * 1000000000LL);
  EXPECT_EQ(c.max_ll, static_cast<long long>(total - 1) * 1000000000LL);
  EXPECT_EQ(c.add_f, 0.5f * total);  // exact: sums of halves below 2^24
  EXPECT_TRUE(c.exch_f >= 0.0f && c.exch_f < total);
  EXPECT_EQ(c.add_d, 0.25 * total);
  EXPECT_EQ(c.cas_us, static_cast<unsigned short>(65530 + total));
  // Each atomicAdd returned a different old value: 0 to total - 1.
  std::vector<int> old = d_old.to_host();
  std::sort(old.begin(), old.end());
  for (int g = 0; g < total; ++g) ASSERT_EQ(old[g], g);
  // atomicInc(.., 6) hands out 0..6 in turn.
  std::vector<unsigned> inc = d_inc.to_host();
  std::vector<int> seen(7, 0);
  for (unsigned v : inc) {
    ASSERT_LT(v, 7u);
    ++seen[v];
  }
  for (int v = 0; v < 7; ++v) EXPECT_EQ(seen[v], total / 7 + (v < total % 7)) << "value " << v;
}

void check_own_shared_memory() {
  const int blocks = 4096;
  device_array<int> d_bad(std::vector<int>(blocks, 0));
  launch_kernel(own_shared_kf, blocks, 64, d_bad.get());
  ASSERT_TRUE(kernel_succeeded());
  EXPECT_EQ(d_bad.to_host(), std::vector<int>(blocks, 0));
}

void check_stack_arrays() {
  const int blocks = 3, threads = 1024;
  device_array<unsigned> d_out(blocks * threads);
  launch_kernel(stack_arrays_kf, blocks, threads, d_out.get());
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<unsigned> out = d_out.to_host();
  for (int b = 0; b < blocks; ++b)
    for (unsigned t = 0; t < threads; ++t) ASSERT_EQ(out[b * threads + t], t * 512 * 512 + 511 * 512 / 2);
}

struct kernel_case {
  const char* id;  // in the test's name
  const char* name;
  void (*check)();
};

const kernel_case kernel_cases[] = {
    {"TreeReduction", "shared-memory tree reduction", check_reduction},
    {"TiledProduct", "16 x 16 tiled product on a 2-D grid", check_tiled_product},
    {"Histogram", "privatised histogram", check_histogram},
    {"WarpIntrinsics", "warp shuffles, butterfly maximum with ballot, scan, votes", check_warp_intrinsics},
    {"DynamicSharedReverse", "block-wise reverse through dynamic shared memory", check_dynamic_shared_reverse},
    {"BarrierPredicates", "barrier predicates", check_barrier_predicates},
    {"MixedSync", "plain barriers between warp operations, predicates and early exits", check_mixed_sync},
    {"Grid3D", "3-D grid visits every thread once", check_3d_grid},
    {"Atomics", "the atomic family", check_atomics},
    {"OwnSharedMemory", "4096 blocks each see their own shared memory", check_own_shared_memory},
    {"StackArrays", "1024-thread blocks with 2 KiB stack arrays", check_stack_arrays},
};

void PrintTo(const kernel_case& k, std::ostream* out) { *out << k.id; }

// The worker counts, each once (the machine's may be 1 or 4).
std::vector<int> distinct_worker_counts() {
  std::vector<int> counts = worker_counts();
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  return counts;
}

class ClassicKernel : public testing::TestWithParam<std::tuple<kernel_case, int>> {};

TEST_P(ClassicKernel, MatchesItsSerialReference) {
  const auto& [k, workers] = GetParam();
  set_workers(workers);
  SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(workers) + " workers");
  k.check();
}

INSTANTIATE_TEST_SUITE_P(Blocks, ClassicKernel,
                         testing::Combine(testing::ValuesIn(kernel_cases), testing::ValuesIn(distinct_worker_counts())),
                         [](const testing::TestParamInfo<ClassicKernel::ParamType>& info) {
                           return std::string(std::get<0>(info.param).id) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "Workers";
                         });

// ---- launch shapes ----

TEST(BlocksLaunch, BadShapesRunNothing) {
  struct row {
    dim3 grid, block;
    std::size_t shared;
    cudaError_t error;
  };
  const row rows[] = {
      {dim3(1), dim3(32, 32, 2), 0, cudaErrorInvalidConfiguration},  // 2048 threads
      {dim3(1), dim3(1025), 0, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(1, 1, 65), 0, cudaErrorInvalidConfiguration},
      {dim3(1, 65536), dim3(1), 0, cudaErrorInvalidConfiguration},
      {dim3(1, 1, 65536), dim3(1), 0, cudaErrorInvalidConfiguration},
      {dim3(0x80000000u), dim3(1), 0, cudaErrorInvalidConfiguration},
      {dim3(0), dim3(1), 0, cudaErrorInvalidConfiguration},
      {dim3(1, 0), dim3(1), 0, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(1, 1, 0), 0, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(32), 48 * 1024 + 1, cudaErrorInvalidValue},  // too much shared memory
  };
  device_array<int> flag(1);
  for (const row& r : rows) {
    SCOPED_TRACE("grid (" + std::to_string(r.grid.x) + ", " + std::to_string(r.grid.y) + ", " +
                 std::to_string(r.grid.z) + "), block (" + std::to_string(r.block.x) + ", " +
                 std::to_string(r.block.y) + ", " + std::to_string(r.block.z) + "), " + std::to_string(r.shared) +
                 " bytes");
    ASSERT_EQ(cudaMemset(flag.get(), 0, sizeof(int)), cudaSuccess);
    launch_kernel(mark_kf, launch_config{r.grid, r.block, r.shared}, flag.get());
    EXPECT_EQ(cudaGetLastError(), r.error);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);  // not a failed kernel: nothing ran
    EXPECT_EQ(flag.to_host()[0], 0);
  }
  // The largest shapes that are allowed do run.
  for (const launch_config& ok :
       {launch_config{dim3(1), dim3(16, 16, 4), 48 * 1024}, launch_config{dim3(2, 65535, 1), dim3(1), 0},
        launch_config{dim3(1), dim3(1, 1, 64), 0}}) {
    ASSERT_EQ(cudaMemset(flag.get(), 0, sizeof(int)), cudaSuccess);
    launch_kernel(mark_kf, ok, flag.get());
    EXPECT_TRUE(kernel_succeeded());
    EXPECT_EQ(flag.to_host()[0], 1);
  }
}

// Shuffles up and down by delta within groups of width lanes, of lane + 100.
ZIVIRAD_KERNEL void shift_kf(unsigned delta, int width, int* up, int* down) {
  const int lane = threadIdx.x;
  up[lane] = __shfl_up_sync(0xFFFFFFFFu, lane + 100, delta, width);
  down[lane] = __shfl_down_sync(0xFFFFFFFFu, lane + 100, delta, width);
}

TEST(BlocksWarp, ShufflesByAnyDeltaStayInTheGroupOrKeepTheirValue) {
  for (const int width : {8, 32}) {
    for (const unsigned delta : {0u, 3u, 8u, 33u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
      SCOPED_TRACE("width " + std::to_string(width) + ", delta " + std::to_string(delta));
      device_array<int> up(32), down(32);
      launch_kernel(shift_kf, 1, 32, delta, width, up.get(), down.get());
      ASSERT_TRUE(kernel_succeeded());
      std::vector<int> want_up(32), want_down(32);
      for (int lane = 0; lane < 32; ++lane) {
        const long long in_group = lane % width;
        want_up[lane] = 100 + (in_group >= delta ? lane - static_cast<int>(delta) : lane);
        want_down[lane] = 100 + (in_group + delta < width ? lane + static_cast<int>(delta) : lane);
      }
      EXPECT_EQ(up.to_host(), want_up);
      EXPECT_EQ(down.to_host(), want_down);
    }
  }
}

#if ZIVIRAD_BACKEND_HOST

using zivirad::test::child_outcome;
using zivirad::test::count_of;
using zivirad::test::describe;
using zivirad::test::exited_cleanly;

// ---- warps with lanes gone ----

// Lane 31 of each warp leaves before the shuffle it is named in: lane 30
// reads a lane that has exited.
ZIVIRAD_KERNEL void lane_missing_kf(int* out) {
  if (threadIdx.x % 32 == 31) return;
  out[threadIdx.x] = __shfl_down_sync(0xFFFFFFFFu, static_cast<int>(threadIdx.x), 1);
}

// Valid with lanes 16 to 31 gone: the full masks name them, but only lanes
// that have not exited take part.
struct after_exit {
  unsigned ballot;
  int neighbour;
  int stored;
  int synced;
};
ZIVIRAD_KERNEL void after_exit_kf(after_exit* out) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x, lane = threadIdx.x % 32;
  if (lane >= 16) return;
  out[t].ballot = __ballot_sync(0xFFFFFFFFu, 1);
  out[t].neighbour = __shfl_xor_sync(0xFFFFFFFFu, static_cast<int>(t), 1);
  out[t].stored = static_cast<int>(t);
  __syncwarp();
  out[t].synced = out[t ^ 1].stored;
}

// A half-warp sum whose first step reads lanes 16 to 31, outside its mask.
ZIVIRAD_KERNEL void half_warp_sum_kf(const float* in, float* out) {
  const unsigned lane = threadIdx.x % 32;
  if (lane >= 16) return;
  float v = in[threadIdx.x];
  for (unsigned offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(0x0000FFFFu, v, offset);
  out[threadIdx.x] = v;
}

// A block sum as it is often written: each warp's sum by shuffles, then the
// first warp adds the warps' sums under the mask of the lanes that hold one,
// but from offset 16 down, so its lanes read lanes 8 to 31, outside the mask.
ZIVIRAD_KERNEL void block_sum_kf(const float* in, float* out) {
  __shared__ float warp_sums[32];
  const unsigned t = threadIdx.x, warps = blockDim.x / 32;
  float v = in[blockIdx.x * blockDim.x + t];
  for (unsigned offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(0xFFFFFFFFu, v, offset);
  if (t % 32 == 0) warp_sums[t / 32] = v;
  __syncthreads();
  const unsigned mask = __ballot_sync(0xFFFFFFFFu, t < warps);
  if (t < warps) {
    v = warp_sums[t];
    for (unsigned offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(mask, v, offset);
    if (t == 0) out[blockIdx.x] = v;
  }
}

struct schedule_guard {
  ~schedule_guard() { zivirad::hostrt::set_schedule("default"); }
};

TEST(BlocksWarp, ExitedLanesLeaveTheMasksTheyWereNamedIn) {
  const schedule_guard guard;
  for (const char* schedule : {"default", "reverse", "shuffle:3"})
    for (const int workers : {1, 4}) {
      SCOPED_TRACE(std::string(schedule) + ", " + std::to_string(workers) + " workers");
      ASSERT_TRUE(zivirad::hostrt::set_schedule(schedule));
      set_workers(workers);
      const int threads = 80;  // a last warp of 16 lanes, all of which stay
      device_array<after_exit> out(std::vector<after_exit>(3 * threads, after_exit{0, -1, -1, -1}));
      launch_kernel(after_exit_kf, 3, threads, out.get());
      ASSERT_TRUE(kernel_succeeded());
      const std::vector<after_exit> got = out.to_host();
      for (int g = 0; g < 3 * threads; ++g) {
        const int t = g % threads;
        if (t % 32 >= 16) continue;
        ASSERT_EQ(got[g].ballot, 0x0000FFFFu) << "thread " << g;
        ASSERT_EQ(got[g].neighbour, g ^ 1) << "thread " << g;
        ASSERT_EQ(got[g].synced, g ^ 1) << "thread " << g;
      }
    }
}

// Run alone, strict or not: shuffles from lanes outside the mask and from a
// lane that has exited.
ZIVIRAD_CHILD_BODY(ShuffleFromLanesThatTakeNoPart) {
  const char* strict_text = std::getenv("ZIVIRAD_HOSTRT_STRICT");
  const bool strict = strict_text != nullptr && std::string(strict_text) == "1";
  device_array<float> in(std::vector<float>(32, 1.0f)), sums(std::vector<float>(32, 0.0f));
  launch_kernel(half_warp_sum_kf, 1, 32, in.get(), sums.get());
  if (strict) {
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    zivirad::hostrt::reset();
  } else {
    ASSERT_TRUE(kernel_succeeded());
    EXPECT_EQ(bits_of(sums.to_host()[0]), 0xFFFFFFFFu) << "not 16 nor 32: the lanes outside give poison";
  }
  // 8 warps of ones a block: a sum of 256 whatever the order, yet the last
  // step's reads outside its mask make it NaN, not 1024 as they did when a
  // lane outside the mask gave the reader's own value.
  device_array<float> ones(std::vector<float>(3 * 256, 1.0f)), block_sums(std::vector<float>(3, 0.0f));
  launch_kernel(block_sum_kf, 3, 256, ones.get(), block_sums.get());
  if (strict) {
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    zivirad::hostrt::reset();
  } else {
    ASSERT_TRUE(kernel_succeeded());
    for (const float sum : block_sums.to_host()) EXPECT_TRUE(std::isnan(sum)) << sum;
  }
  device_array<int> out(std::vector<int>(64, 0));
  launch_kernel(lane_missing_kf, 1, 64, out.get());
  if (strict) {
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    return;
  }
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<int> got = out.to_host();
  for (int t = 0; t < 64; ++t) EXPECT_EQ(got[t], t % 32 == 30 ? -1 : t % 32 == 31 ? 0 : t + 1) << "thread " << t;
}

TEST(BlocksWarp, AShuffleFromALaneThatTakesNoPartIsSaidAndPoisonOrFailsWhenStrict) {
  for (const char* strict : {"0", "1"}) {
    SCOPED_TRACE(std::string("ZIVIRAD_HOSTRT_STRICT=") + strict);
    // The lines name the lanes the default schedule's order meets first.
    const child_outcome c = zivirad::test::run_child_body(
        ZIVIRAD_TEST_SELF, "ShuffleFromLanesThatTakeNoPart",
        {std::string("ZIVIRAD_HOSTRT_STRICT=") + strict, "ZIVIRAD_HOSTRT_SCHEDULE=default"});
    ASSERT_TRUE(exited_cleanly(c)) << describe(c);
    const std::string& err = c.error_output;
    EXPECT_EQ(count_of(err, "\n"), 3) << err;  // one line a launch
    EXPECT_NE(err.find("zivirad hostrt: kernel (anonymous namespace)::half_warp_sum_kf(float const*, float*), block "
                       "(0, 0, 0): lane 0 of warp 0 shuffles from lane 16, which is not in the mask; the value is "
                       "undefined (all bits set here)\n"),
              std::string::npos)
        << err;
    // Any of its three blocks may be the first to say it.
    const std::size_t sum_line = err.find("block_sum_kf(float const*, float*), block (");
    ASSERT_NE(sum_line, std::string::npos) << err;
    EXPECT_NE(err.substr(sum_line, err.find('\n', sum_line) - sum_line)
                  .find("): lane 0 of warp 0 shuffles from lane 16, which is not in the mask"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("lane_missing_kf(int*), block (0, 0, 0): lane 30 of warp 0 shuffles from lane 31, which has "
                       "exited"),
              std::string::npos)
        << err;
  }
}

// ---- the race finder ----

// Run alone, with the schedule the parent sets: one launch reads it.
ZIVIRAD_CHILD_BODY(LaunchOnce) {
  device_array<int> flag(1);
  launch_kernel(mark_kf, 2, 64, flag.get());
  EXPECT_TRUE(kernel_succeeded());
}

TEST(BlocksSchedule, TheEnvironmentChoosesTheScheduleAndBadValuesAreSaid) {
  struct row {
    const char* setting;  // ZIVIRAD_HOSTRT_SCHEDULE
    const char* said;     // on standard error, or "" for nothing
  };
  const row rows[] = {
      {"shuffle:5", ""},
      {"reverse", ""},
      {"shuffle", "zivirad hostrt: schedule shuffle:"},
      {"shuffled",
       "zivirad hostrt: ignoring ZIVIRAD_HOSTRT_SCHEDULE=\"shuffled\" (not default, reverse, shuffle or "
       "shuffle:SEED); default schedule\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string("ZIVIRAD_HOSTRT_SCHEDULE=") + r.setting);
    const child_outcome c = zivirad::test::run_child_body(ZIVIRAD_TEST_SELF, "LaunchOnce",
                                                          {std::string("ZIVIRAD_HOSTRT_SCHEDULE=") + r.setting});
    ASSERT_TRUE(exited_cleanly(c)) << describe(c);
    if (*r.said == '\0')
      EXPECT_EQ(c.error_output, "");
    else
      EXPECT_EQ(c.error_output.find(r.said), 0u) << c.error_output;
  }
}

TEST(BlocksSchedule, SetScheduleTakesTheEnvironmentsForms) {
  const schedule_guard guard;
  for (const char* good : {"default", "reverse", "shuffle:0", "shuffle:18446744073709551615"})
    EXPECT_TRUE(zivirad::hostrt::set_schedule(good)) << good;
  for (const char* bad :
       {"", "Default", "shuffle:", "shuffle:1x", "shuffle:18446744073709551616", "shuffle 1", "reversed"})
    EXPECT_FALSE(zivirad::hostrt::set_schedule(bad)) << bad;
}

// Under ThreadSanitizer (the host-tsan build) a race between GPU threads is
// reported, which fails the program: there the racy kernels are left to
// test_tsan_races, which checks the reports.
#if defined(__SANITIZE_THREAD__)
constexpr bool racy_kernels_run = false;
#else   // !defined(__SANITIZE_THREAD__)
constexpr bool racy_kernels_run = true;
#endif  // defined(__SANITIZE_THREAD__)

// The same without the barrier between the loads and the first sums: a race.
ZIVIRAD_KERNEL void racy_reduce_kf(const float* in, int n, float* out) {
  __shared__ float s[reduce_threads];
  const int t = threadIdx.x;
  const int i = blockIdx.x * blockDim.x + t;
  s[t] = i < n ? in[i] : 0.0f;
  for (int stride = blockDim.x / 2; stride > 0; stride /= 2) {
    if (t < stride) s[t] += s[t + stride];
    __syncthreads();
  }
  if (t == 0) out[blockIdx.x] = s[0];
}

// Each thread's two places in its block's order: one taken at its start, one
// after a barrier (a counter per block, so the workers' timing cannot show).
ZIVIRAD_KERNEL void ticket_kf(unsigned* counters, unsigned* tickets) {
  const unsigned g = blockIdx.x * blockDim.x + threadIdx.x;
  tickets[2 * g] = atomicAdd(&counters[blockIdx.x], 1u);
  __syncthreads();
  tickets[2 * g + 1] = atomicAdd(&counters[blockIdx.x], 1u);
}

std::vector<unsigned> tickets() {
  const int blocks = 6, threads = 96;
  device_array<unsigned> counters(std::vector<unsigned>(blocks, 0u)), out(2 * blocks * threads);
  launch_kernel(ticket_kf, blocks, threads, counters.get(), out.get());
  EXPECT_TRUE(kernel_succeeded());
  return out.to_host();
}

int all_workers() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

TEST(BlocksSchedule, ASeedReplaysItsOrdersWhateverRanBeforeAndOnAnyWorkers) {
  const schedule_guard guard;
  set_workers(1);
  ASSERT_TRUE(zivirad::hostrt::set_schedule("default"));
  const std::vector<unsigned> in_order = tickets();
  ASSERT_TRUE(zivirad::hostrt::set_schedule("shuffle:1"));
  const std::vector<unsigned> first = tickets();
  const std::vector<unsigned> second_launch = tickets();
  EXPECT_NE(first, in_order);
  EXPECT_NE(second_launch, first);  // the launch's index picks its order
  for (const int workers : {1, 4, all_workers()}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    set_workers(workers);
    tickets();  // an unrelated launch before the schedule is set again
    ASSERT_TRUE(zivirad::hostrt::set_schedule("shuffle:1"));
    EXPECT_EQ(tickets(), first);
    EXPECT_EQ(tickets(), second_launch);
  }
  zivirad::hostrt::reset();  // back to the schedule the process started with
  const std::vector<unsigned> after_reset = tickets();
  const char* started = std::getenv("ZIVIRAD_HOSTRT_SCHEDULE");
  if (started == nullptr || *started == '\0') {
    EXPECT_EQ(after_reset, in_order);
  } else {
    ASSERT_TRUE(zivirad::hostrt::set_schedule(started));
    EXPECT_EQ(after_reset, tickets());
  }
}

// Reductions of the same input, one float per block, under a schedule.
std::vector<float> reduce_under(const char* schedule, void (*kernel)(const float*, int, float*)) {
  EXPECT_TRUE(zivirad::hostrt::set_schedule(schedule));
  const int blocks = 8, n = blocks * reduce_threads;
  device_array<float> in(test_floats(n, 9)), out(blocks);
  launch_kernel(kernel, blocks, reduce_threads, in.get(), n, out.get());
  EXPECT_TRUE(kernel_succeeded());
  return out.to_host();
}

TEST(BlocksSchedule, ARaceGivesDifferentResultsUnderShufflesACorrectKernelDoesNot) {
  const schedule_guard guard;
  for (const int workers : {1, 4}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    set_workers(workers);
    const std::vector<float> in_order = reduce_under("default", reduce_kf);
    for (const char* s : {"reverse", "shuffle:1", "shuffle:2"}) EXPECT_EQ(reduce_under(s, reduce_kf), in_order) << s;
    if (!racy_kernels_run) continue;
    const std::vector<float> racy1 = reduce_under("shuffle:1", racy_reduce_kf);
    const std::vector<float> racy2 = reduce_under("shuffle:2", racy_reduce_kf);
    EXPECT_NE(racy1, racy2);
    EXPECT_NE(racy1, in_order);
  }
}

// The bits of a racy reduction's results under a seed, with the race on
// static or on dynamic shared memory.
std::vector<std::uint32_t> racy_bits(const char* schedule, bool dynamic) {
  EXPECT_TRUE(zivirad::hostrt::set_schedule(schedule));
  const int blocks = 8, n = blocks * reduce_threads;
  device_array<float> in(test_floats(n, 9)), out(blocks);
  if (dynamic)
    launch_kernel(racy_dynamic_reduce_kf,
                  launch_config{dim3(blocks), dim3(reduce_threads), reduce_threads * sizeof(float)}, in.get(), n,
                  out.get());
  else
    launch_kernel(racy_reduce_kf, blocks, reduce_threads, in.get(), n, out.get());
  EXPECT_TRUE(kernel_succeeded());
  std::vector<std::uint32_t> bits;
  for (const float f : out.to_host()) bits.push_back(bits_of(f));
  return bits;
}

TEST(BlocksSchedule, ARaceOnSharedMemoryShowsInTheBitsOfTwoSeedsAndEachSeedRepeats) {
  if (!racy_kernels_run) GTEST_SKIP() << "ThreadSanitizer reports the race (test_tsan_races)";
  const schedule_guard guard;
  for (const bool dynamic : {false, true}) {
    SCOPED_TRACE(dynamic ? "dynamic shared memory" : "static shared memory");
    set_workers(1);
    const std::vector<std::uint32_t> one = racy_bits("shuffle:1", dynamic), two = racy_bits("shuffle:2", dynamic);
    EXPECT_NE(one, two);
    for (const int workers : {4, all_workers()}) {
      SCOPED_TRACE(std::to_string(workers) + " workers");
      set_workers(workers);
      EXPECT_EQ(racy_bits("shuffle:1", dynamic), one);
      EXPECT_EQ(racy_bits("shuffle:2", dynamic), two);
    }
  }
}

// The order in which the threads of one block start.
ZIVIRAD_KERNEL void start_order_kf(int* next, int* order) { order[atomicAdd(next, 1)] = threadIdx.x; }

std::vector<int> start_order() {
  device_array<int> next(std::vector<int>{0}), order(64);
  launch_kernel(start_order_kf, 1, 64, next.get(), order.get());
  EXPECT_TRUE(kernel_succeeded());
  return order.to_host();
}

// Run alone under a shuffle the parent sets: reset() keeps that shuffle,
// whatever was set since, and its launches replay from the first.
ZIVIRAD_CHILD_BODY(ResetKeepsTheStartingSchedule) {
  const std::vector<int> first = start_order();
  std::vector<int> in_order(first.size());
  std::iota(in_order.begin(), in_order.end(), 0);
  EXPECT_NE(first, in_order);
  for (const char* set : {"default", "shuffle:7"}) {
    SCOPED_TRACE(set);
    ASSERT_TRUE(zivirad::hostrt::set_schedule(set));
    start_order();
    zivirad::hostrt::reset();
    EXPECT_EQ(start_order(), first);
  }
}

TEST(BlocksSchedule, ResetPutsBackTheScheduleTheProcessStartedWith) {
  const child_outcome c = zivirad::test::run_child_body(ZIVIRAD_TEST_SELF, "ResetKeepsTheStartingSchedule",
                                                        {"ZIVIRAD_HOSTRT_SCHEDULE=shuffle:12345"});
  EXPECT_TRUE(exited_cleanly(c)) << describe(c);
}

TEST(BlocksSchedule, EveryScheduleRunsTheClassicKernels) {
  const schedule_guard guard;
  set_workers(4);
  for (const char* s : {"reverse", "shuffle:7"}) {
    ASSERT_TRUE(zivirad::hostrt::set_schedule(s));
    for (const kernel_case& k : kernel_cases) {
      SCOPED_TRACE(std::string(k.name) + ", schedule " + s);
      k.check();
    }
  }
}

#endif  // ZIVIRAD_BACKEND_HOST

}  // namespace
