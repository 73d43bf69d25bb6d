// Conversions of __half and __nv_bfloat16 from and to float, double and the
// integers, in every rounding mode, against the reference rounding of
// narrow_reference.hpp: every value of each format, floats at and around
// every boundary between two values, random floats and doubles, integers.
#include "narrow_reference.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace narrow_test;

// Counts mismatches and keeps the first few, so that a fault shows once
// rather than 65,536 times.
class mismatches {
 public:
  // what() names the case; it is called on a mismatch only.
  template <class What>
  void check(unsigned got, unsigned expected, What what) {
    if (got == expected) return;
    if (++count_ <= 5) first_ += what() + ": got " + hex(got) + ", expected " + hex(expected) + "\n";
  }
  testing::AssertionResult none() const {
    if (count_ == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << count_ << " mismatches, the first:\n" << first_;
  }

 private:
  long count_ = 0;
  std::string first_;
};

std::string describe(long double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.21Lg", x);
  return buf;
}

// The documented rule for a NaN: its sign and the leading bits of its
// payload; the quiet NaN of its sign when those are all zero.
std::uint16_t expected_nan(const reference_format& r, bool negative, std::uint64_t payload, int payload_bits) {
  std::uint64_t frac = payload >> (payload_bits - r.frac_bits());
  if (frac == 0) frac = std::uint64_t{1} << (r.frac_bits() - 1);
  return static_cast<std::uint16_t>((negative ? 0x8000 : 0) | r.inf() | frac);
}

// f as a double, bit by bit for a NaN (a conversion would quiet a signalling one).
double widen(float f) {
  if (!std::isnan(f)) return f;
  const std::uint32_t fb = float_bits(f);
  const std::uint64_t db = static_cast<std::uint64_t>(fb >> 31) << 63 | 0x7FF0000000000000ull |
                           static_cast<std::uint64_t>(fb & 0x7FFFFF) << 29;
  double d;
  std::memcpy(&d, &db, sizeof d);
  return d;
}

template <class Format>
class NarrowConversions : public testing::Test {};
using formats = testing::Types<half_format, bfloat16_format>;
class format_names {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, half_format> ? "half" : "bfloat16";
  }
};
TYPED_TEST_SUITE(NarrowConversions, formats, format_names);

TYPED_TEST(NarrowConversions, EveryValueToFloatAndBackIsExact) {
  using F = TypeParam;
  const reference_format& r = F::reference();
  mismatches m;
  for (std::uint32_t b = 0; b <= 0xFFFF; ++b) {
    const float f = F::to_float(F::from_bits(static_cast<std::uint16_t>(b)));
    const long double v = r.value(static_cast<std::uint16_t>(b));
    const std::string at = hex(b);
    if (std::isnan(v)) {
      // A NaN's payload moves to the top of float's.
      const std::uint32_t fb = float_bits(f);
      m.check(std::isnan(f) && (fb >> 31) == (b >> 15) && (fb & ((1u << (23 - r.frac_bits())) - 1)) == 0 &&
                  ((fb & 0x7FFFFF) >> (23 - r.frac_bits())) == (b & ((1u << r.frac_bits()) - 1)),
              1, [&] { return std::string(at + " to float keeps the NaN's sign and payload"); });
    } else {
      m.check(static_cast<long double>(f) == v && std::signbit(f) == std::signbit(v), 1,
              [&] { return std::string(at + " to float: " + describe(f) + " for " + describe(v)); });
    }
    for (mode md : all_modes)
      m.check(F::bits(F::from_float(f, md)), b, [&] { return std::string(at + " back from float, " + name(md)); });
    m.check(F::bits(F::from_double(widen(f))), b, [&] { return std::string(at + " back from double"); });
  }
  EXPECT_TRUE(m.none());
}

TYPED_TEST(NarrowConversions, FloatsAtAndAroundEveryBoundaryInEveryMode) {
  using F = TypeParam;
  const reference_format& r = F::reference();
  mismatches m;
  long ties = 0;
  for (int k = 0; k < r.inf(); ++k) {
    const float lo = static_cast<float>(r.field_value(k));
    const float mid = static_cast<float>(r.midpoint(k));  // exact: one bit more than the format
    const float hi = static_cast<float>(r.field_value(k + 1));
    const float candidates[] = {lo,  std::nextafter(lo, INFINITY),  std::nextafter(mid, 0.0f),
                                mid, std::nextafter(mid, INFINITY), std::nextafter(hi, 0.0f)};
    ties += static_cast<long double>(mid) == r.midpoint(k);
    for (float c : candidates) {
      if (!std::isfinite(c)) continue;
      for (float x : {c, -c})
        for (mode md : all_modes)
          m.check(F::bits(F::from_float(x, md)), r.round(x, md),
                  [&] { return std::string(describe(x) + " " + name(md)); });
    }
  }
  EXPECT_EQ(ties, r.inf());  // every midpoint was a float, so every tie was tried
  EXPECT_TRUE(m.none());
}

