// Arithmetic, comparisons and math of __half and __nv_bfloat16 against the
// exact result (in long double, see exact_sum) rounded by the reference of
// narrow_reference.hpp, and the pair forms lane by lane against the scalar
// ones.
#include "narrow_reference.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace narrow_test;

constexpr std::uint16_t canonical_nan = 0x7FFF;

class mismatches {
 public:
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

// The correctly rounded result of an exact value; a NaN is the canonical one.
std::uint16_t expected_result(const reference_format& r, long double exact) {
  return std::isnan(exact) ? canonical_nan : r.round(exact, mode::rn);
}

template <class Format>
class NarrowArithmetic : public testing::Test {
 protected:
  using T = typename Format::T;
  using T2 = typename Format::T2;
  const reference_format& r = Format::reference();
  const std::vector<std::uint16_t> sample = sample_bits<Format>(300, 11);
  long double value(T v) const { return r.value(Format::bits(v)); }
  T of(std::uint16_t b) const { return Format::from_bits(b); }
  T of_value(long double x) const { return Format::from_bits(r.round(x, mode::rn)); }
};
using formats = testing::Types<half_format, bfloat16_format>;
class format_names {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, half_format> ? "half" : "bfloat16";
  }
};
TYPED_TEST_SUITE(NarrowArithmetic, formats, format_names);

// The quotient of two values of either format lies a nonzero multiple of its
// last bits' quantum away from any value or midpoint (at least 2^-24 of it)
// unless it is one: long double's correctly rounded quotient lies on the same
// side of each, or on it.
TYPED_TEST(NarrowArithmetic, BinaryOperationsRoundOnceFromTheExactResult) {
  using T = typename TestFixture::T;
  struct operation {
    const char* name;
    T (*fn)(T, T);
    long double (*exact)(long double, long double);
  };
  const operation ops[] = {
      {"__hadd", [](T a, T b) { return __hadd(a, b); }, [](long double a, long double b) { return exact_sum(a, b); }},
      {"__hadd_rn", [](T a, T b) { return __hadd_rn(a, b); },
       [](long double a, long double b) { return exact_sum(a, b); }},
      {"+", [](T a, T b) { return a + b; }, [](long double a, long double b) { return exact_sum(a, b); }},
      {"__hsub", [](T a, T b) { return __hsub(a, b); }, [](long double a, long double b) { return exact_sum(a, -b); }},
      {"-", [](T a, T b) { return a - b; }, [](long double a, long double b) { return exact_sum(a, -b); }},
      {"__hmul", [](T a, T b) { return __hmul(a, b); }, [](long double a, long double b) { return a * b; }},
      {"*", [](T a, T b) { return a * b; }, [](long double a, long double b) { return a * b; }},
      {"__hdiv", [](T a, T b) { return __hdiv(a, b); }, [](long double a, long double b) { return a / b; }},
      {"/", [](T a, T b) { return a / b; }, [](long double a, long double b) { return a / b; }},
  };
  mismatches m;
  for (const operation& op : ops)
    for (std::uint16_t a : this->sample)
      for (std::uint16_t b : this->sample)
        m.check(TypeParam::bits(op.fn(this->of(a), this->of(b))),
                expected_result(this->r, op.exact(this->r.value(a), this->r.value(b))),
                [&] { return hex(a) + " " + op.name + " " + hex(b); });
  EXPECT_TRUE(m.none());
}

TYPED_TEST(NarrowArithmetic, FusedMultiplyAddRoundsOnce) {
  mismatches m;
  std::mt19937 gen(5);
  std::uniform_int_distribution<std::size_t> pick(0, this->sample.size() - 1);
  std::uniform_int_distribution<int> any(0, 0xFFFF);
  for (int i = 0; i < 300000; ++i) {
    // From the sample, or any bits at all.
    const auto draw = [&] { return i % 3 == 0 ? static_cast<std::uint16_t>(any(gen)) : this->sample[pick(gen)]; };
    const std::uint16_t a = draw(), b = draw(), c = draw();
    const long double exact = exact_sum(this->r.value(a) * this->r.value(b), this->r.value(c));
    m.check(TypeParam::bits(__hfma(this->of(a), this->of(b), this->of(c))), expected_result(this->r, exact),
            [&] { return "fma(" + hex(a) + ", " + hex(b) + ", " + hex(c) + ")"; });
  }
  EXPECT_TRUE(m.none());
}

