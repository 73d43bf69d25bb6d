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

// The interface: every operand by value; no compound
// assignments, no scalar-on-the-left products and no cross product.
namespace cuvect4_interface {
using V = zivirad::cuvect4;
using M = zivirad::cumat4;
[[maybe_unused]] constexpr V (V::*v_plus)(V) const = &V::operator+;
[[maybe_unused]] constexpr V (V::*v_minus)(V) const = &V::operator-;
[[maybe_unused]] constexpr V (V::*v_times)(double) const = &V::operator*;
[[maybe_unused]] constexpr V (V::*v_over)(double) const = &V::operator/;
[[maybe_unused]] constexpr V (*v_neg)(V) = &zivirad::operator-;
[[maybe_unused]] constexpr double (*v_dot)(V, V) = &zivirad::cuvect4_dot;
[[maybe_unused]] constexpr double (*v_norm)(V) = &zivirad::cuvect4_norm;
[[maybe_unused]] constexpr V (*v_normalize)(V) = &zivirad::cuvect4_normalize;
[[maybe_unused]] constexpr V (*v_proj)(V, V) = &zivirad::cuvect4_proj;
[[maybe_unused]] constexpr M (M::*m_plus)(M) const = &M::operator+;
[[maybe_unused]] constexpr M (M::*m_minus)(M) const = &M::operator-;
[[maybe_unused]] constexpr M (M::*m_times)(double) const = &M::operator*;
[[maybe_unused]] constexpr V (M::*m_times_v)(V) const = &M::operator*;
[[maybe_unused]] constexpr M (M::*m_times_m)(M) const = &M::operator*;
[[maybe_unused]] constexpr M (M::*m_over)(double) const = &M::operator/;
[[maybe_unused]] constexpr M (*m_neg)(M) = &zivirad::operator-;
[[maybe_unused]] constexpr M (*m_inverse)(M) = &zivirad::minverse;
static_assert(zivirad::test::plain_value_operators<V, double> && zivirad::test::plain_value_operators<M, double>,
              "no compound assignments, no scalar on the left");
template <class T>
using cross = decltype(cuvect4_cross(std::declval<T>(), std::declval<T>()));  // found by ADL if it existed
static_assert(!zivirad::test::well_formed<cross, V>, "no cross product in four dimensions");
}  // namespace cuvect4_interface
