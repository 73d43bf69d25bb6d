// CUDA's math API beyond <cmath> (device_math.hpp): values against
// correctly rounded references (computed at 400 bits), special values as CUDA
// documents them, and the resolution of the min/max overloads.
#include <cuda_runtime.h>
#include <math_constants.h>

#include "zivirad/zivirad.hpp"

#include "bits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using zivirad::test::describe;
using zivirad::test::same_value;

// got is expected or one of its two neighbours (NaN matches NaN, infinities
// must be equal).
template <class T>
testing::AssertionResult within_one_ulp(T got, T expected) {
  if (std::isnan(expected) || std::isinf(expected)) return same_value(got, expected);
  const T below = std::nextafter(expected, -INFINITY), above = std::nextafter(expected, INFINITY);
  if (got >= below && got <= above) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "got " << describe(got) << ", expected " << describe(expected);
}

template <class T>
using function_of = std::function<T(const T*)>;

template <class T>
struct math_case {
  const char* name;
  std::vector<T> args;
  T expected;
};

// Every function of the tables by name, with its arguments from an array.
template <class T>
const std::map<std::string, function_of<T>>& functions();

template <>
const std::map<std::string, function_of<float>>& functions<float>() {
  static const std::map<std::string, function_of<float>> f = {
      {"rsqrtf", [](const float* a) { return rsqrtf(a[0]); }},
      {"rcbrtf", [](const float* a) { return rcbrtf(a[0]); }},
      {"sinpif", [](const float* a) { return sinpif(a[0]); }},
      {"cospif", [](const float* a) { return cospif(a[0]); }},
      {"norm3df", [](const float* a) { return norm3df(a[0], a[1], a[2]); }},
      {"rnorm3df", [](const float* a) { return rnorm3df(a[0], a[1], a[2]); }},
      {"norm4df", [](const float* a) { return norm4df(a[0], a[1], a[2], a[3]); }},
      {"rnorm4df", [](const float* a) { return rnorm4df(a[0], a[1], a[2], a[3]); }},
      {"normf", [](const float* a) { return normf(3, a); }},
      {"rhypotf", [](const float* a) { return rhypotf(a[0], a[1]); }},
      {"normcdff", [](const float* a) { return normcdff(a[0]); }},
      {"normcdfinvf", [](const float* a) { return normcdfinvf(a[0]); }},
      {"erfinvf", [](const float* a) { return erfinvf(a[0]); }},
      {"erfcinvf", [](const float* a) { return erfcinvf(a[0]); }},
      {"erfcxf", [](const float* a) { return erfcxf(a[0]); }},
      {"cyl_bessel_i0f", [](const float* a) { return cyl_bessel_i0f(a[0]); }},
      {"cyl_bessel_i1f", [](const float* a) { return cyl_bessel_i1f(a[0]); }},
      {"fdividef", [](const float* a) { return fdividef(a[0], a[1]); }},
      {"__fdividef", [](const float* a) { return __fdividef(a[0], a[1]); }},
      {"saturate", [](const float* a) { return saturate(a[0]); }},
      {"__saturatef", [](const float* a) { return __saturatef(a[0]); }},
  };
  return f;
}

template <>
const std::map<std::string, function_of<double>>& functions<double>() {
  static const std::map<std::string, function_of<double>> f = {
      {"rsqrt", [](const double* a) { return rsqrt(a[0]); }},
      {"rcbrt", [](const double* a) { return rcbrt(a[0]); }},
      {"sinpi", [](const double* a) { return sinpi(a[0]); }},
      {"cospi", [](const double* a) { return cospi(a[0]); }},
      {"norm3d", [](const double* a) { return norm3d(a[0], a[1], a[2]); }},
      {"rnorm3d", [](const double* a) { return rnorm3d(a[0], a[1], a[2]); }},
      {"norm4d", [](const double* a) { return norm4d(a[0], a[1], a[2], a[3]); }},
      {"rnorm4d", [](const double* a) { return rnorm4d(a[0], a[1], a[2], a[3]); }},
      {"rnorm", [](const double* a) { return rnorm(4, a); }},
      {"rhypot", [](const double* a) { return rhypot(a[0], a[1]); }},
      {"normcdf", [](const double* a) { return normcdf(a[0]); }},
      {"normcdfinv", [](const double* a) { return normcdfinv(a[0]); }},
      {"erfinv", [](const double* a) { return erfinv(a[0]); }},
      {"erfcinv", [](const double* a) { return erfcinv(a[0]); }},
      {"erfcx", [](const double* a) { return erfcx(a[0]); }},
      {"cyl_bessel_i0", [](const double* a) { return cyl_bessel_i0(a[0]); }},
      {"cyl_bessel_i1", [](const double* a) { return cyl_bessel_i1(a[0]); }},
  };
  return f;
}

