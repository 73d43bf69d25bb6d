// Module cuvect3: the double-precision three-dimensional types and array
// routines, on the host and inside a kernel, and the module's self-test text.
#include "vect3_cases.hpp"

#include "capture.hpp"
#include "documented_output.hpp"
#include "selftest_expected.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <type_traits>

namespace vect3_tests {

using zivirad::cumat3;
using zivirad::cuvect3;
using zivirad::test::double_from_bits;

struct cuvect3_traits {
  using real = double;
  using vec = cuvect3;
  using mat = cumat3;
  static constexpr bool vector_minus = true;
  static constexpr bool compound = false;
  static constexpr bool class_builders = false;
  static constexpr double big = 1e300;
  static constexpr double r2 = 0.9999999999999998;  // (a.u)u for a = b = (1, 1, 0)
  static constexpr double inverse_tolerance = 1e-13;
  static constexpr double rotation_tolerance = 1e-15;
  static constexpr double quarter_turn = M_PI / 2;
  static inline const double quarter_turn_cos = std::cos(M_PI / 2);  // about 6e-17
  static constexpr double quarter_turn_tolerance = 1e-15;
  static constexpr double rotation_fixture_angle = 0.7;
  static mat rotation_fixture_plain() {
    mat m;
    const std::uint64_t bits[9] = {0x3FE9033028268008u, 0xBFDEE8503A7EC44Au, 0x3FD9436AB6E582D7u,
                                   0x3FE19A8F735AEBFBu, 0x3FEA9FFDA8BB2769u, 0xBFB246C7622DF220u,
                                   0xBFD2D034B492E554u, 0x3FD1781DDD30B78Cu, 0x3FED4FFED45D93B4u};
    for (int k = 0; k < 9; ++k) m.dat[k] = double_from_bits(bits[k]);
    return m;
  }
  static mat rotation(vec axis, double angle) {
    mat m;
    zivirad::mat3_rot_from_axisangle(axis, angle, m.dat);
    return m;
  }

