// Module cuvect2: the double-precision two-dimensional types and array routines,
// on the host and inside a kernel, and the module's empty self-test.
#include "vect2_cases.hpp"

#include "capture.hpp"

namespace vect2_tests {

struct cuvect2_traits {
  using real = double;
  using vec = zivirad::cuvect2;
  using mat = zivirad::cumat2;
  static constexpr double big = 1e200;  // its square overflows
  static constexpr double tiny = 1e-200;
  static constexpr double half_pi = 0x1.921fb54442d18p+0;  // the double nearest pi/2

  static ZIVIRAD_HD real dot(vec a, vec b) { return zivirad::cuvect2_dot(a, b); }
  static ZIVIRAD_HD real cross(vec a, vec b) { return zivirad::cuvect2_cross(a, b); }
  static ZIVIRAD_HD real norm(vec a) { return zivirad::cuvect2_norm(a); }
  static ZIVIRAD_HD vec normalize(vec a) { return zivirad::cuvect2_normalize(a); }
  static ZIVIRAD_HD vec proj(vec a, vec b) { return zivirad::cuvect2_proj(a, b); }
  static ZIVIRAD_HD void copy(real* dst, const real* src) { zivirad::mat2_copy(dst, src); }
  static ZIVIRAD_HD void transpose(real* m) { zivirad::mat2_transpose(m); }
  static ZIVIRAD_HD void inverse(real* m) { zivirad::mat2_inverse(m); }
  static ZIVIRAD_HD void rot(real angle, real* out) { zivirad::mat2_rot_from_angle(angle, out); }
  static ZIVIRAD_HD void mult(real* a, real* b, real* out) { zivirad::mat2_mult(a, b, out); }
  static ZIVIRAD_HD vec mult(real* m, vec v) { return zivirad::mat2_mult(m, v); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Cuvect2, Vect2, cuvect2_traits);

}  // namespace vect2_tests

// The interface: every operand by value; no compound assignments and no
// scalar-on-the-left products.
namespace cuvect2_interface {
using V = zivirad::cuvect2;
using M = zivirad::cumat2;
[[maybe_unused]] constexpr V (V::*v_plus)(V) const = &V::operator+;
[[maybe_unused]] constexpr V (V::*v_minus)(V) const = &V::operator-;
[[maybe_unused]] constexpr V (V::*v_times)(double) const = &V::operator*;
[[maybe_unused]] constexpr V (V::*v_over)(double) const = &V::operator/;
[[maybe_unused]] constexpr double& (V::*v_at)(int) = &V::operator[];
[[maybe_unused]] constexpr V (*v_neg)(V) = &zivirad::operator-;
[[maybe_unused]] constexpr double (*v_dot)(V, V) = &zivirad::cuvect2_dot;
[[maybe_unused]] constexpr double (*v_cross)(V, V) = &zivirad::cuvect2_cross;
[[maybe_unused]] constexpr double (*v_norm)(V) = &zivirad::cuvect2_norm;
[[maybe_unused]] constexpr V (*v_normalize)(V) = &zivirad::cuvect2_normalize;
[[maybe_unused]] constexpr V (*v_proj)(V, V) = &zivirad::cuvect2_proj;
[[maybe_unused]] constexpr M (M::*m_plus)(M) const = &M::operator+;
[[maybe_unused]] constexpr M (M::*m_minus)(M) const = &M::operator-;
[[maybe_unused]] constexpr M (M::*m_times)(double) const = &M::operator*;
[[maybe_unused]] constexpr V (M::*m_times_v)(V) const = &M::operator*;
[[maybe_unused]] constexpr M (M::*m_times_m)(M) const = &M::operator*;
[[maybe_unused]] constexpr M (M::*m_over)(double) const = &M::operator/;
[[maybe_unused]] constexpr M (*m_neg)(M) = &zivirad::operator-;
[[maybe_unused]] constexpr V (*mult_v)(double*, V) = &zivirad::mat2_mult;
static_assert(zivirad::test::plain_value_operators<V, double> && zivirad::test::plain_value_operators<M, double>,
              "no compound assignments, no scalar on the left");
}  // namespace cuvect2_interface

namespace {

TEST(Cuvect2, SelfTestPrintsNothing) {
  EXPECT_EQ(zivirad::test::capture_stdout([] { zivirad::test_cuvect2_1(); }), "");
}

}  // namespace
