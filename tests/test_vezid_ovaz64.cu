// cmp::cucomp64: the shared cases in single precision, the argument taken in
// double precision, and the self-test.
#include "complex_cases.hpp"

#include "capture.hpp"
#include "selftest_expected.hpp"

namespace zivirad::test::complex {

INSTANTIATE_TYPED_TEST_SUITE_P(Cucomp64, ComplexShared, cmp::cucomp64);

// Every product, sum and quotient rounded to float on its own, in the written
// order: a reciprocal of the divisor, a scaled quotient or a fused
// multiply-add moves the last bit at this point.
TEST(Cucomp64, ArithmeticRoundsEachStepInOrder) {
  check_values<cmp::cucomp64>({
      {fn::mul, 0.3, 0.7, 2.9, 1.1, 0.10000008344650269, 2.359999895095825},
      {fn::div, 0.3, 0.7, 2.9, 1.1, 0.17047816514968872, 0.17671515047550201},
      {fn::divs, 0.3, 0.7, 2.9, 0, 0.1034482792019844, 0.24137930572032928},
  });
}

// Parts whose float squares underflow: no magnitude, yet an argument, since
// that is computed from the parts widened to double.
TEST(Cucomp64, ArgumentOfPartsTooSmallForAFloatMagnitude) {
  check_values<cmp::cucomp64>({
      {fn::mag, 1e-30, -1e-30, 0, 0, 0, 0},
      {fn::arg, 1e-30, -1e-30, 0, 0, 5.4977871437821388, 0},
      {fn::log, 1e-30, -1e-30, 0, 0, -inf, 5.4977871437821388},
      {fn::pow, 1e-30, -1e-30, 2, 0, 0, 0},
  });
}

TEST(Cucomp64, SelfTestPrintsItsLines) {
  EXPECT_EQ(capture_stdout(cmp::test_cucomp64_1), zivirad::selftest_expected::test_cucomp64_1);
}

}  // namespace zivirad::test::complex
