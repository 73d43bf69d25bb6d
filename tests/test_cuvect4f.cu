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
  // d = 1e-15f squares in float to 1e-30f, just above the double 1e-30 once
  // widened (so invertible, though not above the float 1e-30f); the float below
  // squares to less.
  static constexpr double singular_edge = 0x1.203af8p-50;
  static constexpr double invertible_edge = 0x1.203afap-50;
  // A fixture whose inverse shows the order of every numerator and the division by d.
  static constexpr double fixture_rows[4][4] = {
      {-1.2, -2.7, 7.5, 9.0}, {2.8, -3.9, 9.2, 8.8}, {0.8, -3.6, 8.2, 7.2}, {-7.1, -5.9, 4.7, -1.7}};
  // clang-format off
  static constexpr double fixture_det = -0x1.fd9a0ep+6;
  static constexpr double fixture_inverse[16] = {  // in storage order
      -0x1.0254a8p-3, -0x1.72f414p-2, -0x1.ffd664p-2, 0x1.9bcd08p-2,
      0x1.7ef632p-2, -0x1.e63074p+0, -0x1.8ad346p+0, 0x1.87dc08p-1,
      -0x1.340af4p-2, 0x1.576db8p+1, 0x1.39c696p+1, -0x1.472ba4p+0,
      -0x1.84e656p-8, -0x1.8aae4p-2, -0x1.faf35p-3, 0x1.700f5p-4,
  };
  // clang-format on

  static ZIVIRAD_HD real dot(vec a, vec b) { return zivirad::cuvect4f_dot(a, b); }
  static ZIVIRAD_HD real norm(vec a) { return zivirad::cuvect4f_norm(a); }
  static ZIVIRAD_HD vec normalize(vec a) { return zivirad::cuvect4f_normalize(a); }
  static ZIVIRAD_HD vec proj(vec a, vec b) { return zivirad::cuvect4f_proj(a, b); }
  static ZIVIRAD_HD mat minverse(mat a) { return zivirad::minverse(a); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Cuvect4f, Vect4, cuvect4f_traits);

}  // namespace vect4_tests

// The interface: every operand by value, like the double types; no compound
// assignments, no scalar-on-the-left products and no cross product.
namespace cuvect4f_interface {
using V = zivirad::cuvect4f;
using M = zivirad::cumat4f;
[[maybe_unused]] constexpr V (V::*v_plus)(V) const = &V::operator+;
[[maybe_unused]] constexpr V (V::*v_minus)(V) const = &V::operator-;
[[maybe_unused]] constexpr V (V::*v_times)(float) const = &V::operator*;
[[maybe_unused]] constexpr V (V::*v_over)(float) const = &V::operator/;
[[maybe_unused]] constexpr V (*v_neg)(V) = &zivirad::operator-;
[[maybe_unused]] constexpr float (*v_dot)(V, V) = &zivirad::cuvect4f_dot;
[[maybe_unused]] constexpr float (*v_norm)(V) = &zivirad::cuvect4f_norm;
[[maybe_unused]] constexpr V (*v_normalize)(V) = &zivirad::cuvect4f_normalize;
[[maybe_unused]] constexpr V (*v_proj)(V, V) = &zivirad::cuvect4f_proj;
[[maybe_unused]] constexpr M (M::*m_plus)(M) const = &M::operator+;
[[maybe_unused]] constexpr M (M::*m_minus)(M) const = &M::operator-;
[[maybe_unused]] constexpr M (M::*m_times)(float) const = &M::operator*;
[[maybe_unused]] constexpr V (M::*m_times_v)(V) const = &M::operator*;
[[maybe_unused]] constexpr M (M::*m_times_m)(M) const = &M::operator*;
[[maybe_unused]] constexpr M (M::*m_over)(float) const = &M::operator/;
[[maybe_unused]] constexpr M (*m_neg)(M) = &zivirad::operator-;
[[maybe_unused]] constexpr M (*m_inverse)(M) = &zivirad::minverse;
static_assert(zivirad::test::plain_value_operators<V, float> && zivirad::test::plain_value_operators<M, float>,
              "no compound assignments, no scalar on the left");
template <class T>
using cross = decltype(cuvect4f_cross(std::declval<T>(), std::declval<T>()));  // found by ADL if it existed
static_assert(!zivirad::test::well_formed<cross, V>, "no cross product in four dimensions");
}  // namespace cuvect4f_interface