template <class T>
void expect_cases(const std::vector<math_case<T>>& cases, bool exact) {
  for (const math_case<T>& c : cases) {
    const T got = functions<T>().at(c.name)(c.args.data());
    std::string args;
    for (T a : c.args) args += describe(a) + " ";
    if (exact)
      EXPECT_TRUE(same_value(got, c.expected)) << c.name << "(" << args << ")";
    else
      EXPECT_TRUE(within_one_ulp(got, c.expected)) << c.name << "(" << args << ")";
  }
}

TEST(DeviceMath, FloatFunctionsAreWithinOneUlpOfTheCorrectlyRoundedValue) {
  // Among them: an argument that is a subnormal, squares that overflow float,
  // the far tails of the normal distribution and of erfc.
  expect_cases<float>(
      {
          {"rsqrtf", {0x1p+2f}, 0x1p-1f},
          {"rsqrtf", {0x1p+1f}, 0x1.6a09e6p-1f},
          {"rsqrtf", {0x1.16c2p-133f}, 0x1.5af214p+66f},
          {"rcbrtf", {0x1.8p+1f}, 0x1.63004p-1f},
          {"rcbrtf", {-0x1.bp+4f}, -0x1.555556p-2f},
          {"sinpif", {0x1p-2f}, 0x1.6a09e6p-1f},
          {"sinpif", {0x1.555556p-2f}, 0x1.bb67bp-1f},
          {"sinpif", {0x1.6p+1f}, 0x1.6a09e6p-1f},
          {"cospif", {0x1.555556p-2f}, 0x1.fffffep-2f},
          {"cospif", {0x1.99999ap-4f}, 0x1.e6f0e2p-1f},
          {"cospif", {-0x1.2p+1f}, 0x1.6a09e6p-1f},
          {"norm3df", {0x1.8p+1f, 0x1p+2f, 0x1.8p+3f}, 0x1.ap+3f},
          {"norm3df", {0x1.93e594p+99f, 0x1.93e594p+99f, 0x1.93e594p+99f}, 0x1.5dc8eep+100f},
          {"rnorm3df", {0x1.8p+1f, 0x1p+2f, 0x1.8p+3f}, 0x1.3b13b2p-4f},
          {"norm4df", {0x1p+0f, 0x1p+1f, 0x1p+1f, 0x1p+2f}, 0x1.4p+2f},
          {"rnorm4df", {0x1p+0f, 0x1p+0f, 0x1p+0f, 0x1.0624dep-10f}, 0x1.279a72p-1f},
          {"rhypotf", {0x1.8p+1f, 0x1.4p+2f}, 0x1.5f3aa6p-3f},
          {"normcdff", {-0x1.4p+3f}, 0x1.26c75ep-77f},
          {"normcdff", {0x1.8p+0f}, 0x1.ddcb72p-1f},
          {"normcdfinvf", {0x1.f33334p-1f}, 0x1.f5c03ap+0f},
          {"normcdfinvf", {0x1.4484cp-100f}, -0x1.6ed94ap+3f},
          {"erfinvf", {0x1p-1f}, 0x1.e861fcp-2f},
          {"erfinvf", {-0x1.ff7ceep-1f}, -0x1.29d326p+1f},
          {"erfinvf", {0x1.79ca1p-67f}, 0x1.4ece9cp-67f},
          {"erfcinvf", {0x1.4484cp-100f}, 0x1.04c176p+3f},
          {"erfcinvf", {0x1.8p+0f}, -0x1.e861fcp-2f},
          {"erfcinvf", {0x1.666666p-1f}, 0x1.170078p-2f},
          {"erfcxf", {0x1.4p+3f}, 0x1.cbe832p-5f},
          {"erfcxf", {0x1.ep+5f}, 0x1.341478p-7f},
          {"erfcxf", {-0x1.2p+3f}, 0x1.d01a22p+117f},
          {"erfcxf", {0x1p-1f}, 0x1.3b3bc4p-1f},
          {"cyl_bessel_i0f", {0x1p+0f}, 0x1.441ce4p+0f},
          {"cyl_bessel_i0f", {0x1.9p+5f}, 0x1.fcb78cp+67f},
          {"cyl_bessel_i1f", {-0x1p+1f}, -0x1.9733fap+0f},
          {"cyl_bessel_i1f", {0x1.99999ap-4f}, 0x1.9a1cbap-5f},
          {"normf", {3, 4, 12}, 13},
      },
      false);
}

