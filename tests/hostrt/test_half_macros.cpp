// <cuda_fp16.h> and <cuda_bf16.h> under the macros that remove the types'
// operators and integer conversions, as some projects build: the functions
// remain, and an expression such as a + b is float arithmetic.
#define __CUDA_NO_HALF_OPERATORS__
#define __CUDA_NO_HALF2_OPERATORS__
#define __CUDA_NO_HALF_CONVERSIONS__
#define __CUDA_NO_BFLOAT16_OPERATORS__
#define __CUDA_NO_BFLOAT162_OPERATORS__
#define __CUDA_NO_BFLOAT16_CONVERSIONS__
#include <cuda_bf16.h>
#include <cuda_fp16.h>

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

namespace {

TEST(NarrowMacros, OperatorsAndIntegerConversionsRemoved) {
  const __half a = __float2half(1.5f), b = __float2half(2.25f);
  static_assert(std::is_same_v<decltype(a + b), float>, "no __half operator+ under __CUDA_NO_HALF_OPERATORS__");
  static_assert(!std::is_constructible_v<__half, int>, "no integer constructor under __CUDA_NO_HALF_CONVERSIONS__");
  static_assert(std::is_constructible_v<__half, float>);
  const __nv_bfloat16 c = __float2bfloat16(1.5f), d = __float2bfloat16(2.25f);
  static_assert(std::is_same_v<decltype(c * d), float>);
  static_assert(!std::is_constructible_v<__nv_bfloat16, int>);
  static_assert(!std::is_invocable_v<std::plus<>, __half2, __half2>);
  static_assert(!std::is_invocable_v<std::plus<>, __nv_bfloat162, __nv_bfloat162>);
  EXPECT_EQ(__half2float(__hadd(a, b)), 3.75f);
  EXPECT_EQ(__bfloat162float(__hmul(c, d)), 3.375f);
  EXPECT_TRUE(__hbeq2(__halves2half2(a, b), __floats2half2_rn(1.5f, 2.25f)));
}

}  // namespace