// A product on a midpoint between two values plus an addend too small for
// double: rounding the sum to double would leave the tie and round to even.
TEST(NarrowFma, AMidpointProductTippedByATinyAddend) {
  // bfloat16: 3 * 127 = 381 lies between 380 and 382; 380 is even.
  const __nv_bfloat16 a = 3.0f, b = 127.0f;
  const __nv_bfloat16 tiny = __ushort_as_bfloat16(0x0001), neg_tiny = __ushort_as_bfloat16(0x8001);
  EXPECT_EQ(__bfloat162float(__hfma(a, b, tiny)), 382.0f);
  EXPECT_EQ(__bfloat162float(__hfma(a, b, neg_tiny)), 380.0f);
  EXPECT_EQ(__bfloat162float(__hfma(a, b, __float2bfloat16(0.0f))), 380.0f);
  EXPECT_EQ(__bfloat162float(__hfma(-a, b, neg_tiny)), -382.0f);
  // Scaled up: the addend is 2^-260 of the product.
  const __nv_bfloat16 big = __float2bfloat16(std::ldexp(3.0f, 120));
  EXPECT_EQ(__bfloat162float(__hfma(big, b, tiny)), std::ldexp(382.0f, 120));
  // half: 3 * 1365 = 4095 lies between 4094 and 4096; 4096 is even.
  const __half c = 3.0f, d = 1365.0f;
  EXPECT_EQ(__half2float(__hfma(c, d, __ushort_as_half(0x8001))), 4094.0f);
  EXPECT_EQ(__half2float(__hfma(c, d, __ushort_as_half(0x0001))), 4096.0f);
}

// The saturating forms clamp to [+0, 1] (NaN and -0 to +0), relu clamps below
// at +0 and keeps NaN.
TYPED_TEST(NarrowArithmetic, SaturatingAndReluForms) {
  using T = typename TestFixture::T;
  const std::uint16_t one = this->r.round(1.0L, mode::rn);
  const auto sat = [&](long double x) -> std::uint16_t {
    if (std::isnan(x) || x <= 0) return 0;
    return x >= 1 ? one : this->r.round(x, mode::rn);
  };
  mismatches m;
  for (std::uint16_t a : this->sample)
    for (std::uint16_t b : this->sample) {
      const long double x = this->r.value(a), y = this->r.value(b);
      const T ta = this->of(a), tb = this->of(b);
      const auto at = [&](const char* what) { return [=] { return std::string(what) + " " + hex(a) + " " + hex(b); }; };
      m.check(TypeParam::bits(__hadd_sat(ta, tb)), sat(exact_sum(x, y)), at("__hadd_sat"));
      m.check(TypeParam::bits(__hsub_sat(ta, tb)), sat(exact_sum(x, -y)), at("__hsub_sat"));
      m.check(TypeParam::bits(__hmul_sat(ta, tb)), sat(x * y), at("__hmul_sat"));
      m.check(TypeParam::bits(__hfma_sat(ta, tb, ta)), sat(exact_sum(x * y, x)), at("__hfma_sat"));
      const long double f = exact_sum(x * y, y);
      const std::uint16_t relu = std::isnan(f) ? canonical_nan : f > 0 ? this->r.round(f, mode::rn) : 0;
      m.check(TypeParam::bits(__hfma_relu(ta, tb, tb)), relu, at("__hfma_relu"));
    }
  EXPECT_TRUE(m.none());
}