TEST(DeviceMath, DoubleFunctionsAreWithinOneUlpOfTheCorrectlyRoundedValue) {
  // The last rows: 1 - 2^-50, erfc and the normal distribution near 1e-300, erfcx
  // far out and where exp(x^2) overflows double, I0 near overflow, a subnormal
  // normcdf, and sinpi / cospi beyond 2^49.
  expect_cases<double>(
      {
          {"rsqrt", {0x1p+2}, 0x1p-1},
          {"rsqrt", {0x1p+1}, 0x1.6a09e667f3bcdp-1},
          {"rsqrt", {0x1.16c262777579cp-133}, 0x1.5af1d78b58c4p+66},
          {"rcbrt", {0x1.8p+1}, 0x1.63003fbb4c375p-1},
          {"rcbrt", {-0x1.bp+4}, -0x1.5555555555555p-2},
          {"sinpi", {0x1p-2}, 0x1.6a09e667f3bcdp-1},
          {"sinpi", {0x1.5555555555555p-2}, 0x1.bb67ae8584caap-1},
          {"sinpi", {0x1.6p+1}, 0x1.6a09e667f3bcdp-1},
          {"cospi", {0x1.5555555555555p-2}, 0x1p-1},
          {"cospi", {0x1.999999999999ap-4}, 0x1.e6f0e134454ffp-1},
          {"cospi", {-0x1.2p+1}, 0x1.6a09e667f3bcdp-1},
          {"norm3d", {0x1.8p+1, 0x1p+2, 0x1.8p+3}, 0x1.ap+3},
          {"norm3d", {0x1.93e5939a08ceap+99, 0x1.93e5939a08ceap+99, 0x1.93e5939a08ceap+99}, 0x1.5dc8ed915128dp+100},
          {"rnorm3d", {0x1.8p+1, 0x1p+2, 0x1.8p+3}, 0x1.3b13b13b13b14p-4},
          {"norm4d", {0x1p+0, 0x1p+1, 0x1p+1, 0x1p+2}, 0x1.4p+2},
          {"rnorm4d", {0x1p+0, 0x1p+0, 0x1p+0, 0x1.0624dd2f1a9fcp-10}, 0x1.279a711e7222dp-1},
          {"rhypot", {0x1.8p+1, 0x1.4p+2}, 0x1.5f3aa673fa911p-3},
          {"normcdf", {-0x1.4p+3}, 0x1.26c75e84fb10dp-77},
          {"normcdf", {0x1.8p+0}, 0x1.ddcb724ed3702p-1},
          {"normcdfinv", {0x1.f333333333333p-1}, 0x1.f5c0331eeff83p+0},
          {"normcdfinv", {0x1.4484bfeebc2ap-100}, -0x1.6ed94a4dacdc8p+3},
          {"erfinv", {0x1p-1}, 0x1.e861fbb24c00ap-2},
          {"erfinv", {-0x1.ff7ced916872bp-1}, -0x1.29d311405cdb4p+1},
          {"erfinv", {0x1.79ca10c924223p-67}, 0x1.4ece9be5f16acp-67},
          {"erfcinv", {0x1.4484bfeebc2ap-100}, 0x1.04c176cf456d7p+3},
          {"erfcinv", {0x1.8p+0}, -0x1.e861fbb24c00ap-2},
          {"erfcinv", {0x1.6666666666666p-1}, 0x1.1700774485ed3p-2},
          {"erfcx", {0x1.4p+3}, 0x1.cbe831f997124p-5},
          {"erfcx", {0x1.ep+5}, 0x1.341478511b20bp-7},
          {"erfcx", {-0x1.2p+3}, 0x1.d01a210c44aa4p+117},
          {"erfcx", {0x1p-1}, 0x1.3b3bc3c98b0f3p-1},
          {"cyl_bessel_i0", {0x1p+0}, 0x1.441ce4b386c2dp+0},
          {"cyl_bessel_i0", {0x1.9p+5}, 0x1.fcb78c9d0a578p+67},
          {"cyl_bessel_i1", {-0x1p+1}, -0x1.9733fa167ac95p+0},
          {"cyl_bessel_i1", {0x1.999999999999ap-4}, 0x1.9a1cba0413c0dp-5},
          {"erfinv", {0x1.ffffffffffff8p-1}, 0x1.6be9874412264p+2},
          {"erfcinv", {0x1.56e1fc2f8f359p-997}, 0x1.a359fd2c5e942p+4},
          {"normcdfinv", {0x1.56e1fc2f8f359p-997}, -0x1.286074064c26ep+5},
          {"erfcx", {0x1.2a05f2p+33}, 0x1.f044332d68161p-35},
          {"erfcx", {0x1.ep+4}, 0x1.33f3abfd60d6fp-6},
          {"erfcx", {-0x1.ap+4}, 0x1.32f288d4422dap+976},
          {"cyl_bessel_i0", {0x1.5ep+9}, 0x1.c8cdeeadb5dfp+1003},
          {"cyl_bessel_i1", {-0x1.9p+5}, -0x1.f79a9674e50dfp+67},
          {"normcdf", {-0x1.3p+5}, 0x0.00000037b23b8p-1022},
          {"sinpi", {0x1.c6bf526340004p+49}, 0x1p+0},
          {"cospi", {0x1.c6bf526340002p+49}, 0x1.6a09e667f3bcdp-1},
          {"rnorm", {2, 4, 4, 8}, 0.1},
      },
      false);
}

