// Module cuvect4f: the single-precision four-dimensional types, on the host and
// inside a kernel, the determinant and inverse against independent references.
#include "vect4_cases.hpp"

namespace vect4_tests {

struct cuvect4f_traits {
  using real = float;
  using vec = zivirad::cuvect4f;
  using mat = zivirad::cumat4f;
  static constexpr double big = 1e30;  // its square overflows
  static constexpr double tiny = 1e-30;
  static constexpr double big2 = 0x1p24;  // big2 + 1 rounds back to big2

  static ZIVIRAD_HD real dot(vec a, vec b) { return zivirad::cuvect4f_dot(a, b); }
  static ZIVIRAD_HD real norm(vec a) { return zivirad::cuvect4f_norm(a); }
  static ZIVIRAD_HD vec normalize(vec a) { return zivirad::cuvect4f_normalize(a); }
  static ZIVIRAD_HD vec proj(vec a, vec b) { return zivirad::cuvect4f_proj(a, b); }
  static ZIVIRAD_HD mat minverse(mat a) { return zivirad::minverse(a); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Cuvect4f, Vect4, cuvect4f_traits);

}  // namespace vect4_tests