// max and min: a NaN gives the other operand, two NaNs the canonical NaN, +0
// counts above -0; the _nan forms give the canonical NaN for any NaN.
TYPED_TEST(NarrowArithmetic, MaxAndMin) {
  mismatches m;
  for (std::uint16_t a : this->sample)
    for (std::uint16_t b : this->sample) {
      const long double x = this->r.value(a), y = this->r.value(b);
      const bool nan = std::isnan(x) || std::isnan(y);
      std::uint16_t mx, mn;
      if (std::isnan(x) && std::isnan(y)) {
        mx = mn = canonical_nan;
      } else if (nan) {
        mx = mn = std::isnan(x) ? b : a;
      } else if (x == y) {  // the same value, or zeros of either sign
        mx = std::signbit(x) ? b : a;
        mn = std::signbit(x) ? a : b;
      } else {
        mx = x > y ? a : b;
        mn = x < y ? a : b;
      }
      const auto at = [&](const char* what) { return [=] { return std::string(what) + " " + hex(a) + " " + hex(b); }; };
      m.check(TypeParam::bits(__hmax(this->of(a), this->of(b))), mx, at("__hmax"));
      m.check(TypeParam::bits(__hmin(this->of(a), this->of(b))), mn, at("__hmin"));
      m.check(TypeParam::bits(__hmax_nan(this->of(a), this->of(b))), nan ? canonical_nan : mx, at("__hmax_nan"));
      m.check(TypeParam::bits(__hmin_nan(this->of(a), this->of(b))), nan ? canonical_nan : mn, at("__hmin_nan"));
    }
  EXPECT_TRUE(m.none());
}

TYPED_TEST(NarrowArithmetic, ComparisonsOrderedAndUnordered) {
  using T = typename TestFixture::T;
  struct comparison {
    const char* name;
    bool (*fn)(T, T);
    bool (*expected)(long double, long double);
  };
  using L = long double;
  const comparison cmps[] = {
      {"__heq", [](T a, T b) { return __heq(a, b); }, [](L x, L y) { return x == y; }},
      {"__hne", [](T a, T b) { return __hne(a, b); }, [](L x, L y) { return x < y || x > y; }},
      {"__hlt", [](T a, T b) { return __hlt(a, b); }, [](L x, L y) { return x < y; }},
      {"__hle", [](T a, T b) { return __hle(a, b); }, [](L x, L y) { return x <= y; }},
      {"__hgt", [](T a, T b) { return __hgt(a, b); }, [](L x, L y) { return x > y; }},
      {"__hge", [](T a, T b) { return __hge(a, b); }, [](L x, L y) { return x >= y; }},
      {"__hequ", [](T a, T b) { return __hequ(a, b); }, [](L x, L y) { return std::isunordered(x, y) || x == y; }},
      {"__hneu", [](T a, T b) { return __hneu(a, b); }, [](L x, L y) { return x != y; }},
      {"__hltu", [](T a, T b) { return __hltu(a, b); }, [](L x, L y) { return std::isunordered(x, y) || x < y; }},
      {"__hleu", [](T a, T b) { return __hleu(a, b); }, [](L x, L y) { return std::isunordered(x, y) || x <= y; }},
      {"__hgtu", [](T a, T b) { return __hgtu(a, b); }, [](L x, L y) { return std::isunordered(x, y) || x > y; }},
      {"__hgeu", [](T a, T b) { return __hgeu(a, b); }, [](L x, L y) { return std::isunordered(x, y) || x >= y; }},
      {"==", [](T a, T b) { return a == b; }, [](L x, L y) { return x == y; }},
      {"!=", [](T a, T b) { return a != b; }, [](L x, L y) { return x != y; }},
      {"<", [](T a, T b) { return a < b; }, [](L x, L y) { return x < y; }},
      {"<=", [](T a, T b) { return a <= b; }, [](L x, L y) { return x <= y; }},
      {">", [](T a, T b) { return a > b; }, [](L x, L y) { return x > y; }},
      {">=", [](T a, T b) { return a >= b; }, [](L x, L y) { return x >= y; }},
  };
  mismatches m;
  for (const comparison& c : cmps)
    for (std::uint16_t a : this->sample)
      for (std::uint16_t b : this->sample)
        m.check(c.fn(this->of(a), this->of(b)), c.expected(this->r.value(a), this->r.value(b)),
                [&] { return hex(a) + " " + c.name + " " + hex(b); });
  EXPECT_TRUE(m.none());
}