TEST(DeviceMath, SpecialValuesAreCudas) {
  const float inf = INFINITY, nan = NAN;
  expect_cases<float>(
      {
          {"rsqrtf", {0.0f}, inf},
          {"rsqrtf", {-0.0f}, -inf},
          {"rsqrtf", {inf}, 0.0f},
          {"rsqrtf", {-1.0f}, nan},
          {"rcbrtf", {-0.0f}, -inf},
          {"rcbrtf", {-inf}, -0.0f},
          {"sinpif", {-0.0f}, -0.0f},
          {"sinpif", {3.0f}, 0.0f},
          {"sinpif", {-4.0f}, -0.0f},
          {"sinpif", {0x1p30f}, 0.0f},
          {"sinpif", {-1.5f}, 1.0f},
          {"sinpif", {inf}, nan},
          {"cospif", {0.5f}, 0.0f},
          {"cospif", {-1.5f}, 0.0f},
          {"cospif", {1.0f}, -1.0f},
          {"cospif", {0x1p30f}, 1.0f},
          {"cospif", {-inf}, nan},
          {"norm3df", {inf, nan, 1.0f}, inf},
          {"norm3df", {nan, 1.0f, 1.0f}, nan},
          {"rnorm3df", {0.0f, -0.0f, 0.0f}, inf},
          {"rnorm3df", {-inf, nan, 0.0f}, 0.0f},
          {"norm4df", {0.0f, -inf, nan, 0.0f}, inf},
          {"rhypotf", {nan, inf}, 0.0f},
          {"normcdff", {-inf}, 0.0f},
          {"normcdff", {inf}, 1.0f},
          {"normcdfinvf", {0.0f}, -inf},
          {"normcdfinvf", {1.0f}, inf},
          {"normcdfinvf", {0.5f}, 0.0f},
          {"normcdfinvf", {-0.25f}, nan},
          {"normcdfinvf", {1.25f}, nan},
          {"erfinvf", {1.0f}, inf},
          {"erfinvf", {-1.0f}, -inf},
          {"erfinvf", {-0.0f}, -0.0f},
          {"erfinvf", {1.0001f}, nan},
          {"erfcinvf", {0.0f}, inf},
          {"erfcinvf", {2.0f}, -inf},
          {"erfcinvf", {1.0f}, 0.0f},
          {"erfcinvf", {-1.0f}, nan},
          {"erfcxf", {inf}, 0.0f},
          {"erfcxf", {-inf}, inf},
          {"erfcxf", {-20.0f}, inf},
          {"erfcxf", {nan}, nan},
          {"cyl_bessel_i0f", {0.0f}, 1.0f},
          {"cyl_bessel_i0f", {-inf}, inf},
          {"cyl_bessel_i0f", {100.0f}, inf},
          {"cyl_bessel_i1f", {-0.0f}, -0.0f},
          {"cyl_bessel_i1f", {-inf}, -inf},
          // The fast division's documented range: 2^126 < |y| < 2^128.
          {"fdividef", {6.0f, 3.0f}, 2.0f},
          {"fdividef", {1.0f, 0x1p127f}, 0.0f},
          {"fdividef", {-1.0f, 0x1.8p126f}, -0.0f},
          {"fdividef", {inf, -0x1p127f}, nan},
          {"fdividef", {1.0f, 0x1p126f}, 0x1p-126f},
          {"__fdividef", {1.0f, 0x1p127f}, 0.0f},
          {"saturate", {nan}, 0.0f},
          {"saturate", {-0.5f}, 0.0f},
          {"saturate", {1.5f}, 1.0f},
          {"saturate", {0.25f}, 0.25f},
          {"__saturatef", {nan}, 0.0f},
          {"__saturatef", {inf}, 1.0f},
      },
      true);
  const double dinf = INFINITY, dnan = NAN;
  expect_cases<double>(
      {
          {"rsqrt", {-0.0}, -dinf},
          {"sinpi", {-0x1p60}, -0.0},
          {"sinpi", {7.0}, 0.0},
          {"cospi", {-2.5}, 0.0},
          {"norm3d", {dnan, -dinf, 0.0}, dinf},
          {"rnorm", {0.0, 0.0, 0.0, 0.0}, dinf},
          {"normcdfinv", {0.5}, 0.0},
          {"normcdfinv", {0.0}, -dinf},
          {"erfinv", {-1.0}, -dinf},
          {"erfcinv", {2.0}, -dinf},
          {"erfcinv", {2.5}, dnan},
          {"erfcx", {-27.0}, dinf},
          {"cyl_bessel_i0", {800.0}, dinf},
          {"cyl_bessel_i1", {-800.0}, -dinf},
      },
      true);
}

