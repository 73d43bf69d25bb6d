// Module cuvect2f: the single-precision two-dimensional types and array routines,
// on the host and inside a kernel, and the module's empty self-test.
#include "vect2_cases.hpp"

#include "capture.hpp"

namespace vect2_tests {

struct cuvect2f_traits {
  using real = float;
  using vec = zivirad::cuvect2f;
  using mat = zivirad::cumat2f;
  static constexpr double big = 1e30;  // its square overflows
  static constexpr double tiny = 1e-30;
  static constexpr float half_pi = 0x1.921fb6p+0f;  // the float nearest pi/2

  static ZIVIRAD_HD real dot(const vec& a, const vec& b) { return zivirad::cuvect2f_dot(a, b); }
  static ZIVIRAD_HD real cross(const vec& a, const vec& b) { return zivirad::cuvect2f_cross(a, b); }
  static ZIVIRAD_HD real norm(const vec& a) { return zivirad::cuvect2f_norm(a); }
  static ZIVIRAD_HD vec normalize(const vec& a) { return zivirad::cuvect2f_normalize(a); }
  static ZIVIRAD_HD vec proj(const vec& a, const vec& b) { return zivirad::cuvect2f_proj(a, b); }
  static ZIVIRAD_HD void copy(real* dst, const real* src) { zivirad::mat2f_copy(dst, src); }
  static ZIVIRAD_HD void transpose(real* m) { zivirad::mat2f_transpose(m); }
  static ZIVIRAD_HD void inverse(real* m) { zivirad::mat2f_inverse(m); }
  static ZIVIRAD_HD void rot(real angle, real* out) { zivirad::mat2f_rot_from_angle(angle, out); }
  static ZIVIRAD_HD void mult(real* a, real* b, real* out) { zivirad::mat2f_mult(a, b, out); }
  static ZIVIRAD_HD vec mult(real* m, const vec& v) { return zivirad::mat2f_mult(m, v); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Cuvect2f, Vect2, cuvect2f_traits);

}  // namespace vect2_tests

// The interface: the vector takes its operands by constant reference; its
// unary minus, the matrix and the matrix-vector product take theirs by value;
// no compound assignments and no scalar-on-the-left products.
namespace cuvect2f_interface {
using V = zivirad::cuvect2f;
using M = zivirad::cumat2f;
[[maybe_unused]] constexpr V (V::*v_plus)(const V&) const = &V::operator+;
[[maybe_unused]] constexpr V (V::*v_minus)(const V&) const = &V::operator-;
[[maybe_unused]] constexpr V (V::*v_times)(const float&) const = &V::operator*;
[[maybe_unused]] constexpr V (V::*v_over)(const float&) const = &V::operator/;
[[maybe_unused]] constexpr float& (V::*v_at)(const int&) = &V::operator[];
[[maybe_unused]] constexpr const float& (V::*v_at_const)(const int&) const = &V::operator[];
[[maybe_unused]] constexpr V (*v_neg)(V) = &zivirad::operator-;
[[maybe_unused]] constexpr float (*v_dot)(const V&, const V&) = &zivirad::cuvect2f_dot;
[[maybe_unused]] constexpr float (*v_cross)(const V&, const V&) = &zivirad::cuvect2f_cross;
[[maybe_unused]] constexpr float (*v_norm)(const V&) = &zivirad::cuvect2f_norm;
[[maybe_unused]] constexpr V (*v_normalize)(const V&) = &zivirad::cuvect2f_normalize;
[[maybe_unused]] constexpr V (*v_proj)(const V&, const V&) = &zivirad::cuvect2f_proj;
[[maybe_unused]] constexpr M (M::*m_plus)(M) const = &M::operator+;
[[maybe_unused]] constexpr M (M::*m_minus)(M) const = &M::operator-;
[[maybe_unused]] constexpr M (M::*m_times)(float) const = &M::operator*;
[[maybe_unused]] constexpr V (M::*m_times_v)(V) const = &M::operator*;
[[maybe_unused]] constexpr M (M::*m_times_m)(M) const = &M::operator*;
[[maybe_unused]] constexpr M (M::*m_over)(float) const = &M::operator/;
[[maybe_unused]] constexpr M (*m_neg)(M) = &zivirad::operator-;
[[maybe_unused]] constexpr V (*mult_v)(float*, const V&) = &zivirad::mat2f_mult;
static_assert(zivirad::test::plain_value_operators<V, float> && zivirad::test::plain_value_operators<M, float>,
              "no compound assignments, no scalar on the left");
}  // namespace cuvect2f_interface

namespace {

TEST(Cuvect2f, SelfTestPrintsNothing) {
  EXPECT_EQ(zivirad::test::capture_stdout([] { zivirad::test_cuvect2f_1(); }), "");
}

}  // namespace