// Negation and absolute value touch the sign bit alone, NaNs included.
TYPED_TEST(NarrowArithmetic, SignAndClassOfEveryValue) {
  mismatches m;
  for (std::uint32_t b = 0; b <= 0xFFFF; ++b) {
    const auto t = this->of(static_cast<std::uint16_t>(b));
    const long double v = this->r.value(static_cast<std::uint16_t>(b));
    const auto at = [&](const char* what) { return [=] { return std::string(what) + " " + hex(b); }; };
    m.check(TypeParam::bits(__hneg(t)), b ^ 0x8000, at("__hneg"));
    m.check(TypeParam::bits(-t), b ^ 0x8000, at("unary -"));
    m.check(TypeParam::bits(__habs(t)), b & 0x7FFF, at("__habs"));
    m.check(__hisnan(t), std::isnan(v), at("__hisnan"));
    m.check(static_cast<unsigned>(__hisinf(t) + 1), std::isinf(v) ? (v > 0 ? 2 : 0) : 1, at("__hisinf + 1"));
  }
  EXPECT_TRUE(m.none());
}

// Every value through each math function, against long double's function
// rounded once. The square root and the reciprocal are correctly rounded
// (as the quotient above); trunc, ceil, floor and rint are exact; the others
// match as long as double's function is within a double ulp and no result
// lies that close to a midpoint.
TYPED_TEST(NarrowArithmetic, MathOfEveryValue) {
  using T = typename TestFixture::T;
  using L = long double;
  struct function {
    const char* name;
    T (*fn)(T);
    L (*exact)(L);
  };
  const function fns[] = {
      {"hsqrt", [](T a) { return hsqrt(a); }, [](L x) { return std::sqrt(x); }},
      {"hrsqrt", [](T a) { return hrsqrt(a); }, [](L x) { return 1 / std::sqrt(x); }},
      {"hrcp", [](T a) { return hrcp(a); }, [](L x) { return 1 / x; }},
      {"hexp", [](T a) { return hexp(a); }, [](L x) { return std::exp(x); }},
      {"hexp2", [](T a) { return hexp2(a); }, [](L x) { return std::exp2(x); }},
      {"hexp10", [](T a) { return hexp10(a); }, [](L x) { return std::pow(10.0L, x); }},
      {"hlog", [](T a) { return hlog(a); }, [](L x) { return std::log(x); }},
      {"hlog2", [](T a) { return hlog2(a); }, [](L x) { return std::log2(x); }},
      {"hlog10", [](T a) { return hlog10(a); }, [](L x) { return std::log10(x); }},
      {"hsin", [](T a) { return hsin(a); }, [](L x) { return std::sin(x); }},
      {"hcos", [](T a) { return hcos(a); }, [](L x) { return std::cos(x); }},
      {"htrunc", [](T a) { return htrunc(a); }, [](L x) { return std::trunc(x); }},
      {"hceil", [](T a) { return hceil(a); }, [](L x) { return std::ceil(x); }},
      {"hfloor", [](T a) { return hfloor(a); }, [](L x) { return std::floor(x); }},
      {"hrint", [](T a) { return hrint(a); }, [](L x) { return std::nearbyint(x); }},
  };
  mismatches m;
  for (const function& f : fns)
    for (std::uint32_t b = 0; b <= 0xFFFF; ++b)
      m.check(TypeParam::bits(f.fn(this->of(static_cast<std::uint16_t>(b)))),
              expected_result(this->r, f.exact(this->r.value(static_cast<std::uint16_t>(b)))),
              [&] { return std::string(f.name) + "(" + hex(b) + ")"; });
  EXPECT_TRUE(m.none());
}