TEST(DeviceMath, SinCosPiAndTheCppOverloads) {
  float s = 0, c = 0;
  sincospif(0.25f, &s, &c);
  EXPECT_TRUE(same_value(s, sinpif(0.25f)));
  EXPECT_TRUE(same_value(c, cospif(0.25f)));
  double ds = 0, dc = 0;
  sincospi(1.0, &ds, &dc);
  EXPECT_TRUE(same_value(ds, 0.0));
  EXPECT_TRUE(same_value(dc, -1.0));
  // CUDA's float overloads under the double names stay in single precision.
  static_assert(std::is_same_v<decltype(rsqrt(2.0f)), float>);
  static_assert(std::is_same_v<decltype(erfinv(0.5f)), float>);
  static_assert(std::is_same_v<decltype(exp10(2.0f)), float>);
  EXPECT_TRUE(same_value(rsqrt(2.0f), rsqrtf(2.0f)));
  EXPECT_TRUE(same_value(normcdfinv(0.975f), normcdfinvf(0.975f)));
  EXPECT_TRUE(same_value(exp10(2.0f), 100.0f));
  sincos(0.0f, &s, &c);
  EXPECT_TRUE(same_value(s, 0.0f));
  EXPECT_TRUE(same_value(c, 1.0f));
}

TEST(DeviceMath, InverseErrorFunctionsInvertErfAcrossTheirRange) {
  // erf(erfinv(y)) = y up to erf's own rounding, from the centre to 1 - 2^-53.
  for (double y = 1e-12; y < 1; y = y * 1.5 + 1e-3) {
    const double x = erfinv(y);
    EXPECT_NEAR(std::erf(x), y, 4e-16) << "y = " << y;
    EXPECT_TRUE(same_value(erfinv(-y), -x));
  }
  // Out in erfc's tail, down to the least subnormal.
  for (double q : {1e-20, 1e-100, 1e-300, 4e-324}) {
    const long double back = std::erfc(static_cast<long double>(erfcinv(q)));
    EXPECT_NEAR(static_cast<double>(back / q), 1.0, 1e-12) << "q = " << q;
  }
}

