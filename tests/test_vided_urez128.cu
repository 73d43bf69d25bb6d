// cmp::cucomp128: the shared cases in double precision, and the self-test.
#include "complex_cases.hpp"

#include "capture.hpp"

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
            "sizeof double=64\n"
            "sizeof double=64\n"
            "sizeof complex=128\n"
            "sizeof cucomp128=128\n"
            "a=1.0000 + 1.0000i\n"
            "b=1.0000 + -1.0000i\n"
            "c=a+b: c=2.0000 + 0.0000i\n"
            "c=a-b: c=0.0000 + 2.0000i\n"
            "c=a*b: c=2.0000 + 0.0000i\n"
            "c=a/b: c=0.0000 + 1.0000i\n"
            "abs(a)=1.4142\n"
            "arg(a)=0.2500 pi\n");
}

}  // namespace