TYPED_TEST(NarrowConversions, RandomFloatsInEveryMode) {
  using F = TypeParam;
  const reference_format& r = F::reference();
  mismatches m;
  std::mt19937 gen(20270104);
  for (int i = 0; i < (1 << 20); ++i) {
    const std::uint32_t fb = static_cast<std::uint32_t>(gen());
    const float x = float_from_bits(fb);
    for (mode md : all_modes) {
      const unsigned expected =
          std::isnan(x) ? expected_nan(r, fb >> 31, fb & 0x7FFFFF, 23) : r.round(static_cast<long double>(x), md);
      m.check(F::bits(F::from_float(x, md)), expected,
              [&] { return std::string("float bits " + std::to_string(fb) + " " + name(md)); });
    }
  }
  EXPECT_TRUE(m.none());
}

// One double ulp off a midpoint is within a float ulp of it: a conversion
// through float would meet a tie there and round to even, half of the time
// the wrong way.
TYPED_TEST(NarrowConversions, DoublesRoundOnceToNearest) {
  using F = TypeParam;
  const reference_format& r = F::reference();
  mismatches m;
  for (int k = 0; k < r.inf(); ++k) {
    const double mid = static_cast<double>(r.midpoint(k));
    for (double c : {std::nextafter(mid, 0.0), mid, std::nextafter(mid, INFINITY)})
      for (double x : {c, -c})
        m.check(F::bits(F::from_double(x)), r.round(x, mode::rn), [&] { return std::string(describe(x)); });
  }
  std::mt19937_64 gen(7);
  std::uniform_int_distribution<int> exponent(1023 - 150, 1023 + 130);
  for (int i = 0; i < (1 << 18); ++i) {
    std::uint64_t b = gen() & 0x800FFFFFFFFFFFFFull;
    b |= static_cast<std::uint64_t>(exponent(gen)) << 52;
    double x;
    std::memcpy(&x, &b, sizeof x);
    m.check(F::bits(F::from_double(x)), r.round(x, mode::rn), [&] { return std::string(describe(x)); });
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double x : {1e300, -1e300, 1e-300, -1e-300, 4.9e-324, double{INFINITY}, -double{INFINITY}, 0.0, -0.0})
    m.check(F::bits(F::from_double(x)), r.round(x, mode::rn), [&] { return std::string(describe(x)); });
  std::uint64_t nan_bits;
  std::memcpy(&nan_bits, &nan, sizeof nan_bits);
  m.check(F::bits(F::from_double(nan)), expected_nan(r, false, nan_bits & 0xFFFFFFFFFFFFFull, 52),
          [&] { return std::string("NaN"); });
  m.check(F::bits(F::from_double(-nan)), expected_nan(r, true, nan_bits & 0xFFFFFFFFFFFFFull, 52),
          [&] { return std::string("-NaN"); });
  EXPECT_TRUE(m.none());
}

// ---- integers ----

template <class Format, class I>
struct integer_functions;

