// CUDA's complex numbers (cuComplex.h): the types are float2 and double2, the
// arithmetic matches a wide reference, and division and the modulus keep
// their range where a naive formula overflows or underflows.
#include <cuComplex.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <limits>
#include <type_traits>

namespace {

static_assert(std::is_same_v<cuFloatComplex, float2> && std::is_same_v<cuComplex, float2>);
static_assert(std::is_same_v<cuDoubleComplex, double2>);

// One complex type's functions under common names.
template <class T>
struct ops;

template <>
struct ops<float> {
  using C = cuFloatComplex;
  static C make(float r, float i) { return make_cuFloatComplex(r, i); }
  static float re(C x) { return cuCrealf(x); }
  static float im(C x) { return cuCimagf(x); }
  static C add(C x, C y) { return cuCaddf(x, y); }
  static C sub(C x, C y) { return cuCsubf(x, y); }
  static C mul(C x, C y) { return cuCmulf(x, y); }
  static C div(C x, C y) { return cuCdivf(x, y); }
  static C conj(C x) { return cuConjf(x); }
  static C fma(C x, C y, C d) { return cuCfmaf(x, y, d); }
  static float abs(C x) { return cuCabsf(x); }
};

template <>
struct ops<double> {
  using C = cuDoubleComplex;
  static C make(double r, double i) { return make_cuDoubleComplex(r, i); }
  static double re(C x) { return cuCreal(x); }
  static double im(C x) { return cuCimag(x); }
  static C add(C x, C y) { return cuCadd(x, y); }
  static C sub(C x, C y) { return cuCsub(x, y); }
  static C mul(C x, C y) { return cuCmul(x, y); }
  static C div(C x, C y) { return cuCdiv(x, y); }
  static C conj(C x) { return cuConj(x); }
  static C fma(C x, C y, C d) { return cuCfma(x, y, d); }
  static double abs(C x) { return cuCabs(x); }
};

using wide = std::complex<long double>;

// |got - want| within ulps of the larger of want's parts.
template <class T>
testing::AssertionResult near(T got_re, T got_im, wide want, int ulps) {
  const long double scale = std::max(std::fabs(want.real()), std::fabs(want.imag()));
  const long double tol = ulps * scale * std::numeric_limits<T>::epsilon();
  if (std::fabs(got_re - want.real()) <= tol && std::fabs(got_im - want.imag()) <= tol)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "got (" << got_re << ", " << got_im << "), want (" << double(want.real())
                                     << ", " << double(want.imag()) << ")";
}

template <class T>
class CuComplex : public testing::Test {};
using component_types = testing::Types<float, double>;
TYPED_TEST_SUITE(CuComplex, component_types);

TYPED_TEST(CuComplex, ArithmeticMatchesAWideReference) {
  using T = TypeParam;
  using O = ops<T>;
  const T pairs[][4] = {
      {1, 2, 3, 4}, {-1.5, 0.25, 0.5, -2}, {3, 0, 0, 7}, {1e-3, 5e3, -7, 1e-2}, {0.1f, 0.2f, 0.3f, 0.4f},
  };
  for (const auto& p : pairs) {
    const auto x = O::make(p[0], p[1]), y = O::make(p[2], p[3]);
    const wide wx(p[0], p[1]), wy(p[2], p[3]);
    auto check = [&](const char* what, typename O::C got, wide want, int ulps) {
      EXPECT_TRUE(near<T>(O::re(got), O::im(got), want, ulps))
          << what << " of (" << p[0] << ", " << p[1] << ") and (" << p[2] << ", " << p[3] << ")";
    };
    check("sum", O::add(x, y), wx + wy, 1);
    check("difference", O::sub(x, y), wx - wy, 1);
    check("product", O::mul(x, y), wx * wy, 2);
    check("quotient", O::div(x, y), wx / wy, 4);
    check("conjugate", O::conj(x), std::conj(wx), 0);
    check("fma", O::fma(x, y, O::make(p[3], p[0])), wx * wy + wide(p[3], p[0]), 2);
    const T a = O::abs(x);
    EXPECT_TRUE(near<T>(a, 0, wide(std::abs(wx), 0), 2)) << "modulus of (" << p[0] << ", " << p[1] << ")";
  }
  EXPECT_EQ(O::abs(O::make(3, -4)), T(5));
  EXPECT_EQ(O::re(O::make(7, 8)), T(7));
  EXPECT_EQ(O::im(O::make(7, 8)), T(8));
}

TYPED_TEST(CuComplex, DivisionAndModulusKeepTheirRange) {
  using T = TypeParam;
  using O = ops<T>;
  const T big = std::sqrt(std::numeric_limits<T>::max()) * 4;   // its square overflows
  const T tiny = std::sqrt(std::numeric_limits<T>::min()) / 4;  // its square underflows
  const T inf = std::numeric_limits<T>::infinity(), nan = std::numeric_limits<T>::quiet_NaN();
  const struct {
    const char* what;
    typename O::C x, y;
    wide want;
  } quotients[] = {
      {"big by big", O::make(big, big), O::make(big, big), wide(1, 0)},
      {"one by big", O::make(1, 0), O::make(big, big), wide(1, 0) / wide(big, big)},
      {"tiny by tiny", O::make(tiny, 0), O::make(tiny, tiny), wide(0.5, -0.5)},
      {"one by tiny", O::make(1, 1), O::make(0, tiny), wide(1, 1) / wide(0, tiny)},
  };
  for (const auto& q : quotients) {
    const auto got = O::div(q.x, q.y);
    EXPECT_TRUE(near<T>(O::re(got), O::im(got), q.want, 4)) << q.what;
  }
  const struct {
    const char* what;
    typename O::C x;
    T want;
  } moduli[] = {
      {"big parts", O::make(3 * big, -4 * big), 5 * big},
      {"tiny parts", O::make(3 * tiny, 4 * tiny), 5 * tiny},
      {"zero", O::make(0, -0.0), 0},
      {"an infinite part", O::make(-inf, 1), inf},
      {"infinity beside NaN", O::make(nan, inf), inf},
  };
  for (const auto& m : moduli) {
    const T got = O::abs(m.x);
    EXPECT_TRUE(std::isinf(m.want) ? got == m.want
                                   : std::fabs(got - m.want) <= 2 * m.want * std::numeric_limits<T>::epsilon())
        << m.what << ": " << got;
  }
  EXPECT_TRUE(std::isnan(O::abs(O::make(nan, 1))));
}

TEST(CuComplexConversions, FloatAndDoubleConvertPartByPart) {
  const cuDoubleComplex d = cuComplexFloatToDouble(make_cuComplex(0.1f, -3.5f));
  EXPECT_EQ(cuCreal(d), static_cast<double>(0.1f));
  EXPECT_EQ(cuCimag(d), -3.5);
  const cuFloatComplex f = cuComplexDoubleToFloat(make_cuDoubleComplex(0.1, 1e300));
  EXPECT_EQ(cuCrealf(f), 0.1f);
  EXPECT_EQ(cuCimagf(f), std::numeric_limits<float>::infinity());
}

}  // namespace
