// cmp::cucomp128: the shared cases in double precision, and the self-test.
#include "complex_cases.hpp"

#include "capture.hpp"

namespace zivirad::test::complex {

INSTANTIATE_TYPED_TEST_SUITE_P(Cucomp128, ComplexShared, cmp::cucomp128);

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
