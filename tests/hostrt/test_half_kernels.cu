// __half, __half2, __nv_bfloat16 and __nv_bfloat162 in kernels: the four warp
// shuffles move their bits unchanged (NaN payloads included), and atomicAdd
// on global and on shared memory loses no update.
#include "zivirad/platform.hpp"

#include <cuda_bf16.h>
#include <cuda_fp16.h>

#include "device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zivirad::launch_kernel;
using zivirad::test::device_array;
using zivirad::test::kernel_succeeded;

template <class V>
struct shuffled {
  V idx;   // lane 3 of the lane's group of 8
  V up;    // two lanes up
  V down;  // five lanes down within groups of 16
  V xr;    // lane ^ 9
};

template <class V>
ZIVIRAD_KERNEL void shuffle_kf(const V* in, shuffled<V>* out) {
  const int g = blockIdx.x * blockDim.x + threadIdx.x;
  const unsigned full = 0xFFFFFFFFu;
  const V v = in[g];
  shuffled<V> r;
  r.idx = __shfl_sync(full, v, 3, 8);
  r.up = __shfl_up_sync(full, v, 2);
  r.down = __shfl_down_sync(full, v, 5, 16);
  r.xr = __shfl_xor_sync(full, v, 9);
  out[g] = r;
}

template <class V>
ZIVIRAD_KERNEL void atomic_add_kf(V* total, V step, V* olds) {
  const int g = blockIdx.x * blockDim.x + threadIdx.x;
  olds[g] = atomicAdd(total, step);
}

// Up and down again: the total stays within 256 of zero, exact in both
// formats, and ends at zero unless an update was lost.
template <class V>
ZIVIRAD_KERNEL void balanced_adds_kf(V* total, V up, V down, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    atomicAdd(total, up);
    atomicAdd(total, down);
  }
}

template <class V>
ZIVIRAD_KERNEL void shared_atomic_add_kf(V zero, V step, V* block_totals) {
  __shared__ V total;
  if (threadIdx.x == 0) total = zero;
  __syncthreads();
  atomicAdd(&total, step);
  __syncthreads();
  if (threadIdx.x == 0) block_totals[blockIdx.x] = total;
}

// A dot product of pairs as CUDA code writes it: read-only loads and fused
// multiply-adds along a grid-stride loop, a shuffle-down tree per warp, one
// atomicAdd per warp.
template <class V2>
ZIVIRAD_KERNEL void dot2_kf(const V2* a, const V2* b, int n, V2 zero, V2* result) {
  V2 acc = zero;
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
    acc = __hfma2(__ldg(&a[i]), __ldg(&b[i]), acc);
  for (int offset = 16; offset > 0; offset /= 2) acc = __hadd2(acc, __shfl_down_sync(0xFFFFFFFFu, acc, offset));
  if (threadIdx.x % warpSize == 0) atomicAdd(result, acc);
}

template <class V>
std::uint32_t bits(V v) {
  std::uint32_t b = 0;
  std::memcpy(&b, &v, sizeof v);
  return b;
}

template <class V>
V from_bits(std::uint32_t b) {
  V v;
  std::memcpy(static_cast<void*>(&v), &b, sizeof v);
  return v;
}

// The types, each with how to read its lanes as floats and make one from
// lane values.
struct half_type {
  using V = __half;
  static std::vector<float> lanes(V v) { return {__half2float(v)}; }
  static V make(float low, float) { return __float2half(low); }
};
struct half2_type {
  using V = __half2;
  static std::vector<float> lanes(V v) { return {__low2float(v), __high2float(v)}; }
  static V make(float low, float high) { return __floats2half2_rn(low, high); }
};
struct bfloat16_type {
  using V = __nv_bfloat16;
  static std::vector<float> lanes(V v) { return {__bfloat162float(v)}; }
  static V make(float low, float) { return __float2bfloat16(low); }
};
struct bfloat162_type {
  using V = __nv_bfloat162;
  static std::vector<float> lanes(V v) { return {__low2float(v), __high2float(v)}; }
  static V make(float low, float high) { return __floats2bfloat162_rn(low, high); }
};

template <class Type>
class HostrtHalfKernels : public testing::Test {};
using types = testing::Types<half_type, half2_type, bfloat16_type, bfloat162_type>;
class type_names {
 public:
  template <class T>
  static std::string GetName(int) {
    if (std::is_same_v<T, half_type>) return "half";
    if (std::is_same_v<T, half2_type>) return "half2";
    if (std::is_same_v<T, bfloat16_type>) return "bfloat16";
    return "bfloat162";
  }
};
TYPED_TEST_SUITE(HostrtHalfKernels, types, type_names);

