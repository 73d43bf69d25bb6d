// Module cuvect3f: the single-precision three-dimensional types and array
// routines, on the host and inside a kernel, and the module's self-test text.
#include "vect3_cases.hpp"

#include "capture.hpp"
#include "documented_output.hpp"
#include "selftest_expected.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>

namespace vect3_tests {

using zivirad::cumat3f;
using zivirad::cuvect3f;
using zivirad::test::float_from_bits;

cumat3f storage_bits(const std::vector<std::uint32_t>& b) {
  cumat3f m;
  for (int k = 0; k < 9; ++k) m.dat[k] = float_from_bits(b[k]);
  return m;
}

struct cuvect3f_traits {
  using real = float;
  using vec = cuvect3f;
  using mat = cumat3f;
  static constexpr bool vector_minus = false;
  static constexpr bool compound = true;
  static constexpr bool class_builders = true;
  static constexpr double big = 1e30;
  static constexpr double r2 = 0x1.fffffep-1;  // (a.u)u for a = b = (1, 1, 0): one ulp below 1
  static constexpr double inverse_tolerance = 5e-6;
  static constexpr double rotation_tolerance = 1e-6;
  static constexpr double quarter_turn = zivirad::pif / 2;
  static inline const double quarter_turn_cos =
      float_from_bits(0xB33BBD2Eu);  // cosf of the float pi / 2, about -4.4e-8
  static constexpr double quarter_turn_tolerance = 1e-7;
  static constexpr double rotation_fixture_angle = 2;
  static mat rotation_fixture_plain() {
    return storage_bits({0xBEA146D0u, 0xBF06D94Bu, 0x3F4A1CABu, 0x3F6E6E09u, 0xBC3CF640u, 0x3EBA511Cu, 0xBE3AF639u,
                         0x3F5995AAu, 0x3EFD0C26u});
  }
  static mat rotation(vec axis, double angle) {
    return zivirad::rotmat_from_axisangle(axis, static_cast<float>(angle));
  }

