// CUDA's vector types: the sizes and alignments CUDA documents, aggregates that
// copy as bytes, the make_* functions, and dim3 beside uint3.
#include <cuda_runtime.h>

#include "zivirad/platform.hpp"

#include "device.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <type_traits>

namespace {

// Size and alignment as CUDA has them on a 64-bit Linux host (long is 8 bytes).
#define EXPECT_LAYOUT(T, size, align)                                                                      \
  static_assert(sizeof(T) == (size), #T ": CUDA's size");                                                  \
  static_assert(alignof(T) == (align), #T ": CUDA's alignment");                                           \
  static_assert(std::is_aggregate_v<T> && std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>, \
                #T ": a trivially copyable aggregate");

EXPECT_LAYOUT(char1, 1, 1)
EXPECT_LAYOUT(char2, 2, 2)
EXPECT_LAYOUT(char3, 3, 1)
EXPECT_LAYOUT(char4, 4, 4)
EXPECT_LAYOUT(uchar1, 1, 1)
EXPECT_LAYOUT(uchar2, 2, 2)
EXPECT_LAYOUT(uchar3, 3, 1)
EXPECT_LAYOUT(uchar4, 4, 4)
EXPECT_LAYOUT(short1, 2, 2)
EXPECT_LAYOUT(short2, 4, 4)
EXPECT_LAYOUT(short3, 6, 2)
EXPECT_LAYOUT(short4, 8, 8)
EXPECT_LAYOUT(ushort1, 2, 2)
EXPECT_LAYOUT(ushort2, 4, 4)
EXPECT_LAYOUT(ushort3, 6, 2)
EXPECT_LAYOUT(ushort4, 8, 8)
EXPECT_LAYOUT(int1, 4, 4)
EXPECT_LAYOUT(int2, 8, 8)
EXPECT_LAYOUT(int3, 12, 4)
EXPECT_LAYOUT(int4, 16, 16)
EXPECT_LAYOUT(uint1, 4, 4)
EXPECT_LAYOUT(uint2, 8, 8)
EXPECT_LAYOUT(uint3, 12, 4)
EXPECT_LAYOUT(uint4, 16, 16)
EXPECT_LAYOUT(long1, 8, 8)
EXPECT_LAYOUT(long2, 16, 16)
EXPECT_LAYOUT(long3, 24, 8)
EXPECT_LAYOUT(long4, 32, 16)
EXPECT_LAYOUT(ulong1, 8, 8)
EXPECT_LAYOUT(ulong2, 16, 16)
EXPECT_LAYOUT(ulong3, 24, 8)
EXPECT_LAYOUT(ulong4, 32, 16)
EXPECT_LAYOUT(longlong1, 8, 8)
EXPECT_LAYOUT(longlong2, 16, 16)
EXPECT_LAYOUT(longlong3, 24, 8)
EXPECT_LAYOUT(longlong4, 32, 16)
EXPECT_LAYOUT(ulonglong1, 8, 8)
EXPECT_LAYOUT(ulonglong2, 16, 16)
EXPECT_LAYOUT(ulonglong3, 24, 8)
EXPECT_LAYOUT(ulonglong4, 32, 16)
EXPECT_LAYOUT(float1, 4, 4)
EXPECT_LAYOUT(float2, 8, 8)
EXPECT_LAYOUT(float3, 12, 4)
EXPECT_LAYOUT(float4, 16, 16)
EXPECT_LAYOUT(double1, 8, 8)
EXPECT_LAYOUT(double2, 16, 16)
EXPECT_LAYOUT(double3, 24, 8)
EXPECT_LAYOUT(double4, 32, 16)
EXPECT_LAYOUT(long4_16a, 32, 16)
EXPECT_LAYOUT(long4_32a, 32, 32)
EXPECT_LAYOUT(ulong4_16a, 32, 16)
EXPECT_LAYOUT(ulong4_32a, 32, 32)
EXPECT_LAYOUT(longlong4_16a, 32, 16)
EXPECT_LAYOUT(longlong4_32a, 32, 32)
EXPECT_LAYOUT(ulonglong4_16a, 32, 16)
EXPECT_LAYOUT(ulonglong4_32a, 32, 32)
EXPECT_LAYOUT(double4_16a, 32, 16)
EXPECT_LAYOUT(double4_32a, 32, 32)
#undef EXPECT_LAYOUT

// Members packed in order, and arrays without padding where CUDA has none.
static_assert(offsetof(char3, z) == 2 && offsetof(short3, z) == 4 && offsetof(float4, w) == 12);
static_assert(offsetof(double3, z) == 16 && offsetof(longlong4, w) == 24);
static_assert(sizeof(char3[4]) == 12 && sizeof(float3[2]) == 24 && sizeof(double4_32a[2]) == 64);
// Element types: char is signed char, as CUDA declares it.
static_assert(std::is_same_v<decltype(char1::x), signed char> && std::is_same_v<decltype(uchar2::y), unsigned char>);
static_assert(std::is_same_v<decltype(long3::z), long> && std::is_same_v<decltype(ulonglong2::y), unsigned long long>);

// dim3 is not an aggregate (its extents default to 1) but copies as bytes.
static_assert(sizeof(dim3) == 12 && alignof(dim3) == 4 && std::is_trivially_copyable_v<dim3>);

TEST(VectorTypes, MakeFunctionsAndBracesFillTheMembersInOrder) {
  constexpr char4 c = make_char4(-1, 2, -128, 127);
  static_assert(c.x == -1 && c.y == 2 && c.z == -128 && c.w == 127);
  const uchar3 u = make_uchar3(255, 0, 7);
  EXPECT_EQ(u.x, 255);
  EXPECT_EQ(u.y, 0);
  EXPECT_EQ(u.z, 7);
  const ulonglong4 big = make_ulonglong4(~0ULL, 1, 2, 1ULL << 63);
  EXPECT_EQ(big.x, ~0ULL);
  EXPECT_EQ(big.w, 1ULL << 63);
  const double3 d = make_double3(0.5, -0.0, 1e300);
  EXPECT_EQ(d.x, 0.5);
  EXPECT_TRUE(std::signbit(d.y));
  EXPECT_EQ(d.z, 1e300);
  const short2 s = make_short2(-32768, 32767);
  EXPECT_EQ(s.x, -32768);
  EXPECT_EQ(s.y, 32767);
  const double4_32a a = make_double4_32a(1, 2, 3, 4);
  EXPECT_EQ(a.w, 4.0);
  const float4 f = {1, 2, 3, 4};
  EXPECT_EQ(f.w, 4.0f);
}

TEST(VectorTypes, Dim3DefaultsToOneAndConvertsToAndFromUint3) {
  constexpr dim3 one;
  static_assert(one.x == 1 && one.y == 1 && one.z == 1);
  constexpr dim3 two(2);
  static_assert(two.x == 2 && two.y == 1 && two.z == 1);
  constexpr dim3 from(make_uint3(4, 5, 6));
  static_assert(from.x == 4 && from.y == 5 && from.z == 6);
  constexpr uint3 back = dim3(7, 8);
  static_assert(back.x == 7 && back.y == 8 && back.z == 1);
  const auto takes_dim3 = [](dim3 v) { return v.x * v.y * v.z; };
  EXPECT_EQ(takes_dim3(make_uint3(2, 3, 4)), 24u);
}

// Each thread stores its indices through the uint3 and dim3 conversions.
ZIVIRAD_KERNEL void shape_kf(uint4* out) {
  const uint3 block = blockDim;
  const dim3 grid(gridDim);
  const dim3 thread = threadIdx;
  const unsigned t = (blockIdx.x * block.y + thread.y) * block.x + thread.x;
  out[t] = make_uint4(thread.x, thread.y, block.x * block.y, grid.x);
}

TEST(VectorTypes, IndexObjectsConvertInsideAKernel) {
  zivirad::test::device_array<uint4> out(2 * 6);
  zivirad::launch_kernel(shape_kf, dim3(make_uint3(2, 1, 1)), dim3(make_uint3(3, 2, 1)), out.get());
  ASSERT_TRUE(zivirad::test::kernel_succeeded());
  const auto host = out.to_host();
  for (unsigned t = 0; t < host.size(); ++t) {
    EXPECT_EQ(host[t].x, t % 3) << t;
    EXPECT_EQ(host[t].y, t / 3 % 2) << t;
    EXPECT_EQ(host[t].z, 6u) << t;
    EXPECT_EQ(host[t].w, 2u) << t;
  }
}

}  // namespace