// Each pair function gives, lane by lane, what the scalar one gives for that
// lane, whatever the other lane holds.
TYPED_TEST(NarrowArithmetic, PairFunctionsWorkLaneByLane) {
  using T = typename TestFixture::T;
  using T2 = typename TestFixture::T2;
  const T one = this->of_value(1), zero = this->of_value(0);
  const auto truth = [&](bool b) { return b ? one : zero; };
  struct case2 {
    const char* name;
    std::function<T2(T2, T2)> pair;
    std::function<T(T, T)> scalar;
  };
  const std::vector<case2> cases = {
      {"__hadd2", [](T2 a, T2 b) { return __hadd2(a, b); }, [](T a, T b) { return __hadd(a, b); }},
      {"__hsub2", [](T2 a, T2 b) { return __hsub2(a, b); }, [](T a, T b) { return __hsub(a, b); }},
      {"__hmul2", [](T2 a, T2 b) { return __hmul2(a, b); }, [](T a, T b) { return __hmul(a, b); }},
      {"__h2div", [](T2 a, T2 b) { return __h2div(a, b); }, [](T a, T b) { return __hdiv(a, b); }},
      {"__hadd2_rn", [](T2 a, T2 b) { return __hadd2_rn(a, b); }, [](T a, T b) { return __hadd(a, b); }},
      {"__hsub2_rn", [](T2 a, T2 b) { return __hsub2_rn(a, b); }, [](T a, T b) { return __hsub(a, b); }},
      {"__hmul2_rn", [](T2 a, T2 b) { return __hmul2_rn(a, b); }, [](T a, T b) { return __hmul(a, b); }},
      {"__hadd2_sat", [](T2 a, T2 b) { return __hadd2_sat(a, b); }, [](T a, T b) { return __hadd_sat(a, b); }},
      {"__hsub2_sat", [](T2 a, T2 b) { return __hsub2_sat(a, b); }, [](T a, T b) { return __hsub_sat(a, b); }},
      {"__hmul2_sat", [](T2 a, T2 b) { return __hmul2_sat(a, b); }, [](T a, T b) { return __hmul_sat(a, b); }},
      {"__hfma2", [](T2 a, T2 b) { return __hfma2(a, b, a); }, [](T a, T b) { return __hfma(a, b, a); }},
      {"__hfma2_sat", [](T2 a, T2 b) { return __hfma2_sat(a, b, b); }, [](T a, T b) { return __hfma_sat(a, b, b); }},
      {"__hfma2_relu", [](T2 a, T2 b) { return __hfma2_relu(a, b, b); }, [](T a, T b) { return __hfma_relu(a, b, b); }},
      {"__hmax2", [](T2 a, T2 b) { return __hmax2(a, b); }, [](T a, T b) { return __hmax(a, b); }},
      {"__hmin2", [](T2 a, T2 b) { return __hmin2(a, b); }, [](T a, T b) { return __hmin(a, b); }},
      {"__hmax2_nan", [](T2 a, T2 b) { return __hmax2_nan(a, b); }, [](T a, T b) { return __hmax_nan(a, b); }},
      {"__hmin2_nan", [](T2 a, T2 b) { return __hmin2_nan(a, b); }, [](T a, T b) { return __hmin_nan(a, b); }},
      {"__hneg2", [](T2 a, T2) { return __hneg2(a); }, [](T a, T) { return __hneg(a); }},
      {"__habs2", [](T2 a, T2) { return __habs2(a); }, [](T a, T) { return __habs(a); }},
      {"__hisnan2", [](T2 a, T2) { return __hisnan2(a); }, [&](T a, T) { return truth(__hisnan(a)); }},
      {"__heq2", [](T2 a, T2 b) { return __heq2(a, b); }, [&](T a, T b) { return truth(__heq(a, b)); }},
      {"__hne2", [](T2 a, T2 b) { return __hne2(a, b); }, [&](T a, T b) { return truth(__hne(a, b)); }},
      {"__hlt2", [](T2 a, T2 b) { return __hlt2(a, b); }, [&](T a, T b) { return truth(__hlt(a, b)); }},
      {"__hle2", [](T2 a, T2 b) { return __hle2(a, b); }, [&](T a, T b) { return truth(__hle(a, b)); }},
      {"__hgt2", [](T2 a, T2 b) { return __hgt2(a, b); }, [&](T a, T b) { return truth(__hgt(a, b)); }},
      {"__hge2", [](T2 a, T2 b) { return __hge2(a, b); }, [&](T a, T b) { return truth(__hge(a, b)); }},
      {"__hequ2", [](T2 a, T2 b) { return __hequ2(a, b); }, [&](T a, T b) { return truth(__hequ(a, b)); }},
      {"__hneu2", [](T2 a, T2 b) { return __hneu2(a, b); }, [&](T a, T b) { return truth(__hneu(a, b)); }},
      {"__hltu2", [](T2 a, T2 b) { return __hltu2(a, b); }, [&](T a, T b) { return truth(__hltu(a, b)); }},
      {"__hleu2", [](T2 a, T2 b) { return __hleu2(a, b); }, [&](T a, T b) { return truth(__hleu(a, b)); }},
      {"__hgtu2", [](T2 a, T2 b) { return __hgtu2(a, b); }, [&](T a, T b) { return truth(__hgtu(a, b)); }},
      {"__hgeu2", [](T2 a, T2 b) { return __hgeu2(a, b); }, [&](T a, T b) { return truth(__hgeu(a, b)); }},
      {"h2sqrt", [](T2 a, T2) { return h2sqrt(a); }, [](T a, T) { return hsqrt(a); }},
      {"h2rsqrt", [](T2 a, T2) { return h2rsqrt(a); }, [](T a, T) { return hrsqrt(a); }},
      {"h2rcp", [](T2 a, T2) { return h2rcp(a); }, [](T a, T) { return hrcp(a); }},
      {"h2exp", [](T2 a, T2) { return h2exp(a); }, [](T a, T) { return hexp(a); }},
      {"h2exp2", [](T2 a, T2) { return h2exp2(a); }, [](T a, T) { return hexp2(a); }},
      {"h2exp10", [](T2 a, T2) { return h2exp10(a); }, [](T a, T) { return hexp10(a); }},
      {"h2log", [](T2 a, T2) { return h2log(a); }, [](T a, T) { return hlog(a); }},
      {"h2log2", [](T2 a, T2) { return h2log2(a); }, [](T a, T) { return hlog2(a); }},
      {"h2log10", [](T2 a, T2) { return h2log10(a); }, [](T a, T) { return hlog10(a); }},
      {"h2sin", [](T2 a, T2) { return h2sin(a); }, [](T a, T) { return hsin(a); }},
      {"h2cos", [](T2 a, T2) { return h2cos(a); }, [](T a, T) { return hcos(a); }},
      {"h2trunc", [](T2 a, T2) { return h2trunc(a); }, [](T a, T) { return htrunc(a); }},
      {"h2ceil", [](T2 a, T2) { return h2ceil(a); }, [](T a, T) { return hceil(a); }},
      {"h2floor", [](T2 a, T2) { return h2floor(a); }, [](T a, T) { return hfloor(a); }},
      {"h2rint", [](T2 a, T2) { return h2rint(a); }, [](T a, T) { return hrint(a); }},
      {"+", [](T2 a, T2 b) { return a + b; }, [](T a, T b) { return a + b; }},
      {"-", [](T2 a, T2 b) { return a - b; }, [](T a, T b) { return a - b; }},
      {"*", [](T2 a, T2 b) { return a * b; }, [](T a, T b) { return a * b; }},
      {"/", [](T2 a, T2 b) { return a / b; }, [](T a, T b) { return a / b; }},
      {"unary -", [](T2 a, T2) { return -a; }, [](T a, T) { return -a; }},
  };
  struct boolean_case {
    const char* name;
    bool (*pair)(T2, T2);
    bool (*scalar)(T, T);
    unsigned (*mask)(T2, T2);
  };
  const boolean_case booleans[] = {
      {"eq", [](T2 a, T2 b) { return __hbeq2(a, b); }, [](T a, T b) { return __heq(a, b); },
       [](T2 a, T2 b) { return __heq2_mask(a, b); }},
      {"ne", [](T2 a, T2 b) { return __hbne2(a, b); }, [](T a, T b) { return __hne(a, b); },
       [](T2 a, T2 b) { return __hne2_mask(a, b); }},
      {"lt", [](T2 a, T2 b) { return __hblt2(a, b); }, [](T a, T b) { return __hlt(a, b); },
       [](T2 a, T2 b) { return __hlt2_mask(a, b); }},
      {"le", [](T2 a, T2 b) { return __hble2(a, b); }, [](T a, T b) { return __hle(a, b); },
       [](T2 a, T2 b) { return __hle2_mask(a, b); }},
      {"gt", [](T2 a, T2 b) { return __hbgt2(a, b); }, [](T a, T b) { return __hgt(a, b); },
       [](T2 a, T2 b) { return __hgt2_mask(a, b); }},
      {"ge", [](T2 a, T2 b) { return __hbge2(a, b); }, [](T a, T b) { return __hge(a, b); },
       [](T2 a, T2 b) { return __hge2_mask(a, b); }},
      {"equ", [](T2 a, T2 b) { return __hbequ2(a, b); }, [](T a, T b) { return __hequ(a, b); },
       [](T2 a, T2 b) { return __hequ2_mask(a, b); }},
      {"neu", [](T2 a, T2 b) { return __hbneu2(a, b); }, [](T a, T b) { return __hneu(a, b); },
       [](T2 a, T2 b) { return __hneu2_mask(a, b); }},
      {"ltu", [](T2 a, T2 b) { return __hbltu2(a, b); }, [](T a, T b) { return __hltu(a, b); },
       [](T2 a, T2 b) { return __hltu2_mask(a, b); }},
      {"leu", [](T2 a, T2 b) { return __hbleu2(a, b); }, [](T a, T b) { return __hleu(a, b); },
       [](T2 a, T2 b) { return __hleu2_mask(a, b); }},
      {"gtu", [](T2 a, T2 b) { return __hbgtu2(a, b); }, [](T a, T b) { return __hgtu(a, b); },
       [](T2 a, T2 b) { return __hgtu2_mask(a, b); }},
      {"geu", [](T2 a, T2 b) { return __hbgeu2(a, b); }, [](T a, T b) { return __hgeu(a, b); },
       [](T2 a, T2 b) { return __hgeu2_mask(a, b); }},
      {"==", [](T2 a, T2 b) { return a == b; }, [](T a, T b) { return __heq(a, b); }, nullptr},
      {"!=", [](T2 a, T2 b) { return a != b; }, [](T a, T b) { return __hneu(a, b); }, nullptr},
      {"<", [](T2 a, T2 b) { return a < b; }, [](T a, T b) { return __hlt(a, b); }, nullptr},
      {">=", [](T2 a, T2 b) { return a >= b; }, [](T a, T b) { return __hge(a, b); }, nullptr},
  };
  mismatches m;
  std::mt19937 gen(3);
  std::uniform_int_distribution<std::size_t> pick(0, this->sample.size() - 1);
  for (int i = 0; i < 4000; ++i) {
    const T a = this->of(this->sample[pick(gen)]), b = this->of(this->sample[pick(gen)]);
    const T c = this->of(this->sample[pick(gen)]), d = this->of(this->sample[pick(gen)]);
    const T2 p = TypeParam::pair(a, c), q = TypeParam::pair(b, d);
    const auto at = [&](const char* what) {
      return [=] {
        return std::string(what) + " (" + hex(TypeParam::bits(a)) + ", " + hex(TypeParam::bits(c)) + ") (" +
               hex(TypeParam::bits(b)) + ", " + hex(TypeParam::bits(d)) + ")";
      };
    };
    for (const case2& k : cases) {
      const T2 got = k.pair(p, q);
      m.check(TypeParam::bits(got.x), TypeParam::bits(k.scalar(a, b)), at(k.name));
      m.check(TypeParam::bits(got.y), TypeParam::bits(k.scalar(c, d)), at(k.name));
    }
    for (const boolean_case& k : booleans) {
      const bool low = k.scalar(a, b), high = k.scalar(c, d);
      m.check(k.pair(p, q), low && high, at(k.name));
      if (k.mask != nullptr) m.check(k.mask(p, q), (low ? 0xFFFFu : 0u) | (high ? 0xFFFF0000u : 0u), at(k.name));
    }
  }
  EXPECT_TRUE(m.none());
}