// Overload resolution as CUDA declares min and max: one type, or a signed and
// an unsigned operand of one width, which compare as unsigned; float beside
// double is double; short and char promote to int.
static_assert(std::is_same_v<decltype(min(1, 2)), int>);
static_assert(std::is_same_v<decltype(min(-1, 1u)), unsigned>);
static_assert(std::is_same_v<decltype(max(1u, -1)), unsigned>);
static_assert(std::is_same_v<decltype(min(1L, 2L)), long>);
static_assert(std::is_same_v<decltype(max(-1L, 1UL)), unsigned long>);
static_assert(std::is_same_v<decltype(min(-1LL, 1ULL)), unsigned long long>);
static_assert(std::is_same_v<decltype(min(short(1), short(2))), int>);
static_assert(std::is_same_v<decltype(max('a', 'b')), int>);
static_assert(std::is_same_v<decltype(min(1.0f, 2.0f)), float>);
static_assert(std::is_same_v<decltype(min(1.0f, 2.0)), double>);
static_assert(std::is_same_v<decltype(max(1.0, 2.0f)), double>);
static_assert(std::is_same_v<decltype(umin(1, 2)), unsigned>);
static_assert(std::is_same_v<decltype(llmax(1, 2)), long long>);
static_assert(std::is_same_v<decltype(ullmin(1, 2)), unsigned long long>);

TEST(DeviceMath, MinMaxOverloads) {
  EXPECT_EQ(min(-1, 1), -1);
  EXPECT_EQ(max(-2147483647 - 1, 2147483647), 2147483647);
  EXPECT_EQ(min(-1, 1u), 1u);  // -1 is 0xFFFFFFFF as unsigned
  EXPECT_EQ(max(-1, 1u), 0xFFFFFFFFu);
  EXPECT_EQ(min(-1L, 1UL), 1UL);
  EXPECT_EQ(max(1ULL, -1LL), ~0ULL);
  EXPECT_EQ(min(-5LL, 3LL), -5LL);
  EXPECT_EQ(umax(0xFFFFFFFFu, 1u), 0xFFFFFFFFu);
  EXPECT_EQ(llmin(-(1LL << 62), 1LL << 62), -(1LL << 62));
  EXPECT_EQ(ullmax(1ULL << 63, 1), 1ULL << 63);
  // Floating: a NaN operand loses.
  EXPECT_TRUE(same_value(min(NAN, 2.0f), 2.0f));
  EXPECT_TRUE(same_value(max(1.0f, NAN), 1.0f));
  EXPECT_TRUE(same_value(min(0x1p-149f, 1e-300), 1e-300));
  EXPECT_TRUE(same_value(max(2.0, 3.0f), 3.0));
}

