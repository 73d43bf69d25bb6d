// Device functions inside kernels started with launch_kernel: the warp match
// and reduce functions against a reference over the lanes, cache-hinted loads
// and stores of vector types, atomics of every scope under contention (half
// precision's among them), and rounded arithmetic on the worker threads.
#include <cuda_bf16.h>
#include <cuda_fp16.h>
#include <cuda_runtime.h>

#include "zivirad/platform.hpp"

#include "device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using zivirad::launch_kernel;
using zivirad::test::device_array;
using zivirad::test::kernel_succeeded;

// ---- warp match and reduce ----

struct warp_results {
  unsigned any, any_float, any_64;  // __match_any_sync masks
  unsigned all_mask;                // __match_all_sync of differing values, and its predicate
  int all_pred;
  unsigned same_mask;  // __match_all_sync of one value a warp
  int same_pred;
  int add, smin, smax;
  unsigned umin, umax, band, bor, bxor;
  unsigned even_add, even_any;  // over the even lanes alone (0 where a lane did not take part)
};

constexpr int warp_threads = 48;  // one full warp and one of 16 lanes

ZIVIRAD_HD inline int value_of(int t) { return t * 7 % 5; }
ZIVIRAD_HD inline int signed_of(int t) { return t % 2 ? -t : t * 3; }
ZIVIRAD_HD inline unsigned unsigned_of(int t) { return static_cast<unsigned>(t) * 2654435761u; }
ZIVIRAD_HD inline unsigned bits_of_lane(int t) { return 0x80000000u | 1u << (t % 31); }

ZIVIRAD_KERNEL void warp_kf(warp_results* out) {
  const int t = threadIdx.x, lane = t % 32;
  const unsigned full = 0xFFFFFFFFu;
  warp_results r{};
  r.any = __match_any_sync(full, value_of(t));
  r.any_float = __match_any_sync(full, lane == 0 ? -0.0f : 0.0f);  // bits: -0 is not +0
  r.any_64 = __match_any_sync(full, static_cast<unsigned long long>(lane / 8) << 40);
  r.all_mask = __match_all_sync(full, value_of(t), &r.all_pred);
  r.same_mask = __match_all_sync(full, static_cast<double>(t / 32), &r.same_pred);
  r.add = __reduce_add_sync(full, t);
  r.smin = __reduce_min_sync(full, signed_of(t));
  r.smax = __reduce_max_sync(full, signed_of(t));
  r.umin = __reduce_min_sync(full, unsigned_of(t));
  r.umax = __reduce_max_sync(full, unsigned_of(t));
  r.band = __reduce_and_sync(full, bits_of_lane(t));
  r.bor = __reduce_or_sync(full, bits_of_lane(t));
  r.bxor = __reduce_xor_sync(full, bits_of_lane(t));
  if (lane % 2 == 0) {
    r.even_add = __reduce_add_sync(0x55555555u, static_cast<unsigned>(t));
    r.even_any = __match_any_sync(0x55555555u, t % 4);
  }
  out[t] = r;
}