// Compound assignment, increments and the pair's moves between lanes.
TYPED_TEST(NarrowArithmetic, AssignmentIncrementAndLaneMoves) {
  using T = typename TestFixture::T;
  using T2 = typename TestFixture::T2;
  const auto f = [](T v) { return TypeParam::to_float(v); };
  T v = this->of_value(2);
  v += this->of_value(3);
  EXPECT_EQ(f(v), 5.0f);
  v *= this->of_value(4);
  EXPECT_EQ(f(v), 20.0f);
  v -= this->of_value(8);
  EXPECT_EQ(f(v), 12.0f);
  v /= this->of_value(3);
  EXPECT_EQ(f(v), 4.0f);
  EXPECT_EQ(f(v++), 4.0f);
  EXPECT_EQ(f(++v), 6.0f);
  EXPECT_EQ(f(v--), 6.0f);
  EXPECT_EQ(f(--v), 4.0f);
  T2 p = TypeParam::pair(this->of_value(1), this->of_value(-2));
  p += p;
  ++p;
  EXPECT_EQ(f(p.x), 3.0f);
  EXPECT_EQ(f(p.y), -3.0f);
  EXPECT_EQ(f((-p).x), -3.0f);
}

TEST(NarrowPairs, LaneMovesOfHalf2) {
  const __half2 a = __floats2half2_rn(1.0f, 2.0f), b = make_half2(__float2half(3.0f), __float2half(4.0f));
  const auto lanes = [](__half2 p) { return std::vector<float>{__low2float(p), __high2float(p)}; };
  using v = std::vector<float>;
  EXPECT_EQ(lanes(__lows2half2(a, b)), (v{1, 3}));
  EXPECT_EQ(lanes(__highs2half2(a, b)), (v{2, 4}));
  EXPECT_EQ(lanes(__lowhigh2highlow(a)), (v{2, 1}));
  EXPECT_EQ(lanes(__low2half2(a)), (v{1, 1}));
  EXPECT_EQ(lanes(__high2half2(a)), (v{2, 2}));
  EXPECT_EQ(lanes(__half2half2(__high2half(b))), (v{4, 4}));
  EXPECT_EQ(lanes(__halves2half2(__low2half(b), __low2half(a))), (v{3, 1}));
  EXPECT_EQ(lanes(__float2half2_rn(0.5f)), (v{0.5f, 0.5f}));
  const __half2_raw raw = a;
  EXPECT_EQ(raw.x, 0x3C00);
  EXPECT_EQ(raw.y, 0x4000);
  EXPECT_EQ(__half_as_short(__float2half(-2.0f)), static_cast<short>(0xC000));
  EXPECT_EQ(__half2float(__short_as_half(static_cast<short>(0xC000))), -2.0f);
}

