// Module vided_urez128: the double-precision complex type's self-test.
#include "zivirad/vided_urez128.hpp"

#include <cstdio>

namespace zivirad {
namespace cmp {

void test_cucomp128_1() {
  std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
  std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
  std::printf("sizeof complex=%ld\n", static_cast<long>(8 * sizeof(cucomp128)));
  std::printf("sizeof cucomp128=%ld\n", static_cast<long>(8 * sizeof(cucomp128)));

  cucomp128 a = dtocomp(1.0, 1.0);
  cucomp128 b = dtocomp(1.0, -1.0);
  std::printf("a=%1.4f + %1.4fi\n", a[0], a[1]);
  std::printf("b=%1.4f + %1.4fi\n", b[0], b[1]);
  cucomp128 c = a + b;
  std::printf("c=a+b: c=%1.4f + %1.4fi\n", c[0], c[1]);
  c = a - b;
  std::printf("c=a-b: c=%1.4f + %1.4fi\n", c[0], c[1]);
  c = a * b;
  std::printf("c=a*b: c=%1.4f + %1.4fi\n", c[0], c[1]);
  c = a / b;
  std::printf("c=a/b: c=%1.4f + %1.4fi\n", c[0], c[1]);
  std::printf("abs(a)=%1.4f\n", abs(a));
  std::printf("arg(a)=%1.4f pi\n", arg(a) / pi);
}

}  // namespace cmp
}  // namespace zivirad