TEST(WarpFunctions, MatchAndReduceOverTheLanesThatTakePart) {
  device_array<warp_results> out(warp_threads);
  launch_kernel(warp_kf, 1, warp_threads, out.get());
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<warp_results> got = out.to_host();
  for (int t = 0; t < warp_threads; ++t) {
    const int first = t / 32 * 32, last = std::min(first + 32, warp_threads);
    const int lane = t % 32;
    warp_results e{};
    e.smin = e.smax = signed_of(first);
    e.umin = e.umax = unsigned_of(first);
    e.band = ~0u;
    bool all_equal = true;
    for (int u = first; u < last; ++u) {
      const unsigned bit = 1u << (u - first);
      if (value_of(u) == value_of(t)) e.any |= bit;
      if ((u == first) == (lane == 0)) e.any_float |= bit;
      if ((u - first) / 8 == lane / 8) e.any_64 |= bit;
      all_equal = all_equal && value_of(u) == value_of(first);
      e.add += u;
      e.smin = std::min(e.smin, signed_of(u));
      e.smax = std::max(e.smax, signed_of(u));
      e.umin = std::min(e.umin, unsigned_of(u));
      e.umax = std::max(e.umax, unsigned_of(u));
      e.band &= bits_of_lane(u);
      e.bor |= bits_of_lane(u);
      e.bxor ^= bits_of_lane(u);
      if ((u - first) % 2 == 0 && lane % 2 == 0) {
        e.even_add += static_cast<unsigned>(u);
        if (u % 4 == t % 4) e.even_any |= bit;
      }
    }
    ASSERT_FALSE(all_equal);  // the fixture's values differ within each warp
    const warp_results& g = got[t];
    EXPECT_EQ(g.any, e.any) << "thread " << t;
    EXPECT_EQ(g.any_float, e.any_float) << "thread " << t;
    EXPECT_EQ(g.any_64, e.any_64) << "thread " << t;
    EXPECT_EQ(g.all_mask, 0u) << "thread " << t;
    EXPECT_EQ(g.all_pred, 0) << "thread " << t;
    EXPECT_EQ(g.same_mask, 0xFFFFFFFFu) << "thread " << t;
    EXPECT_EQ(g.same_pred, 1) << "thread " << t;
    EXPECT_EQ(g.add, e.add) << "thread " << t;
    EXPECT_EQ(g.smin, e.smin) << "thread " << t;
    EXPECT_EQ(g.smax, e.smax) << "thread " << t;
    EXPECT_EQ(g.umin, e.umin) << "thread " << t;
    EXPECT_EQ(g.umax, e.umax) << "thread " << t;
    EXPECT_EQ(g.band, e.band) << "thread " << t;
    EXPECT_EQ(g.bor, e.bor) << "thread " << t;
    EXPECT_EQ(g.bxor, e.bxor) << "thread " << t;
    EXPECT_EQ(g.even_add, e.even_add) << "thread " << t;
    EXPECT_EQ(g.even_any, e.even_any) << "thread " << t;
  }
}

TEST(WarpFunctions, OutsideAKernelTheCallerIsAWarpOfOne) {
  int pred = 0;
  EXPECT_EQ(__match_any_sync(0xFFFFFFFFu, 5), 1u);
  EXPECT_EQ(__match_all_sync(0x3u, 5.0, &pred), 0x3u);
  EXPECT_EQ(pred, 1);
  EXPECT_EQ(__reduce_add_sync(0xFFFFFFFFu, -7), -7);
  EXPECT_EQ(__reduce_xor_sync(0xFFFFFFFFu, 0xF0u), 0xF0u);
}

// ---- cache-hinted loads and stores ----

struct vectors {
  float4 f4;
  int2 i2;
  double2 d2;
  uchar4 u4;
  short4 s4;
  ulonglong2 l2;
};

// Each load form reads a whole vector, each store form writes one, reversed.
ZIVIRAD_KERNEL void hinted_kf(const vectors* in, vectors* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  const float4 a = __ldg(&in[i].f4);
  const int2 b = __ldcg(&in[i].i2);
  const double2 c = __ldcs(&in[i].d2);
  const uchar4 d = __ldca(&in[i].u4);
  const short4 e = __ldlu(&in[i].s4);
  const ulonglong2 f = __ldcv(&in[i].l2);
  __stwb(&out[i].f4, make_float4(a.w, a.z, a.y, a.x));
  __stcg(&out[i].i2, make_int2(b.y, b.x));
  __stcs(&out[i].d2, make_double2(c.y, c.x));
  __stwt(&out[i].u4, make_uchar4(d.w, d.z, d.y, d.x));
  __stcs(&out[i].s4, make_short4(e.w, e.z, e.y, e.x));
  __stwb(&out[i].l2, make_ulonglong2(f.y, f.x));
}