TEST(NarrowPairs, LaneMovesOfBfloat162) {
  const __nv_bfloat162 a = __floats2bfloat162_rn(1.0f, 2.0f);
  const __nv_bfloat162 b = make_bfloat162(__float2bfloat16(3.0f), __float2bfloat16(4.0f));
  const auto lanes = [](__nv_bfloat162 p) { return std::vector<float>{__low2float(p), __high2float(p)}; };
  using v = std::vector<float>;
  EXPECT_EQ(lanes(__lows2bfloat162(a, b)), (v{1, 3}));
  EXPECT_EQ(lanes(__highs2bfloat162(a, b)), (v{2, 4}));
  EXPECT_EQ(lanes(__lowhigh2highlow(a)), (v{2, 1}));
  EXPECT_EQ(lanes(__low2bfloat162(a)), (v{1, 1}));
  EXPECT_EQ(lanes(__high2bfloat162(a)), (v{2, 2}));
  EXPECT_EQ(lanes(__bfloat162bfloat162(__high2bfloat16(b))), (v{4, 4}));
  EXPECT_EQ(lanes(__halves2bfloat162(__low2bfloat16(b), __low2bfloat16(a))), (v{3, 1}));
  EXPECT_EQ(lanes(__float2bfloat162_rn(0.5f)), (v{0.5f, 0.5f}));
  const __nv_bfloat162_raw raw = a;
  EXPECT_EQ(raw.x, 0x3F80);
  EXPECT_EQ(raw.y, 0x4000);
  EXPECT_EQ(__bfloat16_as_short(__float2bfloat16(-2.0f)), static_cast<short>(0xC000));
  EXPECT_EQ(__bfloat162float(__short_as_bfloat16(static_cast<short>(0xC000))), -2.0f);
}

#if ZIVIRAD_HOSTRT_HAVE_FLOAT2
TEST(NarrowPairs, ThroughFloat2) {
  const float2 h = __half22float2(__float22half2_rn(make_float2(1.5f, 1.0f / 3)));
  EXPECT_EQ(h.x, 1.5f);
  EXPECT_EQ(h.y, __half2float(__float2half(1.0f / 3)));
  const float2 b = __bfloat1622float2(__float22bfloat162_rn(make_float2(-2.5f, 1.0f / 3)));
  EXPECT_EQ(b.x, -2.5f);
  EXPECT_EQ(b.y, __bfloat162float(__float2bfloat16(1.0f / 3)));
}
#endif  // ZIVIRAD_HOSTRT_HAVE_FLOAT2

}  // namespace