TEST(MathConstants, AreTheNearestValuesOfTheirConstantsAndSplitThem) {
  const long double pi = 3.141592653589793238462643383279502884L;
  struct split {
    const char* name;
    double hi, lo;
    long double exact;
  };
  const split splits[] = {
      {"PI", CUDART_PI_HI, CUDART_PI_LO, pi},
      {"PIO2", CUDART_PIO2_HI, CUDART_PIO2_LO, pi / 2},
      {"PIO4", CUDART_PIO4_HI, CUDART_PIO4_LO, pi / 4},
      {"SQRT_2PI", CUDART_SQRT_2PI_HI, CUDART_SQRT_2PI_LO, std::sqrt(2 * pi)},
      {"SQRT_PIO2", CUDART_SQRT_PIO2_HI, CUDART_SQRT_PIO2_LO, std::sqrt(pi / 2)},
      {"SQRT_HALF", CUDART_SQRT_HALF_HI, CUDART_SQRT_HALF_LO, std::sqrt(0.5L)},
      {"L2E", CUDART_L2E_HI, CUDART_L2E_LO, 1 / std::log(2.0L)},
      {"LG2", CUDART_LG2_HI, CUDART_LG2_LO, std::log10(2.0L)},
      {"LGE", CUDART_LGE_HI, CUDART_LGE_LO, 1 / std::log(10.0L)},
      {"LN2", CUDART_LN2_HI, CUDART_LN2_LO, std::log(2.0L)},
      {"LNT", CUDART_LNT_HI, CUDART_LNT_LO, std::log(10.0L)},
  };
  for (const split& c : splits) {
    EXPECT_EQ(c.hi, static_cast<double>(c.exact)) << c.name;
    EXPECT_LE(std::fabs(c.hi + static_cast<long double>(c.lo) - c.exact), std::fabs(c.exact) * 0x1p-62L) << c.name;
  }
  EXPECT_EQ(CUDART_PI, static_cast<double>(pi));
  EXPECT_EQ(CUDART_SQRT_2OPI, static_cast<double>(std::sqrt(2 / pi)));
  EXPECT_EQ(CUDART_LN2_X_1075, static_cast<double>(1075 * std::log(2.0L)));
  EXPECT_EQ(CUDART_PI_F, static_cast<float>(pi));
  EXPECT_EQ(CUDART_2_OVER_PI_F, static_cast<float>(2 / pi));
  EXPECT_EQ(CUDART_L2T_F, static_cast<float>(std::log2(10.0L)));
  EXPECT_EQ(CUDART_SQRT_HALF_HI_F, static_cast<float>(std::sqrt(0.5L)));
  EXPECT_EQ(CUDART_SQRT_HALF_LO_F, static_cast<float>(std::sqrt(0.5L) - CUDART_SQRT_HALF_HI_F));
  EXPECT_EQ(zivirad::test::bits_of(CUDART_INF_F), 0x7f800000u);
  EXPECT_EQ(zivirad::test::bits_of(CUDART_NAN_F), 0x7fffffffu);
  EXPECT_EQ(zivirad::test::bits_of(CUDART_NAN), 0xfff8000000000000u);
  EXPECT_TRUE(same_value(CUDART_NEG_ZERO, -0.0));
  EXPECT_EQ(CUDART_MIN_DENORM_F, std::nextafter(0.0f, 1.0f));
  EXPECT_EQ(CUDART_MAX_NORMAL_F, std::numeric_limits<float>::max());
  EXPECT_EQ(CUDART_TWO_TO_M1022, std::numeric_limits<double>::min());
  EXPECT_EQ(CUDART_REMQUO_MASK_F, 7);
}

}  // namespace

// Inside namespace zivirad the library's own min, max and fabs are found first
// and hide the global overloads above: no call becomes ambiguous, and the
// NaN-passing semantics stay the library's (equal operands: min gives a).
namespace zivirad {
namespace {
static_assert(std::is_same_v<decltype(min(1, 2)), int>);
static_assert(std::is_same_v<decltype(max(1.0f, 2.0f)), float>);
static_assert(std::is_same_v<decltype(fabs(-1.0f)), float>);
TEST(DeviceMath, LibraryNamesStayTheLibrarys) {
  EXPECT_TRUE(zivirad::test::same_bits(min(0.0f, -0.0f), 0.0f));  // fminf may give either zero
  EXPECT_TRUE(zivirad::test::same_bits(max(-0.0, 0.0), 0.0));
  EXPECT_EQ(min(3, -4), -4);
  EXPECT_EQ(fabs(-2.5f), 2.5f);
}
}  // namespace
}  // namespace zivirad