TEST(HintedLoadsAndStores, MoveWholeVectors) {
  constexpr int n = 70;
  std::vector<vectors> host(n);
  for (int i = 0; i < n; ++i) {
    const auto k = static_cast<float>(i);
    host[i] = {make_float4(k, k + 0.25f, -k, 1e30f),
               make_int2(-i, i * 1000),
               make_double2(i * 1e-300, -i * 1e300),
               make_uchar4(static_cast<unsigned char>(i), 255, 0, static_cast<unsigned char>(i * 3)),
               make_short4(static_cast<short>(-i), 32767, -32768, static_cast<short>(i * 2)),
               make_ulonglong2(~0ULL - i, static_cast<unsigned long long>(i) << 40)};
  }
  device_array<vectors> in(host), out(n);
  launch_kernel(hinted_kf, 3, 32, in.get(), out.get(), n);
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<vectors> got = out.to_host();
  for (int i = 0; i < n; ++i) {
    const vectors &h = host[i], &g = got[i];
    EXPECT_TRUE(g.f4.x == h.f4.w && g.f4.y == h.f4.z && g.f4.z == h.f4.y && g.f4.w == h.f4.x) << i;
    EXPECT_TRUE(g.i2.x == h.i2.y && g.i2.y == h.i2.x) << i;
    EXPECT_TRUE(g.d2.x == h.d2.y && g.d2.y == h.d2.x) << i;
    EXPECT_TRUE(g.u4.x == h.u4.w && g.u4.y == h.u4.z && g.u4.z == h.u4.y && g.u4.w == h.u4.x) << i;
    EXPECT_TRUE(g.s4.x == h.s4.w && g.s4.y == h.s4.z && g.s4.z == h.s4.y && g.s4.w == h.s4.x) << i;
    EXPECT_TRUE(g.l2.x == h.l2.y && g.l2.y == h.l2.x) << i;
  }
}

// ---- atomics of every scope ----

struct counters {
  unsigned long long total;  // atomicAdd_system of each block's count
  int high;                  // atomicMax_system of the global thread index
  int low;                   // atomicMin_block of it
  unsigned ring;             // atomicInc_system with a wrap at 9
  unsigned down;             // atomicDec_block with a wrap at 5
  unsigned ones, zeros, parity;
  int winner;  // atomicCAS_system: the first thread to find -1
  int exchanged;
  int subtracted;
  float fsum;
  double dsum;
};

constexpr int atomic_blocks = 8, atomic_threads = 64;

ZIVIRAD_KERNEL void scoped_atomics_kf(counters* c) {
  __shared__ unsigned in_block;
  const int t = threadIdx.x, g = blockIdx.x * blockDim.x + t;
  if (t == 0) in_block = 0;
  __syncthreads();
  atomicAdd_block(&in_block, 1u);
  __syncthreads();
  if (t == 0) atomicAdd_system(&c->total, static_cast<unsigned long long>(in_block));
  atomicMax_system(&c->high, g);
  atomicMin_block(&c->low, g);
  atomicInc_system(&c->ring, 9u);
  atomicDec_block(&c->down, 5u);
  atomicOr_block(&c->ones, 1u << (g % 32));
  atomicAnd_system(&c->zeros, ~(1u << (g % 32)));
  atomicXor_system(&c->parity, 1u << (g % 32));
  atomicCAS_system(&c->winner, -1, g);
  atomicExch_block(&c->exchanged, 7);
  atomicSub_block(&c->subtracted, 3);
  atomicAdd_system(&c->fsum, 0.5f);
  atomicAdd_block(&c->dsum, 0.25);
}