  static ZIVIRAD_HD real dot(vec a, vec b) { return zivirad::cuvect3_dot(a, b); }
  static ZIVIRAD_HD vec cross(vec a, vec b) { return zivirad::cuvect3_cross(a, b); }
  static ZIVIRAD_HD real norm(vec a) { return zivirad::cuvect3_norm(a); }
  static ZIVIRAD_HD vec normalize(vec a) { return zivirad::cuvect3_normalize(a); }
  static ZIVIRAD_HD vec proj(vec a, vec b) { return zivirad::cuvect3_proj(a, b); }
  static ZIVIRAD_HD void copy(real* dst, const real* src) { zivirad::mat3_copy(dst, src); }
  static ZIVIRAD_HD void transpose(real* m) { zivirad::mat3_transpose(m); }
  static ZIVIRAD_HD real det(real* m) { return zivirad::mat3_det(m); }
  static ZIVIRAD_HD void inverse(real* m) { zivirad::mat3_inverse(m); }
  static ZIVIRAD_HD vec mult(real* m, vec v) { return zivirad::mat3_mult(m, v); }
  static ZIVIRAD_HD void mult(real* a, real* b, real* out) { zivirad::mat3_mult(a, b, out); }
  static ZIVIRAD_HD void hodgedual(vec v, real* out) { zivirad::mat3_hodgedual(v, out); }
  static ZIVIRAD_HD void hodgedual(real* m, vec& v) { zivirad::mat3_hodgedual(m, v); }
  static ZIVIRAD_HD void rot(vec axis, real angle, real* out) { zivirad::mat3_rot_from_axisangle(axis, angle, out); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Cuvect3, Vect3, cuvect3_traits);

// ---- what holds in double precision alone ----

using P = cuvect3_traits;

// Summed left to right its determinant terms 2^53 + 4 + 1 - 2^53 - 2 - 2 come
// to +0, though the exact value is 1.
const cumat3 cancelling = rows<P>(0x1p53, 2, 1, 1, 1, 1, 2, 1, 1);

TEST(Cuvect3, UnaryMinusFlipsEverySign) {
  check_vectors<P>({
      vc<P>(vop::neg, {0, 1, -2}, {}, 0, {-0.0, -1, 2}),
      vc<P>(vop::neg, {-0.0, qnan, -inf}, {}, 0, {0, qnan, inf}),
  });
}

TEST(Cumat3, DeterminantsSummedLeftToRight) {
  check_table<P>({
      det_case<P>(cancelling, 0, 0),  // left to right, rounding to even at 2^53
      det_case<P>(rows<P>(3, 2, -2, 0.5, -1, 2, 0x3p51, -2, 2), 0x3p52, 0x3p52),  // exactly 3 * 2^52 + 6
  });
}

TEST(Cumat3, InverseOfACancellingDeterminant) { check_table<P>({mat_case<P>(mop::inverse, cancelling, all<P>(inf))}); }

TEST(Cumat3, ClassProductsStartAtPlusZero) {
  // -0 products summed from +0 give +0.
  check_table<P>({
      {mop::mv, all<P>(-1), {}, vec<P>(0, 0, 0), 0, 3, cumat3()},
      {mop::mm, all<P>(-1), cumat3(), {}, 0, 9, cumat3()},
  });
}

TEST(Cumat3, RotationTakesTheAxisByValue) {
  double r[9];
  // The caller's axis is taken by value and stays as it was.
  cuvect3 axis(0, 3, 4);
  zivirad::mat3_rot_from_axisangle(axis, 0.5, r);
  expect_same_vec(axis, {0, 3, 4});
  // Rotating the axis itself leaves it in place.
  const cuvect3 n = zivirad::mat3_mult(r, zivirad::cuvect3_normalize(axis));
  EXPECT_NEAR(n.y, 0.6, 1e-15);
  EXPECT_NEAR(n.z, 0.8, 1e-15);
}

}  // namespace vect3_tests

// The interface: vectors by value, arrays as double*.
namespace cuvect3_interface {
using zivirad::cuvect3;
static_assert(std::is_same_v<decltype(&zivirad::cuvect3_dot), double (*)(cuvect3, cuvect3)>);
static_assert(std::is_same_v<decltype(&zivirad::cuvect3_cross), cuvect3 (*)(cuvect3, cuvect3)>);
static_assert(std::is_same_v<decltype(&zivirad::cuvect3_norm), double (*)(cuvect3)>);
static_assert(std::is_same_v<decltype(&zivirad::cuvect3_normalize), cuvect3 (*)(cuvect3)>);
static_assert(std::is_same_v<decltype(&zivirad::cuvect3_proj), cuvect3 (*)(cuvect3, cuvect3)>);
static_assert(std::is_same_v<decltype(&zivirad::mat3_transpose), void (*)(double*)>);
static_assert(std::is_same_v<decltype(&zivirad::mat3_copy), void (*)(double*, const double*)>);
static_assert(std::is_same_v<decltype(&zivirad::mat3_det), double (*)(double*)>);
static_assert(std::is_same_v<decltype(&zivirad::mat3_inverse), void (*)(double*)>);
static_assert(std::is_same_v<decltype(&zivirad::mat3_rot_from_axisangle), void (*)(cuvect3, double, double*)>);
[[maybe_unused]] constexpr cuvect3 (*mat3_mult_mv)(double*, cuvect3) = zivirad::mat3_mult;
[[maybe_unused]] constexpr void (*mat3_mult_mm)(double*, double*, double*) = zivirad::mat3_mult;
[[maybe_unused]] constexpr void (*mat3_hodgedual_vm)(cuvect3, double*) = zivirad::mat3_hodgedual;
[[maybe_unused]] constexpr void (*mat3_hodgedual_mv)(double*, cuvect3&) = zivirad::mat3_hodgedual;
}  // namespace cuvect3_interface

namespace {

// ---- the self-test ----

const std::string documented = zivirad::selftest_expected::test_cudavect_logic1;

// The documented lines with the numbers that follow from the first nine
// draws of the C library's generator in its initial state.
const std::string initial_generator = zivirad::test::with_values(
    documented, {
                    "0.840",  "0.394", "0.783",  "0.798",  "0.912",  "0.198",  "0.335", "0.768",  "0.278",  // ma
                    "0.383",  "1.857", "-2.401", "-0.587", "-0.110", "1.734",  "1.162", "-1.937", "1.703",  // mb
                    "-0.000", "0.000", "-0.000", "0.000",  "-0.000", "-0.000",                              // mc
                    "1.000",  "1.000", "1.000",                                                             // b
                });

TEST(Cuvect3SelfTest, PrintsFortySevenLinesFromTheInitialGenerator) {
  std::srand(1);
  const std::string out = zivirad::test::capture_stdout(zivirad::test_cudavect_logic1);
  EXPECT_EQ(out, initial_generator);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 47);
  // Exactly nine draws: the next value is the tenth of the sequence.
  EXPECT_EQ(std::rand(), 1189641421);
  std::srand(1);
  EXPECT_EQ(zivirad::test::capture_stdout(zivirad::test_cudavect_logic1), out);
}

TEST(Cuvect3SelfTest, LinesAfterTheMatricesDoNotDependOnTheGenerator) {
  std::srand(12345);
  const std::string out = zivirad::test::capture_stdout(zivirad::test_cudavect_logic1);
  const std::string fixed = zivirad::test::fixed_tail(documented);
  ASSERT_EQ(std::count(fixed.begin(), fixed.end(), '\n'), 16);
  ASSERT_GT(out.size(), fixed.size());
  EXPECT_EQ(out.substr(out.size() - fixed.size()), fixed);
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), zivirad::test::first_line(documented));
}

}  // namespace
