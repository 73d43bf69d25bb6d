// CUDA's device intrinsics (device_intrinsics.hpp): arithmetic in each named
// rounding mode against exact references, the modes kept apart from constant
// folding and from the caller's own mode, conversions on ties, negatives, NaN,
// infinities and out-of-range values, bit casts, and the integer intrinsics on
// their edge values.
#include <cuda_runtime.h>

#include "bits.hpp"

#include <gtest/gtest.h>

#include <fenv.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using zivirad::test::describe;
using zivirad::test::same_value;

constexpr const char* mode_names[4] = {"_rn", "_rz", "_ru", "_rd"};

// ---- arithmetic in a rounding mode ----

template <class T>
using rounded_op = std::array<std::function<T(const T*)>, 4>;  // the _rn, _rz, _ru, _rd forms

#define ROUNDED1(f)                                                                                                \
  rounded_op<decltype(f##_rn(0))> {                                                                                \
    [](auto a) { return f##_rn(a[0]); }, [](auto a) { return f##_rz(a[0]); }, [](auto a) { return f##_ru(a[0]); }, \
        [](auto a) { return f##_rd(a[0]); }                                                                        \
  }
#define ROUNDED2(f)                                                                          \
  rounded_op<decltype(f##_rn(0, 0))> {                                                       \
    [](auto a) { return f##_rn(a[0], a[1]); }, [](auto a) { return f##_rz(a[0], a[1]); },    \
        [](auto a) { return f##_ru(a[0], a[1]); }, [](auto a) { return f##_rd(a[0], a[1]); } \
  }
#define ROUNDED3(f)                                                                                      \
  rounded_op<decltype(f##_rn(0, 0, 0))> {                                                                \
    [](auto a) { return f##_rn(a[0], a[1], a[2]); }, [](auto a) { return f##_rz(a[0], a[1], a[2]); },    \
        [](auto a) { return f##_ru(a[0], a[1], a[2]); }, [](auto a) { return f##_rd(a[0], a[1], a[2]); } \
  }

template <class T>
struct rounded_case {
  const char* op;
  std::vector<T> args;
  std::array<T, 4> expected;  // _rn, _rz, _ru, _rd
};

template <class T>
void expect_rounded(const std::map<std::string, rounded_op<T>>& ops, const std::vector<rounded_case<T>>& cases) {
  for (const rounded_case<T>& c : cases) {
    std::string args;
    for (T a : c.args) args += describe(a) + " ";
    for (int m = 0; m < 4; ++m)
      EXPECT_TRUE(same_value(ops.at(c.op)[m](c.args.data()), c.expected[m]))
          << c.op << mode_names[m] << "(" << args << ")";
  }
}

TEST(RoundedArithmetic, FloatFormsRoundAsNamed) {
  const float inf_f = INFINITY;
  const std::map<std::string, rounded_op<float>> ops = {
      {"add", ROUNDED2(__fadd)}, {"sub", ROUNDED2(__fsub)},           {"mul", ROUNDED2(__fmul)},
      {"div", ROUNDED2(__fdiv)}, {"rcp", ROUNDED1(__frcp)},           {"sqrt", ROUNDED1(__fsqrt)},
      {"fma", ROUNDED3(__fmaf)}, {"fma_ieee", ROUNDED3(__fmaf_ieee)},
  };
  // Ties and near-ties beside 1, 1/3, overflow past the largest float, a
  // product below the least subnormal, and fused products whose rounding
  // differs from rounding twice.
  expect_rounded<float>(
      ops,
      {
          {"add", {0x1p+0f, 0x1p-24f}, {0x1p+0f, 0x1p+0f, 0x1.000002p+0f, 0x1p+0f}},
          {"add", {-0x1p+0f, -0x1p-24f}, {-0x1p+0f, -0x1p+0f, -0x1p+0f, -0x1.000002p+0f}},
          {"add", {0x1p+0f, 0x1.8p-24f}, {0x1.000002p+0f, 0x1p+0f, 0x1.000002p+0f, 0x1p+0f}},
          {"add", {0x1.fffffep+127f, 0x1.fffffep+127f}, {inf_f, 0x1.fffffep+127f, inf_f, 0x1.fffffep+127f}},
          {"sub", {0x1p+0f, 0x1p-30f}, {0x1p+0f, 0x1.fffffep-1f, 0x1p+0f, 0x1.fffffep-1f}},
          {"sub", {-0x1.fffffep+127f, 0x1.fffffep+127f}, {-inf_f, -0x1.fffffep+127f, -0x1.fffffep+127f, -inf_f}},
          {"mul", {0x1.000002p+0f, 0x1.000002p+0f}, {0x1.000004p+0f, 0x1.000004p+0f, 0x1.000006p+0f, 0x1.000004p+0f}},
          {"mul", {0x1p-100f, 0x1p-60f}, {0.0f, 0.0f, 0x1p-149f, 0.0f}},
          {"div", {0x1p+0f, 0x1.8p+1f}, {0x1.555556p-2f, 0x1.555554p-2f, 0x1.555556p-2f, 0x1.555554p-2f}},
          {"div", {-0x1p+0f, 0x1.8p+1f}, {-0x1.555556p-2f, -0x1.555554p-2f, -0x1.555554p-2f, -0x1.555556p-2f}},
          {"div", {0x1p+1f, 0x1.cp+2f}, {0x1.24924ap-2f, 0x1.249248p-2f, 0x1.24924ap-2f, 0x1.249248p-2f}},
          {"rcp", {0x1.8p+1f}, {0x1.555556p-2f, 0x1.555554p-2f, 0x1.555556p-2f, 0x1.555554p-2f}},
          {"rcp", {-0x1.4p+3f}, {-0x1.99999ap-4f, -0x1.999998p-4f, -0x1.999998p-4f, -0x1.99999ap-4f}},
          {"fma", {0x1.000002p+0f, 0x1.fffffep-1f, 0x1p-48f}, {0x1p+0f, 0x1p+0f, 0x1.000002p+0f, 0x1p+0f}},
          {"fma", {0x1p+0f, 0x1p+0f, -0x1p-26f}, {0x1p+0f, 0x1.fffffep-1f, 0x1p+0f, 0x1.fffffep-1f}},
          {"mul", {-0x1.8p+1f, 0x1.555556p-2f}, {-0x1p+0f, -0x1p+0f, -0x1p+0f, -0x1.000002p+0f}},
          {"sqrt", {0x1p+1f}, {0x1.6a09e6p+0f, 0x1.6a09e6p+0f, 0x1.6a09e8p+0f, 0x1.6a09e6p+0f}},
          {"sqrt", {0x1.8p+1f}, {0x1.bb67aep+0f, 0x1.bb67aep+0f, 0x1.bb67bp+0f, 0x1.bb67aep+0f}},
          {"fma_ieee", {0x1.000002p+0f, 0x1.fffffep-1f, 0x1p-48f}, {0x1p+0f, 0x1p+0f, 0x1.000002p+0f, 0x1p+0f}},
      });
}

TEST(RoundedArithmetic, DoubleFormsRoundAsNamed) {
  const double inf_d = INFINITY;
  const std::map<std::string, rounded_op<double>> ops = {
      {"add", ROUNDED2(__dadd)}, {"sub", ROUNDED2(__dsub)},   {"mul", ROUNDED2(__dmul)}, {"div", ROUNDED2(__ddiv)},
      {"rcp", ROUNDED1(__drcp)}, {"sqrt", ROUNDED1(__dsqrt)}, {"fma", ROUNDED3(__fma)},
  };
  expect_rounded<double>(
      ops,
      {
          {"add", {0x1p+0, 0x1p-53}, {0x1p+0, 0x1p+0, 0x1.0000000000001p+0, 0x1p+0}},
          {"add", {-0x1p+0, -0x1p-53}, {-0x1p+0, -0x1p+0, -0x1p+0, -0x1.0000000000001p+0}},
          {"sub", {0x1p+0, 0x1p-60}, {0x1p+0, 0x1.fffffffffffffp-1, 0x1p+0, 0x1.fffffffffffffp-1}},
          {"mul",
           {0x1.0000000000001p+0, 0x1.0000000000001p+0},
           {0x1.0000000000002p+0, 0x1.0000000000002p+0, 0x1.0000000000003p+0, 0x1.0000000000002p+0}},
          {"mul",
           {-0x1.fffffffffffffp+1023, 0x1p+1},
           {-inf_d, -0x1.fffffffffffffp+1023, -0x1.fffffffffffffp+1023, -inf_d}},
          {"div",
           {0x1p+0, 0x1.8p+1},
           {0x1.5555555555555p-2, 0x1.5555555555555p-2, 0x1.5555555555556p-2, 0x1.5555555555555p-2}},
          {"div",
           {-0x1p+0, 0x1.8p+1},
           {-0x1.5555555555555p-2, -0x1.5555555555555p-2, -0x1.5555555555555p-2, -0x1.5555555555556p-2}},
          {"rcp", {0x1.8p+1}, {0x1.5555555555555p-2, 0x1.5555555555555p-2, 0x1.5555555555556p-2, 0x1.5555555555555p-2}},
          {"rcp",
           {-0x1.cp+2},
           {-0x1.2492492492492p-3, -0x1.2492492492492p-3, -0x1.2492492492492p-3, -0x1.2492492492493p-3}},
          {"fma",
           {0x1.0000000000001p+0, 0x1.fffffffffffffp-1, 0x1p-106},
           {0x1p+0, 0x1p+0, 0x1.0000000000001p+0, 0x1p+0}},
          {"sqrt", {0x1p+1}, {0x1.6a09e667f3bcdp+0, 0x1.6a09e667f3bccp+0, 0x1.6a09e667f3bcdp+0, 0x1.6a09e667f3bccp+0}},
          {"sqrt",
           {0x1.8p+1},
           {0x1.bb67ae8584caap+0, 0x1.bb67ae8584caap+0, 0x1.bb67ae8584cabp+0, 0x1.bb67ae8584caap+0}},
          {"sqrt", {0x1.2p+1}, {0x1.8p+0, 0x1.8p+0, 0x1.8p+0, 0x1.8p+0}},
      });
}

// Constant operands in the call itself: the compiler must neither fold the
// operation with its own rounding (to nearest) nor merge two calls that differ
// only in their mode, nor move them out of the mode's reach.
TEST(RoundedArithmetic, ConstantOperandsAreNotFoldedOrMerged) {
  EXPECT_EQ(__fadd_ru(1.0f, 0x1p-24f), 0x1.000002p0f);
  EXPECT_EQ(__fadd_rd(1.0f, 0x1p-24f), 1.0f);
  EXPECT_EQ(__fdiv_rz(1.0f, 3.0f), 0x1.555554p-2f);
  EXPECT_EQ(__fdiv_ru(1.0f, 3.0f), 0x1.555556p-2f);
  EXPECT_EQ(__ddiv_rd(1.0, 3.0), 0x1.5555555555555p-2);
  EXPECT_EQ(__ddiv_ru(1.0, 3.0), 0x1.5555555555556p-2);
  EXPECT_EQ(__dsqrt_rz(2.0), 0x1.6a09e667f3bccp+0);
  EXPECT_EQ(__fmaf_ru(1.0f, 1.0f, 0x1p-30f), 0x1.000002p0f);
  float up = 0, down = 0;
  for (int i = 0; i < 4; ++i) {  // a loop the same divisions could be hoisted out of
    up += __fdiv_ru(1.0f, 3.0f);
    down += __fdiv_rd(1.0f, 3.0f);
  }
  EXPECT_EQ(up, 4 * 0x1.555556p-2f);
  EXPECT_EQ(down, 4 * 0x1.555554p-2f);
}

TEST(RoundedArithmetic, TheCallersModeIsNeitherUsedNorChanged) {
  ASSERT_EQ(fesetround(FE_UPWARD), 0);
  const float rz = __fdiv_rz(1.0f, 3.0f);
  const double rd = __ddiv_rd(-1.0, 3.0);
  const int after = fegetround();
  fesetround(FE_TONEAREST);
  EXPECT_EQ(rz, 0x1.555554p-2f);
  EXPECT_EQ(rd, -0x1.5555555555556p-2);
  EXPECT_EQ(after, FE_UPWARD);
}

TEST(RoundedArithmetic, ReciprocalSquareRootIsCorrectlyRounded) {
  // Every 8th float of (1, 4) (the pattern repeats every factor of 4): with
  // r = __frsqrt_rn(x) = R 2^-24, the midpoints (2R -+ 1) 2^-25 must bracket
  // 1/sqrt(x), that is (2R - 1)^2 X <= 2^73 <= (2R + 1)^2 X for x = X 2^-23.
  int wrong = 0;
  for (std::uint32_t bits = 0x3f800001u; bits < 0x40800000u; bits += 8) {
    const float x = __uint_as_float(bits);
    const auto X = static_cast<std::uint32_t>(std::ldexp(x, 23));
    const float r = __frsqrt_rn(x);
    const auto R = static_cast<unsigned __int128>(std::ldexp(r, 24));
    const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 73;
    if (!((2 * R - 1) * (2 * R - 1) * X <= limit && limit <= (2 * R + 1) * (2 * R + 1) * X)) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(__frsqrt_rn(4.0f), 0.5f);
  EXPECT_EQ(__frsqrt_rn(0.0f), INFINITY);
}

// ---- conversions ----

template <class From, class To>
struct conversion_case {
  From x;
  std::array<To, 4> expected;  // _rn, _rz, _ru, _rd
};

template <class From, class To>
void expect_conversions(const char* name, const std::array<To (*)(From), 4>& f,
                        const std::vector<conversion_case<From, To>>& cases) {
  for (const conversion_case<From, To>& c : cases)
    for (int m = 0; m < 4; ++m) {
      const To got = f[m](c.x);
      if constexpr (std::is_floating_point_v<To>)
        EXPECT_TRUE(same_value(got, c.expected[m])) << name << mode_names[m] << "(" << c.x << ")";
      else
        EXPECT_EQ(got, c.expected[m]) << name << mode_names[m] << "(" << describe(c.x) << ")";
    }
}

#define FORMS(f) \
  { f##_rn, f##_rz, f##_ru, f##_rd }

constexpr float fnan = NAN, finf = INFINITY;
constexpr double dnan = NAN, dinf = INFINITY;

TEST(Conversions, FloatToIntegerRoundsAndSaturates) {
  // Out of range saturates, the result of rounding deciding; NaN gives 0, or
  // 0x8000000000000000 for the 64-bit types.
  expect_conversions<float, int>("__float2int", FORMS(__float2int),
                                 {
                                     {2.5f, {2, 2, 3, 2}},
                                     {-2.5f, {-2, -2, -2, -3}},
                                     {3.5f, {4, 3, 4, 3}},
                                     {-0.5f, {0, 0, 0, -1}},
                                     {1e-30f, {0, 0, 1, 0}},
                                     {0x1.fffffep30f, {2147483520, 2147483520, 2147483520, 2147483520}},
                                     {0x1p31f, {INT_MAX, INT_MAX, INT_MAX, INT_MAX}},
                                     {-0x1p31f, {INT_MIN, INT_MIN, INT_MIN, INT_MIN}},
                                     {-0x1.000002p31f, {INT_MIN, INT_MIN, INT_MIN, INT_MIN}},
                                     {finf, {INT_MAX, INT_MAX, INT_MAX, INT_MAX}},
                                     {-finf, {INT_MIN, INT_MIN, INT_MIN, INT_MIN}},
                                     {fnan, {0, 0, 0, 0}},
                                 });
  expect_conversions<float, unsigned>("__float2uint", FORMS(__float2uint),
                                      {
                                          {0.5f, {0, 0, 1, 0}},
                                          {1.5f, {2, 1, 2, 1}},
                                          {-0.5f, {0, 0, 0, 0}},
                                          {-1.0f, {0, 0, 0, 0}},
                                          {0x1.fffffep31f, {4294967040u, 4294967040u, 4294967040u, 4294967040u}},
                                          {0x1p32f, {UINT_MAX, UINT_MAX, UINT_MAX, UINT_MAX}},
                                          {finf, {UINT_MAX, UINT_MAX, UINT_MAX, UINT_MAX}},
                                          {-finf, {0, 0, 0, 0}},
                                          {fnan, {0, 0, 0, 0}},
                                      });
  expect_conversions<float, long long>(
      "__float2ll", FORMS(__float2ll),
      {
          {-2.5f, {-2, -2, -2, -3}},
          {0x1.fffffep62f,
           {9223371487098961920LL, 9223371487098961920LL, 9223371487098961920LL, 9223371487098961920LL}},
          {0x1p63f, {LLONG_MAX, LLONG_MAX, LLONG_MAX, LLONG_MAX}},
          {-0x1p63f, {LLONG_MIN, LLONG_MIN, LLONG_MIN, LLONG_MIN}},
          {-finf, {LLONG_MIN, LLONG_MIN, LLONG_MIN, LLONG_MIN}},
          {fnan, {LLONG_MIN, LLONG_MIN, LLONG_MIN, LLONG_MIN}},  // 0x8000000000000000
      });
  expect_conversions<float, unsigned long long>(
      "__float2ull", FORMS(__float2ull),
      {
          {2.5f, {2, 2, 3, 2}},
          {-1.5f, {0, 0, 0, 0}},
          {0x1.fffffep63f,
           {18446742974197923840ULL, 18446742974197923840ULL, 18446742974197923840ULL, 18446742974197923840ULL}},
          {0x1p64f, {ULLONG_MAX, ULLONG_MAX, ULLONG_MAX, ULLONG_MAX}},
          {fnan, {1ULL << 63, 1ULL << 63, 1ULL << 63, 1ULL << 63}},
      });
}

TEST(Conversions, DoubleToIntegerRoundsAndSaturates) {
  expect_conversions<double, int>("__double2int", FORMS(__double2int),
                                  {
                                      {2147483646.5, {2147483646, 2147483646, 2147483647, 2147483646}},
                                      {-2147483647.5, {INT_MIN, -2147483647, -2147483647, INT_MIN}},
                                      {2147483647.5, {INT_MAX, INT_MAX, INT_MAX, INT_MAX}},
                                      {-1.5, {-2, -1, -1, -2}},
                                      {0.5, {0, 0, 1, 0}},
                                      {1e300, {INT_MAX, INT_MAX, INT_MAX, INT_MAX}},
                                      {-1e300, {INT_MIN, INT_MIN, INT_MIN, INT_MIN}},
                                      {dnan, {0, 0, 0, 0}},
                                  });
  expect_conversions<double, unsigned>("__double2uint", FORMS(__double2uint),
                                       {
                                           {4294967294.5, {4294967294u, 4294967294u, UINT_MAX, 4294967294u}},
                                           {4294967296.0, {UINT_MAX, UINT_MAX, UINT_MAX, UINT_MAX}},
                                           {-0.75, {0, 0, 0, 0}},
                                           {-dinf, {0, 0, 0, 0}},
                                           {dnan, {0, 0, 0, 0}},
                                       });
  expect_conversions<double, long long>(
      "__double2ll", FORMS(__double2ll),
      {
          {4503599627370495.5, {4503599627370496LL, 4503599627370495LL, 4503599627370496LL, 4503599627370495LL}},
          {0x1.fffffffffffffp62,
           {9223372036854774784LL, 9223372036854774784LL, 9223372036854774784LL, 9223372036854774784LL}},
          {0x1p63, {LLONG_MAX, LLONG_MAX, LLONG_MAX, LLONG_MAX}},
          {-0x1p63, {LLONG_MIN, LLONG_MIN, LLONG_MIN, LLONG_MIN}},
          {dinf, {LLONG_MAX, LLONG_MAX, LLONG_MAX, LLONG_MAX}},
          {dnan, {LLONG_MIN, LLONG_MIN, LLONG_MIN, LLONG_MIN}},
      });
  expect_conversions<double, unsigned long long>(
      "__double2ull", FORMS(__double2ull),
      {
          {0x1.fffffffffffffp63,
           {18446744073709549568ULL, 18446744073709549568ULL, 18446744073709549568ULL, 18446744073709549568ULL}},
          {0x1p64, {ULLONG_MAX, ULLONG_MAX, ULLONG_MAX, ULLONG_MAX}},
          {-0.5, {0, 0, 0, 0}},
          {dnan, {1ULL << 63, 1ULL << 63, 1ULL << 63, 1ULL << 63}},
      });
}

TEST(Conversions, IntegerToFloatingRoundsAsNamed) {
  expect_conversions<int, float>("__int2float", FORMS(__int2float),
                                 {
                                     {16777217, {0x1p24f, 0x1p24f, 0x1.000002p24f, 0x1p24f}},
                                     {16777219, {0x1.000004p24f, 0x1.000002p24f, 0x1.000004p24f, 0x1.000002p24f}},
                                     {-16777217, {-0x1p24f, -0x1p24f, -0x1p24f, -0x1.000002p24f}},
                                     {INT_MAX, {0x1p31f, 0x1.fffffep30f, 0x1p31f, 0x1.fffffep30f}},
                                     {INT_MIN, {-0x1p31f, -0x1p31f, -0x1p31f, -0x1p31f}},
                                     {0, {0.0f, 0.0f, 0.0f, 0.0f}},
                                 });
  expect_conversions<unsigned, float>("__uint2float", FORMS(__uint2float),
                                      {
                                          {16777217u, {0x1p24f, 0x1p24f, 0x1.000002p24f, 0x1p24f}},
                                          {UINT_MAX, {0x1p32f, 0x1.fffffep31f, 0x1p32f, 0x1.fffffep31f}},
                                      });
  expect_conversions<long long, float>("__ll2float", FORMS(__ll2float),
                                       {
                                           {LLONG_MAX, {0x1p63f, 0x1.fffffep62f, 0x1p63f, 0x1.fffffep62f}},
                                           {LLONG_MIN, {-0x1p63f, -0x1p63f, -0x1p63f, -0x1p63f}},
                                           {-1099511627777LL, {-0x1p40f, -0x1p40f, -0x1p40f, -0x1.000002p40f}},
                                       });
  expect_conversions<unsigned long long, float>("__ull2float", FORMS(__ull2float),
                                                {
                                                    {ULLONG_MAX, {0x1p64f, 0x1.fffffep63f, 0x1p64f, 0x1.fffffep63f}},
                                                });
  expect_conversions<long long, double>(
      "__ll2double", FORMS(__ll2double),
      {
          {9007199254740993LL, {0x1p53, 0x1p53, 0x1.0000000000001p53, 0x1p53}},
          {9007199254740995LL,
           {0x1.0000000000002p53, 0x1.0000000000001p53, 0x1.0000000000002p53, 0x1.0000000000001p53}},
          {-9007199254740993LL, {-0x1p53, -0x1p53, -0x1p53, -0x1.0000000000001p53}},
          {LLONG_MAX, {0x1p63, 0x1.fffffffffffffp62, 0x1p63, 0x1.fffffffffffffp62}},
      });
  expect_conversions<unsigned long long, double>(
      "__ull2double", FORMS(__ull2double),
      {
          {ULLONG_MAX, {0x1p64, 0x1.fffffffffffffp63, 0x1p64, 0x1.fffffffffffffp63}},
          {1ULL << 63, {0x1p63, 0x1p63, 0x1p63, 0x1p63}},
      });
  EXPECT_EQ(__int2double_rn(INT_MIN), -0x1p31);
  EXPECT_EQ(__uint2double_rn(UINT_MAX), 4294967295.0);
}

TEST(Conversions, DoubleToFloatRoundsAsNamedThroughOverflowAndSubnormals) {
  expect_conversions<double, float>(
      "__double2float", FORMS(__double2float),
      {
          {1 + 0x1p-24, {1.0f, 1.0f, 0x1.000002p0f, 1.0f}},
          {1 + 0x1.8p-24, {0x1.000002p0f, 1.0f, 0x1.000002p0f, 1.0f}},
          {-(1 + 0x1p-24), {-1.0f, -1.0f, -1.0f, -0x1.000002p0f}},
          {0x1.fffffffffffffp1023, {finf, 0x1.fffffep127f, finf, 0x1.fffffep127f}},
          {-0x1.fffffffffffffp1023, {-finf, -0x1.fffffep127f, -0x1.fffffep127f, -finf}},
          {0x1.ffffffp127, {finf, 0x1.fffffep127f, finf, 0x1.fffffep127f}},  // the tie past the largest float
          {0x1.fffffefffffffp127, {0x1.fffffep127f, 0x1.fffffep127f, finf, 0x1.fffffep127f}},
          {1e-50, {0.0f, 0.0f, 0x1p-149f, 0.0f}},
          {-1e-50, {-0.0f, -0.0f, -0.0f, -0x1p-149f}},
          {0x1.8p-149, {0x1p-148f, 0x1p-149f, 0x1p-148f, 0x1p-149f}},
          {dinf, {finf, finf, finf, finf}},
          {dnan, {fnan, fnan, fnan, fnan}},
      });
}

// ---- bit casts ----

static_assert(__float_as_int(1.0f) == 0x3f800000 && __float_as_uint(-0.0f) == 0x80000000u);
static_assert(__int_as_float(0x40490fdb) == 0x1.921fb6p+1f && __uint_as_float(0xbf800000u) == -1.0f);
static_assert(__double_as_longlong(1.0) == 0x3ff0000000000000LL && __longlong_as_double(0x4000000000000000LL) == 2.0);
static_assert(__double2hiint(-0.0) == INT_MIN && __double2loint(-0.0) == 0);
static_assert(__double2hiint(0x1.0000000000001p0) == 0x3ff00000 && __double2loint(0x1.0000000000001p0) == 1);
static_assert(__hiloint2double(0x3ff00000, 1) == 0x1.0000000000001p0 && __hiloint2double(INT_MIN, 0) == 0.0);

TEST(BitCasts, CarryEveryBitIncludingNaNPayloads) {
  EXPECT_EQ(__double2hiint(__hiloint2double(-1, -1)), -1);
  EXPECT_EQ(__double2loint(__hiloint2double(-1, -1)), -1);
  EXPECT_TRUE(std::isnan(__hiloint2double(-1, -1)));
  EXPECT_EQ(__float_as_int(__int_as_float(0x7fc01234)), 0x7fc01234);
  EXPECT_EQ(__double_as_longlong(__longlong_as_double(-2)), -2);
}

// ---- integer intrinsics ----

struct int_case {
  const char* expr;
  unsigned long long got, expected;
};
#define INT_CASE(expr, expected) \
  int_case { #expr, static_cast < unsigned long long>(expr), static_cast < unsigned long long>(expected) }

static_assert(std::is_same_v<decltype(__mul24(1, 1)), int> && std::is_same_v<decltype(__umulhi(1u, 1u)), unsigned>);
static_assert(std::is_same_v<decltype(__mul64hi(1LL, 1LL)), long long>);
static_assert(std::is_same_v<decltype(__dp4a(1, 1, 1)), int> && std::is_same_v<decltype(__dp4a(1u, 1u, 1u)), unsigned>);
static_assert(std::is_same_v<decltype(__sad(1, 1, 1u)), unsigned> && std::is_same_v<decltype(__hadd(1, 1)), int>);

TEST(IntegerIntrinsics, EdgeValues) {
  const std::vector<int_case> cases = {
      // 24-bit products: the high 8 bits of each operand are ignored; bit 23 is the sign.
      INT_CASE(__mul24(0x00FFFFFF, 2), -2),
      INT_CASE(__mul24(0x7FFFFF, 0x7FFFFF), -16777215),
      INT_CASE(__mul24(0x12800000, 2), -16777216),
      INT_CASE(__umul24(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFE000001u),
      // High halves of double-width products.
      INT_CASE(__mulhi(INT_MIN, INT_MIN), 1 << 30),
      INT_CASE(__mulhi(-1, 1), -1),
      INT_CASE(__umulhi(UINT_MAX, UINT_MAX), 0xFFFFFFFEu),
      INT_CASE(__mul64hi(LLONG_MIN, -1), 0),
      INT_CASE(__mul64hi(LLONG_MIN, LLONG_MIN), 1LL << 62),
      INT_CASE(__mul64hi(-1, 1), -1),
      INT_CASE(__umul64hi(ULLONG_MAX, ULLONG_MAX), 0xFFFFFFFFFFFFFFFEULL),
      // Bit reversal.
      INT_CASE(__brev(1u), 0x80000000u),
      INT_CASE(__brev(0x12345678u), 0x1E6A2C48u),
      INT_CASE(__brevll(1ULL), 1ULL << 63),
      INT_CASE(__brevll(0x0123456789ABCDEFULL), 0xF7B3D591E6A2C480ULL),
      // Byte permutes: bytes 0-3 from x, 4-7 from y; bit 3 of a selector fills
      // the byte with the selected byte's sign; the upper 16 bits are ignored.
      INT_CASE(__byte_perm(0x33221100u, 0x77665544u, 0x3210u), 0x33221100u),
      INT_CASE(__byte_perm(0x33221100u, 0x77665544u, 0x7654u), 0x77665544u),
      INT_CASE(__byte_perm(0x33221100u, 0x77665544u, 0x0123u), 0x00112233u),
      INT_CASE(__byte_perm(0x33221100u, 0x77665544u, 0xFFFF4701u), 0x44770011u),
      INT_CASE(__byte_perm(0x0000807Fu, 0u, 0x0098u), 0x7F7FFF00u),
      // Funnel shifts: by shift mod 32, or clamped to 32 for the c forms.
      INT_CASE(__funnelshift_l(0x89ABCDEFu, 0x01234567u, 4u), 0x12345678u),
      INT_CASE(__funnelshift_l(0x89ABCDEFu, 0x01234567u, 36u), 0x12345678u),
      INT_CASE(__funnelshift_lc(0x89ABCDEFu, 0x01234567u, 36u), 0x89ABCDEFu),
      INT_CASE(__funnelshift_l(0x89ABCDEFu, 0x01234567u, 0u), 0x01234567u),
      INT_CASE(__funnelshift_r(0x89ABCDEFu, 0x01234567u, 4u), 0x789ABCDEu),
      INT_CASE(__funnelshift_r(0x89ABCDEFu, 0x01234567u, 32u), 0x89ABCDEFu),
      INT_CASE(__funnelshift_rc(0x89ABCDEFu, 0x01234567u, 40u), 0x01234567u),
      // Sums of absolute differences wrap as 32-bit unsigned sums.
      INT_CASE(__sad(INT_MIN, INT_MAX, 1u), 0u),
      INT_CASE(__sad(-5, 3, 10u), 18u),
      INT_CASE(__usad(0u, UINT_MAX, 5u), 4u),
      // Halving adds: no overflow; rounded down (r forms: up).
      INT_CASE(__hadd(INT_MAX, INT_MAX), INT_MAX),
      INT_CASE(__hadd(-3, 0), -2),
      INT_CASE(__rhadd(-3, 0), -1),
      INT_CASE(__rhadd(INT_MIN, INT_MIN), INT_MIN),
      INT_CASE(__uhadd(UINT_MAX, UINT_MAX), UINT_MAX),
      INT_CASE(__urhadd(UINT_MAX, 0u), 0x80000000u),
      // Byte and half-word dot products.
      INT_CASE(__dp4a(static_cast<int>(0x80808080u), static_cast<int>(0x80808080u), 0), 65536),
      INT_CASE(__dp4a(0xFFFFFFFFu, 0xFFFFFFFFu, 1u), 260101u),
      INT_CASE(__dp4a(make_char4(1, -2, 3, -4), make_char4(5, 6, -7, 8), 10), -50),
      INT_CASE(__dp4a(make_uchar4(255, 1, 2, 3), make_uchar4(255, 4, 5, 6), 0u), 65025u + 4 + 10 + 18),
      INT_CASE(__dp4a(static_cast<int>(0x7F7F7F7Fu), static_cast<int>(0x7F7F7F7Fu), INT_MAX), INT_MIN + 64515),
      INT_CASE(__dp2a_lo(make_short2(-32768, 2), make_char4(-128, 3, 100, 100), 1), 4194311),
      INT_CASE(__dp2a_hi(make_short2(-32768, 2), make_char4(-128, 3, 100, 100), 1), -3276599),
      INT_CASE(__dp2a_lo(make_ushort2(65535, 1), make_uchar4(255, 2, 0, 0), 7u), 65535u * 255 + 2 + 7),
      INT_CASE(__dp2a_hi(make_ushort2(65535, 1), make_uchar4(0, 0, 255, 2), 7u), 65535u * 255 + 2 + 7),
      INT_CASE(__dp2a_lo(static_cast<int>(0xFFFF0001u), static_cast<int>(0x000080FFu), 0), -1 + 128),
  };
  for (const int_case& c : cases) EXPECT_EQ(c.got, c.expected) << c.expr;
}

}  // namespace
