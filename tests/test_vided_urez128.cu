// cmp::cucomp128: the shared cases in double precision, and the self-test.
#include "complex_cases.hpp"

#include "capture.hpp"
#include "selftest_expected.hpp"

namespace zivirad::test::complex {

INSTANTIATE_TYPED_TEST_SUITE_P(Cucomp128, ComplexShared, cmp::cucomp128);

// Every product, sum and quotient rounded on its own, in the written order: a
// reciprocal of the divisor, a scaled quotient or a fused multiply-add moves
// the last bit at this point.
TEST(Cucomp128, ArithmeticRoundsEachStepInOrder) {
  check_values<cmp::cucomp128>({
      {fn::mul, 0.3, 0.7, 2.9, 1.1, 0.09999999999999998, 2.36},
      {fn::div, 0.3, 0.7, 2.9, 1.1, 0.17047817047817046, 0.17671517671517667},
      {fn::divs, 0.3, 0.7, 2.9, 0, 0.10344827586206896, 0.24137931034482757},
  });
}

// Parts whose squares underflow in double: no magnitude, so no argument.
TEST(Cucomp128, ArgumentOfPartsTooSmallForAMagnitude) {
  check_values<cmp::cucomp128>({
      {fn::arg, 1e-200, -1e-200, 0, 0, 0, 0},
      {fn::log, 1e-200, -1e-200, 0, 0, -inf, 0},
  });
}

}  // namespace zivirad::test::complex

namespace {

TEST(Cucomp128, SelfTestPrintsItsLines) {
  EXPECT_EQ(zivirad::test::capture_stdout(zivirad::cmp::test_cucomp128_1),
            zivirad::selftest_expected::test_cucomp128_1);
}

}  // namespace
