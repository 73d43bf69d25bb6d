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
  // d*d is exactly 1e-30 for d = 1e-15 (still singular: the test is q > 1e-30)
  // and just above it for the next double.
  static constexpr double singular_edge = 0x1.203af9ee75616p-50;
  static constexpr double invertible_edge = 0x1.203af9ee75617p-50;
  // A fixture whose inverse shows the order of every numerator and the division by d.
  static constexpr double fixture_rows[4][4] = {
      {-1.2, -2.7, 7.5, 9.0}, {2.8, -3.9, 9.2, 8.8}, {0.8, -3.6, 8.2, 7.2}, {-7.1, -5.9, 4.7, -1.7}};
  // clang-format off
  static constexpr double fixture_det = -0x1.fd9a02752543dp+6;
  static constexpr double fixture_inverse[16] = {  // in storage order
      -0x1.0254826ce47c3p-3, -0x1.72f424c6ee90ep-2, -0x1.ffd66f89da5cfp-2, 0x1.9bcd1054ea8c8p-2,
      0x1.7ef64186485c2p-2, -0x1.e63082ac448e5p+0, -0x1.8ad354ac32094p+0, 0x1.87dc0fe2b79dfp-1,
      -0x1.340b0151a8965p-2, 0x1.576dc27f5c1d7p+1, 0x1.39c69db1a3431p+1, -0x1.472babc4c4daap+0,
      -0x1.84e4cb193d32dp-8, -0x1.8aae4b12c1eabp-2, -0x1.faf3642e9d7d9p-3, 0x1.700f64ca2c351p-4,
  };
  // clang-format on

  static ZIVIRAD_HD real dot(vec a, vec b) { return zivirad::cuvect4_dot(a, b); }
  static ZIVIRAD_HD real norm(vec a) { return zivirad::cuvect4_norm(a); }
  static ZIVIRAD_HD vec normalize(vec a) { return zivirad::cuvect4_normalize(a); }
  static ZIVIRAD_HD vec proj(vec a, vec b) { return zivirad::cuvect4_proj(a, b); }
  static ZIVIRAD_HD mat minverse(mat a) { return zivirad::minverse(a); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Cuvect4, Vect4, cuvect4_traits);

}  // namespace vect4_tests
