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

namespace {

TEST(Cuvect2f, SelfTestPrintsNothing) {
  EXPECT_EQ(zivirad::test::capture_stdout([] { zivirad::test_cuvect2f_1(); }), "");
}

}  // namespace
