// Module cuvect3: the double-precision three-dimensional types and array
// routines, on the host and inside a kernel, and the module's self-test text.
#include "vect3_cases.hpp"

#include "capture.hpp"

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

// The 31 lines that follow from the first nine draws of the C library's
// generator in its initial state.
const char* const random_block =
    "3 dim vector and matrix functional tests on host side\n"
    "ma[0,0] = 0.840\nma[0,1] = 0.394\nma[0,2] = 0.783\n"
    "ma[1,0] = 0.798\nma[1,1] = 0.912\nma[1,2] = 0.198\n"
    "ma[2,0] = 0.335\nma[2,1] = 0.768\nma[2,2] = 0.278\n"
    "mb[0,0] = 0.383\nmb[0,1] = 1.857\nmb[0,2] = -2.401\n"
    "mb[1,0] = -0.587\nmb[1,1] = -0.110\nmb[1,2] = 1.734\n"
    "mb[2,0] = 1.162\nmb[2,1] = -1.937\nmb[2,2] = 1.703\n"
    "mc[0,0] = 1.000\nmc[0,1] = -0.000\nmc[0,2] = 0.000\n"
    "mc[1,0] = -0.000\nmc[1,1] = 1.000\nmc[1,2] = 0.000\n"
    "mc[2,0] = -0.000\nmc[2,1] = -0.000\nmc[2,2] = 1.000\n"
    "a[0] = 1.000, b[0] = 1.000\na[1] = 1.000, b[1] = 1.000\na[2] = 1.000, b[2] = 1.000\n";

const char* const fixed_block =
    "a[0] = 1.000, b[0] = 0.000, c[0] = 1.000\n"
    "a[1] = 0.000, b[1] = 1.000, c[1] = 1.000\n"
    "a[2] = 1.000, b[2] = -1.000, c[2] = 0.000\n"
    "a[0] = 1.000, b[0] = 0.000, c[0] = 0.500\n"
    "a[1] = 0.000, b[1] = 1.000, c[1] = 0.500\n"
    "a[2] = 1.000, b[2] = -1.000, c[2] = 0.000\n"
    "a[0] = 1.000, b[0] = 0.000, c[0] = -1.000\n"
    "a[1] = 0.000, b[1] = 1.000, c[1] = 1.000\n"
    "a[2] = 1.000, b[2] = -1.000, c[2] = 1.000\n"
    "c dot a = 0.000, c dot b = 0.000\n"
    "norm(a)=1.414, norm(b)=1.414, norm(c)=1.732\n"
    "a[0] = 0.707, b[0] = 0.000, c[0] = -0.577\n"
    "a[1] = 0.000, b[1] = 0.707, c[1] = 0.577\n"
    "a[2] = 0.707, b[2] = -0.707, c[2] = 0.577\n"
    "c dot a = 0.000, c dot b = 0.000\n"
    "norm(a)=1.000, norm(b)=1.000, norm(c)=1.000\n";

TEST(Cuvect3SelfTest, PrintsFortySevenLinesFromTheInitialGenerator) {
  std::srand(1);
  const std::string out = zivirad::test::capture_stdout(zivirad::test_cudavect_logic1);
  EXPECT_EQ(out, std::string(random_block) + fixed_block);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 47);
  // Exactly nine draws: the next value is the tenth of the sequence.
  EXPECT_EQ(std::rand(), 1189641421);
  std::srand(1);
  EXPECT_EQ(zivirad::test::capture_stdout(zivirad::test_cudavect_logic1), out);
}

TEST(Cuvect3SelfTest, LinesAfterTheMatricesDoNotDependOnTheGenerator) {
  std::srand(12345);
  const std::string out = zivirad::test::capture_stdout(zivirad::test_cudavect_logic1);
  ASSERT_GT(out.size(), std::string(fixed_block).size());
  EXPECT_EQ(out.substr(out.size() - std::string(fixed_block).size()), fixed_block);
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "3 dim vector and matrix functional tests on host side\n");
}

}  // namespace