TYPED_TEST(HostrtHalfKernels, ShufflesMoveTheBitsUnchanged) {
  using V = typename TypeParam::V;
  const int blocks = 2, threads = 64, total = blocks * threads;
  std::vector<V> in(total);
  // Distinct bits in every lane, a signalling NaN's among them.
  for (int g = 0; g < total; ++g) in[g] = from_bits<V>(static_cast<std::uint32_t>(g) * 0x9E3779B1u ^ 0x7C017C01u);
  in[37] = from_bits<V>(0x7D017D01u);
  device_array<V> d_in(in);
  device_array<shuffled<V>> d_out(total);
  launch_kernel(shuffle_kf<V>, blocks, threads, d_in.get(), d_out.get());
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<shuffled<V>> out = d_out.to_host();
  for (int g = 0; g < total; ++g) {
    const int lane = g % 32, base = g - lane;
    SCOPED_TRACE("thread " + std::to_string(g));
    EXPECT_EQ(bits(out[g].idx), bits(in[base + lane / 8 * 8 + 3]));
    EXPECT_EQ(bits(out[g].up), bits(in[lane >= 2 ? g - 2 : g]));
    EXPECT_EQ(bits(out[g].down), bits(in[lane % 16 + 5 < 16 ? g + 5 : g]));
    EXPECT_EQ(bits(out[g].xr), bits(in[base + (lane ^ 9)]));
  }
}

// 256 additions of 1 (and of -1 in a pair's high lane) from four blocks at
// once: every partial sum is exact in both formats, so each thread's old
// value is a different one of 0 to 255.
TYPED_TEST(HostrtHalfKernels, AtomicAddOnGlobalMemoryLosesNoUpdate) {
  using V = typename TypeParam::V;
  const int blocks = 4, threads = 64, total = blocks * threads;
  device_array<V> d_total(std::vector<V>{TypeParam::make(0.0f, 0.0f)});
  device_array<V> d_olds(total);
  launch_kernel(atomic_add_kf<V>, blocks, threads, d_total.get(), TypeParam::make(1.0f, -1.0f), d_olds.get());
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<float> sum = TypeParam::lanes(d_total.to_host()[0]);
  EXPECT_EQ(sum[0], 256.0f);
  if (sum.size() == 2) {
    EXPECT_EQ(sum[1], -256.0f);
  }
  std::vector<std::vector<float>> olds(sum.size());
  for (const V& o : d_olds.to_host()) {
    const std::vector<float> l = TypeParam::lanes(o);
    for (std::size_t k = 0; k < l.size(); ++k) olds[k].push_back(k == 0 ? l[k] : -l[k]);
  }
  for (std::vector<float>& lane : olds) {
    std::sort(lane.begin(), lane.end());
    for (int i = 0; i < total; ++i) ASSERT_EQ(lane[i], static_cast<float>(i)) << "old values " << i;
  }
}

TYPED_TEST(HostrtHalfKernels, AtomicAddsUnderContentionCancelExactly) {
  using V = typename TypeParam::V;
  device_array<V> d_total(std::vector<V>{TypeParam::make(0.0f, 0.0f)});
  launch_kernel(balanced_adds_kf<V>, 4, 64, d_total.get(), TypeParam::make(1.0f, -1.0f), TypeParam::make(-1.0f, 1.0f),
                2000);
  ASSERT_TRUE(kernel_succeeded());
  for (float lane : TypeParam::lanes(d_total.to_host()[0])) EXPECT_EQ(lane, 0.0f);
}

TYPED_TEST(HostrtHalfKernels, AtomicAddOnSharedMemory) {
  using V = typename TypeParam::V;
  const int blocks = 3, threads = 200;
  device_array<V> d_totals(blocks);
  launch_kernel(shared_atomic_add_kf<V>, blocks, threads, TypeParam::make(0.0f, 0.0f), TypeParam::make(0.5f, 1.0f),
                d_totals.get());
  ASSERT_TRUE(kernel_succeeded());
  for (const V& t : d_totals.to_host()) {
    const std::vector<float> l = TypeParam::lanes(t);
    EXPECT_EQ(l[0], 100.0f);
    if (l.size() == 2) {
      EXPECT_EQ(l[1], 200.0f);
    }
  }
}

// Small integers: every partial sum is exact (at most 1024 for half, 128
// for bfloat16), so the order of the additions cannot show.
template <class Type>
class HostrtHalfPairKernels : public testing::Test {};
using pair_types = testing::Types<half2_type, bfloat162_type>;
TYPED_TEST_SUITE(HostrtHalfPairKernels, pair_types, type_names);

TYPED_TEST(HostrtHalfPairKernels, DotProductAsWrittenForAGpu) {
  using V2 = typename TypeParam::V;
  const int n = std::is_same_v<TypeParam, half2_type> ? 256 : 32;
  std::vector<V2> a(n), b(n);
  float expected_low = 0, expected_high = 0;
  for (int i = 0; i < n; ++i) {
    const float al = static_cast<float>(i % 3), ah = static_cast<float>((i / 3) % 3);
    const float bl = static_cast<float>((i * 7) % 3), bh = static_cast<float>(2 - i % 3);
    a[i] = TypeParam::make(al, ah);
    b[i] = TypeParam::make(bl, bh);
    expected_low += al * bl;
    expected_high += ah * bh;
  }
  device_array<V2> d_a(a), d_b(b);
  device_array<V2> d_result(std::vector<V2>{TypeParam::make(0.0f, 0.0f)});
  launch_kernel(dot2_kf<V2>, 2, 64, d_a.get(), d_b.get(), n, TypeParam::make(0.0f, 0.0f), d_result.get());
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<float> lanes = TypeParam::lanes(d_result.to_host()[0]);
  EXPECT_EQ(lanes[0], expected_low);
  EXPECT_EQ(lanes[1], expected_high);
}

}  // namespace
