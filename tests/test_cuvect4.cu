// Module cuvect4: the double-precision four-dimensional types, on the host and
// inside a kernel, the determinant and inverse against independent references.
#include "vect4_cases.hpp"

namespace vect4_tests {

struct cuvect4_traits {
  using real = double;
  using vec = zivirad::cuvect4;
  using mat = zivirad::cumat4;
  static constexpr double big = 1e200;  // its square overflows
  static constexpr double tiny = 1e-200;
  static constexpr double big2 = 0x1p53;  // big2 + 1 rounds back to big2

  static ZIVIRAD_HD real dot(vec a, vec b) { return zivirad::cuvect4_dot(a, b); }
  static ZIVIRAD_HD real norm(vec a) { return zivirad::cuvect4_norm(a); }
  static ZIVIRAD_HD vec normalize(vec a) { return zivirad::cuvect4_normalize(a); }
  static ZIVIRAD_HD vec proj(vec a, vec b) { return zivirad::cuvect4_proj(a, b); }
  static ZIVIRAD_HD mat minverse(mat a) { return zivirad::minverse(a); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Cuvect4, Vect4, cuvect4_traits);

}  // namespace vect4_tests
