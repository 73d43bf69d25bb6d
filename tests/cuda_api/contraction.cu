// The round-to-nearest arithmetic intrinsics in a file compiled with
// contraction on (-ffp-contract=fast): a product and a sum written with them
// stay two roundings, never one fused multiply-add.
#include <cuda_runtime.h>

#include <gtest/gtest.h>

namespace {

// Compiled for processors with FMA instructions, so the compiler may fuse.
__attribute__((target("fma"), noinline)) float plain_mul_add(float a, float b, float c) { return a * b + c; }
__attribute__((target("fma"), noinline)) float mul_add_rn(float a, float b, float c) {
  return __fadd_rn(__fmul_rn(a, b), c);
}
__attribute__((target("fma"), noinline)) double plain_dmul_add(double a, double b, double c) { return a * b + c; }
__attribute__((target("fma"), noinline)) double dmul_add_rn(double a, double b, double c) {
  return __dadd_rn(__dmul_rn(a, b), c);
}

TEST(RoundedArithmetic, RoundToNearestFormsAreNeverFused) {
  if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "this processor has no FMA instructions";
  // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24 rounds to 1 + 2^-11 (a tie, to even), so
  // adding -(1 + 2^-11) gives 0 when rounded twice and 2^-24 when fused.
  // volatile: operands unknown at compile time, where a fold would round twice.
  volatile float va = 1 + 0x1p-12f, vc = -(1 + 0x1p-11f);
  const float a = va, c = vc;
  ASSERT_EQ(plain_mul_add(a, a, c), 0x1p-24f) << "the compiler did not fuse the plain expression";
  EXPECT_EQ(mul_add_rn(a, a, c), 0.0f);
  volatile double vd = 1 + 0x1p-27, ve = -(1 + 0x1p-26);
  const double d = vd, e = ve;
  ASSERT_EQ(plain_dmul_add(d, d, e), 0x1p-54);
  EXPECT_EQ(dmul_add_rn(d, d, e), 0.0);
}

}  // namespace