#define INTEGER_FUNCTIONS(Format, I, from, to)                                           \
  template <>                                                                            \
  struct integer_functions<Format, I> {                                                  \
    using T = typename Format::T;                                                        \
    static constexpr T (*from_int[4])(I) = {from##_rn, from##_rz, from##_rd, from##_ru}; \
    static constexpr I (*to_int[4])(T) = {to##_rn, to##_rz, to##_rd, to##_ru};           \
  };
INTEGER_FUNCTIONS(half_format, short, __short2half, __half2short)
INTEGER_FUNCTIONS(half_format, unsigned short, __ushort2half, __half2ushort)
INTEGER_FUNCTIONS(half_format, int, __int2half, __half2int)
INTEGER_FUNCTIONS(half_format, unsigned, __uint2half, __half2uint)
INTEGER_FUNCTIONS(half_format, long long, __ll2half, __half2ll)
INTEGER_FUNCTIONS(half_format, unsigned long long, __ull2half, __half2ull)
INTEGER_FUNCTIONS(bfloat16_format, short, __short2bfloat16, __bfloat162short)
INTEGER_FUNCTIONS(bfloat16_format, unsigned short, __ushort2bfloat16, __bfloat162ushort)
INTEGER_FUNCTIONS(bfloat16_format, int, __int2bfloat16, __bfloat162int)
INTEGER_FUNCTIONS(bfloat16_format, unsigned, __uint2bfloat16, __bfloat162uint)
INTEGER_FUNCTIONS(bfloat16_format, long long, __ll2bfloat16, __bfloat162ll)
INTEGER_FUNCTIONS(bfloat16_format, unsigned long long, __ull2bfloat16, __bfloat162ull)
#undef INTEGER_FUNCTIONS

// Every integer of up to 16 bits, and wider ones of every magnitude.
template <class I>
std::vector<I> sample_integers() {
  std::vector<I> v;
  if constexpr (sizeof(I) <= 2) {
    for (long long i = std::numeric_limits<I>::min(); i <= std::numeric_limits<I>::max(); ++i)
      v.push_back(static_cast<I>(i));
  } else {
    v = {std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), 0, 1, static_cast<I>(-1)};
    std::mt19937_64 gen(sizeof(I) * 31 + std::is_signed_v<I>);
    for (int i = 0; i < 200000; ++i) v.push_back(static_cast<I>(gen() >> (i % 64)));
  }
  return v;
}

// The value rounded to an integer in mode m, saturated; NaN as documented.
template <class I>
I expected_integer(long double v, mode m) {
  if (std::isnan(v)) return sizeof(I) == 8 ? static_cast<I>(0x8000000000000000ull) : I{0};
  long double t = 0;
  switch (m) {
    case mode::rn: t = std::nearbyint(v); break;  // the default rounding: to nearest, ties to even
    case mode::rz: t = std::trunc(v); break;
    case mode::rd: t = std::floor(v); break;
    case mode::ru: t = std::ceil(v); break;
  }
  if (t <= static_cast<long double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (t >= static_cast<long double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(t);
}

template <class Format, class I>
void check_integers(mismatches& m) {
  using fn = integer_functions<Format, I>;
  const reference_format& r = Format::reference();
  const std::string type = std::to_string(sizeof(I) * 8) + (std::is_signed_v<I> ? "-bit signed" : "-bit unsigned");
  for (I v : sample_integers<I>())
    for (int md = 0; md < 4; ++md)
      m.check(Format::bits(fn::from_int[md](v)), r.round(static_cast<long double>(v), all_modes[md]),
              [&] { return std::string("from " + type + " " + std::to_string(v) + " " + name(all_modes[md])); });
  for (std::uint32_t b = 0; b <= 0xFFFF; ++b) {
    const long double v = r.value(static_cast<std::uint16_t>(b));
    for (int md = 0; md < 4; ++md) {
      const I got = fn::to_int[md](Format::from_bits(static_cast<std::uint16_t>(b)));
      const I expected = expected_integer<I>(v, all_modes[md]);
      if (got != expected)
        m.check(1, 0, [&] {
          return std::string(hex(b) + " to " + type + " " + name(all_modes[md]) + ": got " + std::to_string(got) +
                             ", expected " + std::to_string(expected));
        });
    }
  }
}

TYPED_TEST(NarrowConversions, IntegersBothWaysInEveryMode) {
  mismatches m;
  check_integers<TypeParam, short>(m);
  check_integers<TypeParam, unsigned short>(m);
  check_integers<TypeParam, int>(m);
  check_integers<TypeParam, unsigned>(m);
  check_integers<TypeParam, long long>(m);
  check_integers<TypeParam, unsigned long long>(m);
  EXPECT_TRUE(m.none());
}

// What the types' own constructors and conversions do: from float and double
// to nearest, from integers to nearest, to integers toward zero.
TYPED_TEST(NarrowConversions, ConstructorsAndConversionOperators) {
  using F = TypeParam;
  using T = typename F::T;
  const reference_format& r = F::reference();
  mismatches m;
  for (int i = -70000; i <= 70000; i += 7) {
    const T from_int = i;
    const T from_ll = static_cast<long long>(i) * (1LL << 20);
    m.check(F::bits(from_int), r.round(i, mode::rn), [&] { return std::string("T(int " + std::to_string(i) + ")"); });
    m.check(F::bits(from_ll), r.round(static_cast<long double>(static_cast<long long>(i) * (1LL << 20)), mode::rn),
            [&] { return std::string("T(long long)"); });
    const T h = static_cast<float>(i) / 64.0f;
    const int to_int = h;
    const long long to_ll = h;
    m.check(static_cast<unsigned>(to_int), static_cast<unsigned>(expected_integer<int>(r.value(F::bits(h)), mode::rz)),
            [&] { return std::string("int(T)"); });
    m.check(static_cast<unsigned>(to_ll),
            static_cast<unsigned>(expected_integer<long long>(r.value(F::bits(h)), mode::rz)),
            [&] { return std::string("long long(T)"); });
    const double d = std::ldexp(static_cast<double>(i) + 0.5, -9);
    const T from_double = d;
    m.check(F::bits(from_double), r.round(d, mode::rn), [&] { return std::string("T(double " + describe(d) + ")"); });
  }
  EXPECT_TRUE(m.none());
  EXPECT_FALSE(static_cast<bool>(F::from_bits(0x8000)));
  EXPECT_FALSE(static_cast<bool>(F::from_bits(0x0000)));
  EXPECT_TRUE(static_cast<bool>(F::from_bits(0x0001)));
  EXPECT_TRUE(static_cast<bool>(F::from_bits(0x7FFF)));
  const float f = F::from_bits(r.round(-2.5L, mode::rn));
  EXPECT_EQ(f, -2.5f);
}

}  // namespace