TEST(ScopedAtomics, EveryFormIsAtomicAcrossBlocks) {
  counters init{};
  init.high = -1;
  init.low = 1 << 30;
  init.zeros = ~0u;
  init.winner = -1;
  device_array<counters> c(std::vector<counters>{init});
  launch_kernel(scoped_atomics_kf, atomic_blocks, atomic_threads, c.get());
  ASSERT_TRUE(kernel_succeeded());
  const counters r = c.to_host()[0];
  constexpr int n = atomic_blocks * atomic_threads;  // 512
  EXPECT_EQ(r.total, static_cast<unsigned long long>(n));
  EXPECT_EQ(r.high, n - 1);
  EXPECT_EQ(r.low, 0);
  EXPECT_EQ(r.ring, static_cast<unsigned>(n % 10));  // counts 0..9 and wraps
  // From 0: 0 -> 5 -> 4 ... -> 0 -> 5, a cycle of 6.
  EXPECT_EQ(r.down, static_cast<unsigned>((6 - n % 6) % 6));
  EXPECT_EQ(r.ones, ~0u);
  EXPECT_EQ(r.zeros, 0u);
  EXPECT_EQ(r.parity, 0u);  // every bit flipped 16 times
  EXPECT_GE(r.winner, 0);
  EXPECT_LT(r.winner, n);
  EXPECT_EQ(r.exchanged, 7);
  EXPECT_EQ(r.subtracted, -3 * n);
  EXPECT_EQ(r.fsum, 0.5f * n);
  EXPECT_EQ(r.dsum, 0.25 * n);
}

// The scoped forms reach the overloads other headers declare, here half
// precision's pair: 1 and 0.5 added 256 times are exact in half.
ZIVIRAD_KERNEL void half_atomics_kf(__half2* sum) {
  atomicAdd_block(sum, __floats2half2_rn(1.0f, 0.5f));
  atomicAdd_system(sum, __floats2half2_rn(1.0f, 0.5f));
}

TEST(ScopedAtomics, ReachHalfPrecisionOverloads) {
  device_array<__half2> sum(std::vector<__half2>{__floats2half2_rn(0.0f, 0.0f)});
  launch_kernel(half_atomics_kf, 4, 32, sum.get());
  ASSERT_TRUE(kernel_succeeded());
  const __half2 r = sum.to_host()[0];
  EXPECT_EQ(__low2float(r), 256.0f);
  EXPECT_EQ(__high2float(r), 128.0f);
}

// ---- rounded arithmetic on the worker threads ----

ZIVIRAD_KERNEL void rounded_kf(float* up, float* down, double* dup, double* ddown) {
  const int g = blockIdx.x * blockDim.x + threadIdx.x;
  const float x = static_cast<float>(g + 3);
  up[g] = __fdiv_ru(1.0f, x);
  down[g] = __fdiv_rd(1.0f, x);
  dup[g] = __drcp_ru(static_cast<double>(x));
  ddown[g] = __drcp_rd(static_cast<double>(x));
}

TEST(RoundedArithmetic, DirectedQuotientsBracketTheExactOneOnEveryWorker) {
  constexpr int blocks = 64, threads = 32, n = blocks * threads;
  device_array<float> up(n), down(n);
  device_array<double> dup(n), ddown(n);
  launch_kernel(rounded_kf, blocks, threads, up.get(), down.get(), dup.get(), ddown.get());
  ASSERT_TRUE(kernel_succeeded());
  const auto u = up.to_host(), d = down.to_host();
  const auto du = dup.to_host(), dd = ddown.to_host();
  for (int g = 0; g < n; ++g) {
    const int x = g + 3;
    if ((x & (x - 1)) == 0) {  // a power of two: exact
      EXPECT_EQ(u[g], d[g]) << x;
      EXPECT_EQ(du[g], dd[g]) << x;
    } else {
      EXPECT_EQ(u[g], std::nextafter(d[g], 1.0f)) << x;
      EXPECT_EQ(du[g], std::nextafter(dd[g], 1.0)) << x;
      // 1/x lies strictly between the two: d x < 1 < u x, exactly in double.
      EXPECT_LT(static_cast<double>(d[g]) * x, 1.0) << x;
      EXPECT_GT(static_cast<double>(u[g]) * x, 1.0) << x;
    }
  }
}

}  // namespace