  static ZIVIRAD_HD real dot(const vec& a, const vec& b) { return zivirad::cuvect3f_dot(a, b); }
  static ZIVIRAD_HD vec cross(const vec& a, const vec& b) { return zivirad::cuvect3f_cross(a, b); }
  static ZIVIRAD_HD real norm(const vec& a) { return zivirad::cuvect3f_norm(a); }
  static ZIVIRAD_HD vec normalize(const vec& a) { return zivirad::cuvect3f_normalize(a); }
  static ZIVIRAD_HD vec proj(const vec& a, const vec& b) { return zivirad::cuvect3f_proj(a, b); }
  static ZIVIRAD_HD void copy(real* dst, const real* src) { zivirad::mat3f_copy(dst, src); }
  static ZIVIRAD_HD void transpose(real* m) { zivirad::mat3f_transpose(m); }
  static ZIVIRAD_HD real det(real* m) { return zivirad::mat3f_det(m); }
  static ZIVIRAD_HD void inverse(real* m) { zivirad::mat3f_inverse(m); }
  static ZIVIRAD_HD vec mult(real* m, const vec& v) { return zivirad::mat3f_mult(m, v); }
  static ZIVIRAD_HD void mult(real* a, real* b, real* out) { zivirad::mat3f_mult(a, b, out); }
  static ZIVIRAD_HD void hodgedual(const vec& v, real* out) { zivirad::mat3f_hodgedual(v, out); }
  static ZIVIRAD_HD void hodgedual(real* m, vec& v) { zivirad::mat3f_hodgedual(m, v); }
  static ZIVIRAD_HD void rot(vec axis, real angle, real* out) { zivirad::mat3f_rot_from_axisangle(axis, angle, out); }
  static ZIVIRAD_HD mat hodge_dual(const vec& v) { return zivirad::hodge_dual(v); }
  static ZIVIRAD_HD vec hodge_dual(const mat& m) { return zivirad::hodge_dual(m); }
  static ZIVIRAD_HD mat rotmat(const vec& axis, const real& angle) {
    return zivirad::rotmat_from_axisangle(axis, angle);
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Cuvect3f, Vect3, cuvect3f_traits);

// ---- what holds in single precision alone ----

using P = cuvect3f_traits;

const float p24 = 0x1p24f;
const cumat3f general_f(1, 2, 3, 4, 5, 6, 7, 8, 10);
const cumat3f eye_f(1, 0, 0, 0, 1, 0, 0, 0, 1);
// The two determinant orders part here: mat3f_det rounds 2^25 - 1 back to 2^25
// twice before it subtracts 2^25 and gets +0; det() subtracts 2^25 first and gets -2.
const cumat3f two_orders(1, 1, 1, 1, 0x1p25f, 1, 1, 1, 1);

TEST(Cuvect3f, CompoundAssignmentsReadTheOperandAnew) {
  check_vectors<P>({
      vc<P>(vop::add_to, {1, 2, 3}, {0.5, -2, 4}, 0, {1.5, 0, 7}),
      vc<P>(vop::sub_from, {1, 2, 3}, {0.5, -2, 4}, 0, {0.5, 4, -1}),
      vc<P>(vop::scale_by, {1, 2, 3}, {}, -2, {-2, -4, -6}),
      vc<P>(vop::div_by, {1, 2, 3}, {}, 4, {0.25, 0.5, 0.75}),
      vc<P>(vop::self_scale, {2, 3, 4}, {}, 0, {4, 12, 16}),
      vc<P>(vop::self_div, {2, 3, 4}, {}, 0, {2.0f / 3.0f, 1, 4}),
      vc<P>(vop::self_add, {2, -3, 0.5}, {}, 0, {4, -6, 1}),
      vc<P>(vop::self_sub, {2, -3, qnan}, {}, 0, {0, 0, qnan}),
  });
  // Compound assignments return the object itself.
  cuvect3f w(1, 1, 1);
  (w += cuvect3f(1, 2, 3)) *= 2;
  expect_same_vec(w, {4, 6, 8});
  EXPECT_EQ(&(w /= 2), &w);
  EXPECT_EQ(&(w -= w), &w);
}

TEST(Cumat3f, RowByRowConstructorAndElementAccess) {
  cumat3f m(1, 2, 3, 4, 5, 6, 7, 8, 9);
  expect_same(m, storage<P>({1, 4, 7, 2, 5, 8, 3, 6, 9}));
  EXPECT_EQ(m(0, 1), 2);
  EXPECT_EQ(m(1, 0), 4);
  EXPECT_EQ(m.at(2, 1), 8);
  EXPECT_EQ(m[5], 8);
  EXPECT_EQ(m.data(), &m.dat[0]);
  EXPECT_EQ(m.data()[1], 4);
  const cumat3f& cm = m;
  EXPECT_EQ(cm.data(), &m.dat[0]);
  EXPECT_EQ(cm(2, 2), 9);
  EXPECT_EQ(cm.at(0, 2), 3);
  EXPECT_EQ(cm[8], 9);
  expect_same(cumat3f(), storage<P>({0, 0, 0, 0, 0, 0, 0, 0, 0}));
  expect_same(zivirad::cumat3f_zeros(), cumat3f());
  expect_same(zivirad::cumat3f_eye(), storage<P>({1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(Cumat3f, CompoundAssignments) {
  const cumat3f a(1, -2, 3, 0.5f, 5, -6, 7, 8, 0.25f);
  const cumat3f b(-1, 4, 2, 3, 0, 1, 2, -5, 9);
  cumat3f m = a;
  m += b;
  expect_same(m, a + b);
  m -= b;
  expect_same(m, a + b - b);
  m = a;
  m *= 2.0f;
  expect_same(m, a * 2.0f);
  m /= 4.0f;
  expect_same(m, a * 2.0f / 4.0f);
  m = a;
  m *= b;  // b on the right
  expect_same(m, a * b);
  expect_same(m, cumat3f(-1, -11, 27, 2.5f, 32, -48, 17.5f, 26.75f, 24.25f));
  m = a;
  m *= m;  // all of m read before the first write
  expect_same(m, a * a);
  m = a;
  EXPECT_EQ(&(m += a), &m);
  EXPECT_EQ(&(m *= m), &m);
  // Operands that refer into the object see the elements already updated.
  m = a;
  m += m;
  expect_same(m, a * 2.0f);
  m = cumat3f(3, 1, 2, 1, 1, 1, 1, 1, 1);
  m *= m[0];  // dat[0] becomes 9, then the rest are scaled by 9
  expect_same(m, cumat3f(9, 9, 18, 9, 9, 9, 9, 9, 9));
  m = cumat3f(2, 4, 6, 8, 10, 12, 14, 16, 18);
  m /= m(1, 1);  // dat[0..3] by 10, dat[4] becomes 1, dat[5..8] by 1
  expect_same(m, storage<P>({0.2f, 0.8f, 1.4f, 0.4f, 1, 16, 6, 12, 18}));
}

TEST(Cumat3f, DeterminantsInTwoOrders) {
  check_table<P>({
      det_case<P>(two_orders, -2, 0),
      det_case<P>(cumat3f(p24, 1, 1, 3, 0.5f, 2, 3, 2, 2), -50331648, -50331640),  // exactly -50331643.5
  });
}

TEST(Cumat3f, InversesThroughTheTwoDeterminants) {
  // det() is -2 where mat3f_det is +0: one inverse is finite, the other is not.
  check_table<P>({
      mat_case<P>(mop::inverse, two_orders, storage<P>({-p24, 0, p24, 0, -0.0, 0, p24, 0, -p24})),
      mat_case<P>(mop::inverse_plain, two_orders, storage<P>({inf, qnan, -inf, qnan, qnan, qnan, -inf, qnan, inf})),
  });
}

TEST(Cumat3f, ClassProductsKeepMinusZero) {
  const cumat3f swap12(1, 0, 0, 0, 0, 1, 0, 1, 0);
  const cumat3f minus_zeros = all<P>(-0.0);
  // -0 products: the class sums keep -0, the plain sums start from +0.
  check_table<P>({
      {mop::mv, all<P>(-1), {}, {0, 0, 0}, 0, 3, first<P>(-0.0, -0.0, -0.0)},
      {mop::mm, all<P>(-1), cumat3f(), {}, 0, 9, minus_zeros},
      {mop::mm_assign, all<P>(-1), cumat3f(), {}, 0, 9, minus_zeros},
      {mop::mm_assign, general_f, swap12, {}, 0, 9, cumat3f(1, 3, 2, 4, 6, 5, 7, 10, 8)},
  });
}

TEST(Cumat3f, ClassHodgeDuals) {
  const cumat3f h123 = storage<P>({0, -3, 2, 3, 0, -1, -2, 1, 0});
  check_table<P>({
      {mop::hodge_of_vector, {}, {}, {1, 2, 3}, 0, 9, h123},
      {mop::hodge_of_vector, {}, {}, {0, 0, 0}, 0, 9, storage<P>({0, -0.0, 0, 0, 0, -0.0, -0.0, 0, 0})},
      {mop::hodge_of_matrix, h123, {}, {}, 0, 3, first<P>(1, 2, 3)},
      // Only the antisymmetric part counts.
      {mop::hodge_of_matrix, general_f, {}, {}, 0, 3, first<P>(-1, 2, -1)},
  });
  // H w = w x v.
  const cuvect3f v(0.5f, -2, 3);
  const cumat3f h = zivirad::hodge_dual(v);
  for (const cuvect3f w : {cuvect3f(1, 0, 0), cuvect3f(-3, 7, 0.25f), cuvect3f(2, 2, -9)}) {
    const cuvect3f hw = h * w;
    const cuvect3f wv = zivirad::cuvect3f_cross(w, v);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(hw[k], wv[k]) << k;
  }
}

TEST(Cumat3f, RotationBuilderOfTheClass) {
  const float c = float_from_bits(0xB33BBD2Eu);  // cosf of the float pi / 2, about -4.4e-8
  const cumat3f quarter_turn = storage<P>({c, -1, 0, 1, c, 0, 0, 0, 1});
  check_table<P>({
      rot_case<P>(mop::rotmat, {0, 0, 1}, zivirad::pif / 2, quarter_turn),
      rot_case<P>(mop::rotmat, {0, 0, 2}, zivirad::pif / 2, quarter_turn),
      rot_case<P>(mop::rotmat, {0, 0, 0}, 1.25f, eye_f),
      // The two orders of evaluation part in elements 2, 6 and 7 (the plain
      // routine's bits are in the shared suite).
      rot_case<P>(mop::rotmat, {1, 2, 3}, 2,
                  storage_bits({0xBEA146D0u, 0xBF06D94Bu, 0x3F4A1CAAu, 0x3F6E6E09u, 0xBC3CF640u, 0x3EBA511Cu,
                                0xBE3AF63Au, 0x3F5995ABu, 0x3EFD0C26u})),
  });
  // Applied with the library's products it turns by -angle: x goes to -y.
  const cumat3f r = zivirad::rotmat_from_axisangle({0, 0, 1}, zivirad::pif / 2);
  const cuvect3f turned = r * cuvect3f(1, 0, 0);
  EXPECT_NEAR(turned.x, 0, 1e-7f);
  EXPECT_EQ(turned.y, -1);
  EXPECT_EQ(turned.z, 0);
  // The two builders agree to rounding, and leave the axis in place.
  for (const float angle : {0.1f, 1.0f, 2.5f, -4.0f}) {
    const cuvect3f axis(-1, 0.5f, 2);
    const cumat3f a = zivirad::rotmat_from_axisangle(axis, angle);
    cumat3f b;
    zivirad::mat3f_rot_from_axisangle(axis, angle, b.data());
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(a.dat[k], b.dat[k], 2e-7f) << angle << " " << k;
    const cuvect3f n = a * zivirad::cuvect3f_normalize(axis);
    const cuvect3f u = zivirad::cuvect3f_normalize(axis);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[k], u[k], 5e-7f) << angle << " " << k;
  }
}

}  // namespace vect3_tests

// The interface: vectors by constant reference except the rotation's axis and
// angle, arrays as float*; no unary minus for the vector.
namespace cuvect3f_interface {
using zivirad::cumat3f;
using zivirad::cuvect3f;
static_assert(std::is_same_v<decltype(&zivirad::cuvect3f_dot), float (*)(const cuvect3f&, const cuvect3f&)>);
static_assert(std::is_same_v<decltype(&zivirad::cuvect3f_cross), cuvect3f (*)(const cuvect3f&, const cuvect3f&)>);
static_assert(std::is_same_v<decltype(&zivirad::cuvect3f_norm), float (*)(const cuvect3f&)>);
static_assert(std::is_same_v<decltype(&zivirad::cuvect3f_normalize), cuvect3f (*)(const cuvect3f&)>);
static_assert(std::is_same_v<decltype(&zivirad::cuvect3f_proj), cuvect3f (*)(const cuvect3f&, const cuvect3f&)>);
static_assert(std::is_same_v<decltype(&zivirad::mat3f_transpose), void (*)(float*)>);
static_assert(std::is_same_v<decltype(&zivirad::mat3f_copy), void (*)(float*, const float*)>);
static_assert(std::is_same_v<decltype(&zivirad::mat3f_det), float (*)(float*)>);
static_assert(std::is_same_v<decltype(&zivirad::mat3f_inverse), void (*)(float*)>);
static_assert(std::is_same_v<decltype(&zivirad::mat3f_rot_from_axisangle), void (*)(cuvect3f, float, float*)>);
static_assert(std::is_same_v<decltype(&zivirad::rotmat_from_axisangle), cumat3f (*)(const cuvect3f&, const float&)>);
[[maybe_unused]] constexpr cuvect3f (*mat3f_mult_mv)(float*, const cuvect3f&) = zivirad::mat3f_mult;
[[maybe_unused]] constexpr void (*mat3f_mult_mm)(float*, float*, float*) = zivirad::mat3f_mult;
[[maybe_unused]] constexpr void (*mat3f_hodgedual_vm)(const cuvect3f&, float*) = zivirad::mat3f_hodgedual;
[[maybe_unused]] constexpr void (*mat3f_hodgedual_mv)(float*, cuvect3f&) = zivirad::mat3f_hodgedual;
[[maybe_unused]] constexpr cumat3f (*hodge_dual_vm)(const cuvect3f&) = zivirad::hodge_dual;
[[maybe_unused]] constexpr cuvect3f (*hodge_dual_mv)(const cumat3f&) = zivirad::hodge_dual;

template <class T, class = void>
struct has_unary_minus : std::false_type {};
template <class T>
struct has_unary_minus<T, std::void_t<decltype(-std::declval<const T&>())>> : std::true_type {};
static_assert(!has_unary_minus<cuvect3f>::value && has_unary_minus<cumat3f>::value);
}  // namespace cuvect3f_interface

namespace {

// ---- the self-test ----

// The documented lines, which the float test shares with the double one.
const std::string documented = zivirad::selftest_expected::test_cudavect_logic1;

// Filled in with the numbers that follow from the first nine draws of the C
// library's generator in its initial state.
const std::string first_draws = zivirad::test::with_values(
    documented, {
                    "0.840", "0.394",  "0.783",  "0.798",  "0.912",  "0.198", "0.335", "0.768",  "0.278",  // ma
                    "0.383", "1.857",  "-2.401", "-0.587", "-0.110", "1.734", "1.162", "-1.937", "1.703",  // mb
                    "0.000", "-0.000", "0.000",  "0.000",  "0.000",  "0.000",                              // mc
                    "1.000", "1.000",  "1.000",                                                            // b
                });

// And with the next nine, which the float test draws after the double one.
const std::string next_draws = zivirad::test::with_values(
    documented, {
                    "0.554",   "0.477",  "0.629",  "0.365",  "0.513",   "0.952",   "0.916",   "0.636", "0.717",   // ma
                    "-23.083", "5.583",  "12.825", "59.465", "-17.409", "-29.024", "-23.218", "8.297", "10.735",  // mb
                    "-0.000",  "-0.000", "0.000",  "-0.000", "0.000",   "0.000",                                  // mc
                    "1.000",   "1.000",  "1.000",                                                                 // b
                });

TEST(Cuvect3fSelfTest, PrintsFortySevenLinesFromTheInitialGenerator) {
  std::srand(1);
  const std::string out = zivirad::test::capture_stdout(zivirad::test_cudavectf_logic1);
  EXPECT_EQ(out, first_draws);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 47);
  // Exactly nine draws: the next value is the tenth of the sequence.
  EXPECT_EQ(std::rand(), 1189641421);
  std::srand(1);
  EXPECT_EQ(zivirad::test::capture_stdout(zivirad::test_cudavectf_logic1), out);
}

TEST(Cuvect3fSelfTest, AfterTheDoubleTestItDrawsTheNextNineNumbers) {
  std::srand(1);
  const std::string out = zivirad::test::capture_stdout([] {
    zivirad::test_cudavect_logic1();
    zivirad::test_cudavectf_logic1();
  });
  ASSERT_GT(out.size(), next_draws.size());
  EXPECT_EQ(out.substr(out.size() - next_draws.size()), next_draws);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 94);
}

}  // namespace
