// Cases both complex types share, run on the host and inside a kernel for either type.
#pragma once

#include "zivirad/zivirad.hpp"

#include "bits.hpp"
#include "device.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace zivirad::test::complex {

// Declared but not defined, so a test instantiated for a type without a specialization stops at
// compile time. The range constants stay double in both specializations because the case tables
// hold doubles.
template <class C>
struct traits;

template <>
struct traits<cmp::cucomp128> {
  using real = double;
  // The type has no public two-argument constructor, so the free function is the way to set both
  // parts.
  ZIVIRAD_HD static cmp::cucomp128 make(double re, double im) { return cmp::dtocomp(re, im); }
  static constexpr double tiny = 1e-200;  // its square underflows to zero
  static constexpr double big = 1e200;    // its square overflows
  static constexpr double huge = 1000;    // its exponential overflows
  // The exponential overflows above about 709.78. 709.5 lies below that, but doubling the result
  // adds ln 2, about 0.69, to the exponent and gives 710.19, which is above it.
  static constexpr double edge = 709.5;   // its exponential is finite, twice that is not
};

// The same four roles within float's range: 1e-60 is below the smallest subnormal, 1e40 is above
// the largest float, and the exponential overflows above about 88.72, so 88.5 is finite but 88.5 +
// 0.69 is not.
template <>
struct traits<cmp::cucomp64> {
  using real = float;
  ZIVIRAD_HD static cmp::cucomp64 make(float re, float im) { return cmp::dtocomp64(re, im); }
  static constexpr double tiny = 1e-30;
  static constexpr double big = 1e20;
  static constexpr double huge = 200;
  static constexpr double edge = 88.5;
};

// ---- values: operators, accessors and functions ----

// clang-format off
enum class fn { add, sub, mul, div, adds, subs, muls, divs, neg, conj, real, imag, abs, mag, arg, argfree,
                // Failure traces print the enumerator's number, counted from add = 0: exp is 16
                // and pow is 24. Inserting a name shifts the numbers after it.
                exp, log, sin, cos, tan, sinh, cosh, tanh, pow };
// clang-format on

enum class match {
  bits,   // same value, sign of zero included; any NaN for a NaN
  value,  // as bits, but either sign of zero
  near,   // within a few units of rounding of |expected|
};

// Operands and expected parts in double, rounded to the type under test;
// a scalar operand is br, a scalar result er (with ei = 0).
struct vcase {
  fn f;
  double ar, ai, br, bi;
  double er, ei;
  // Last in the struct so that a row may leave it out and get the strictest comparison.
  match m = match::bits;
};

// The one evaluator for host and device, so both run the same expression. Scalar results travel in
// the real part with a zero imaginary part, which lets one output type serve every function.
template <class C>
ZIVIRAD_HD C eval(const vcase& c) {
  using T = typename traits<C>::real;
  // Operands are narrowed before the operation, so the underflow and overflow cases happen in the
  // precision under test and not in double.
  const C a = traits<C>::make(static_cast<T>(c.ar), static_cast<T>(c.ai));
  const C b = traits<C>::make(static_cast<T>(c.br), static_cast<T>(c.bi));
  const T x = static_cast<T>(c.br);
  const T zero = 0;
  switch (c.f) {
    case fn::add: return a + b;
    case fn::sub: return a - b;
    case fn::mul: return a * b;
    case fn::div: return a / b;
    // Calls the scalar overload and not a complex addition with x converted. The difference shows
    // in the sign of zero: (1, -0) + 3 keeps -0, while adding (3, 0) would turn it into +0.
    case fn::adds: return a + x;
    case fn::subs: return a - x;
    case fn::muls: return a * x;
    case fn::divs: return a / x;
    case fn::neg: return -a;
    case fn::conj: return cmp::conj(a);
    case fn::real: return traits<C>::make(cmp::real(a), zero);
    case fn::imag: return traits<C>::make(cmp::imag(a), zero);
    case fn::abs: return traits<C>::make(cmp::abs(a), zero);
    case fn::mag: return traits<C>::make(a.mag(), zero);
    case fn::arg: return traits<C>::make(a.arg(), zero);
    case fn::argfree: return traits<C>::make(cmp::arg(a), zero);
    case fn::exp: return cmp::exp(a);
    case fn::log: return cmp::log(a);
    case fn::sin: return cmp::sin(a);
    case fn::cos: return cmp::cos(a);
    case fn::tan: return cmp::tan(a);
    case fn::sinh: return cmp::sinh(a);
    case fn::cosh: return cmp::cosh(a);
    case fn::tanh: return cmp::tanh(a);
    case fn::pow: return cmp::pow(a, b);
  }
  // Reached only by a value outside the enumeration, which then reads as (0, 0).
  return C();
}

template <class C>
ZIVIRAD_KERNEL void eval_kf(const vcase* cases, C* out, int n) {
  // Flat index over the grid: thread 5 of block 1, with 128 threads per block, handles case 133.
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  // The grid is rounded up to whole blocks, so surplus threads in the last one must neither read
  // nor write.
  if (i < n) out[i] = eval<C>(cases[i]);
}

// The scale matters to near alone. near suits finite expectations only: with an infinite or NaN
// expected part the difference is infinite or NaN, or the tolerance is, and the test says nothing
// useful.
template <class T>
testing::AssertionResult part_matches(T got, T expected, match m, double scale) {
  if (m == match::near) {
    // The tolerance follows the size of the whole complex result, not of this part. exp(i pi) in
    // float has a sine of about -8.7e-8 because pi itself is rounded; that passes as near zero
    // since the scale is 1 and the tolerance about 1.9e-6.
    const double tol = 16 * std::numeric_limits<T>::epsilon() * scale;
    if (std::fabs(static_cast<double>(got) - static_cast<double>(expected)) <= tol) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got " << describe(got) << ", expected " << describe(expected) << " within "
                                       << tol;
  }
  // -0 == 0 holds, so this accepts any pair of zeros. Nonzero parts fall through to the exact
  // comparison.
  if (m == match::value && got == 0 && expected == 0) return testing::AssertionSuccess();
  return same_value(got, expected);
}

// Runs the cases on the host against the expected values, and in one kernel
// against the host.
template <class C>
void check_values(const std::vector<vcase>& cases) {
  using T = typename traits<C>::real;
  device_array<vcase> dcases(cases);
  device_array<C> dout(cases.size());
  const int n = static_cast<int>(cases.size());
  // Rounds up to blocks of 128 threads: 130 cases take 2 blocks, whose last 126 threads are idle.
  zivirad::launch_kernel(eval_kf<C>, (n + 127) / 128, 128, dcases.get(), dout.get(), n);
  // A fatal assertion returns from this function at once, so the output of a failed kernel is
  // never compared. It also requires the function to return void.
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<C> device = dout.to_host();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const vcase& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": fn " << static_cast<int>(c.f) << " a = (" << c.ar << ", "
                                    << c.ai << "), b = (" << c.br << ", " << c.bi << ")");
    // The host result is checked against the table and is then the reference for the device, so a
    // wrong table entry shows up as a host failure and not also as a device one.
    const C host = eval<C>(c);
    const T er = static_cast<T>(c.er);
    const T ei = static_cast<T>(c.ei);
    // Taken from the unrounded doubles. It is zero for an expected (0, 0), which leaves near no
    // tolerance at all, so such rows use the other kinds of match.
    const double scale = std::hypot(c.er, c.ei);
    EXPECT_TRUE(part_matches(host.re, er, c.m, scale)) << "real part";
    EXPECT_TRUE(part_matches(host.im, ei, c.m, scale)) << "imaginary part";
    EXPECT_TRUE(device_matches(device[i].re, host.re)) << "real part on the device";
    EXPECT_TRUE(device_matches(device[i].im, host.im)) << "imaginary part on the device";
  }
}

// Doubles like the table columns; the conversion to float keeps an infinity infinite and a NaN a
// NaN.
constexpr double inf = zivirad::inf;
constexpr double nan = zivirad::nan;
constexpr double half_pi = 1.5707963267948966;  // atan2(1, 0)
constexpr double m_pi = 3.141592653589793;      // atan2(0, -1), the double nearest pi

// Small whole operands keep the expected parts exact. (13 + i) / (3 - 5i) is (34, 68) over the
// squared norm 34, hence (1, 2). For big over big the norm is infinite: the real part is inf /
// inf, a NaN, and the imaginary part 0 / inf, a zero.
template <class C>
std::vector<vcase> arithmetic_cases() {
  const double tiny = traits<C>::tiny, big = traits<C>::big;
  return {
      {fn::add, 1, 2, 3, -5, 4, -3},
      {fn::sub, 1, 2, 3, -5, -2, 7},
      {fn::mul, 1, 2, 3, -5, 13, 1},
      {fn::div, 1, 1, 1, -1, 0, 1},
      {fn::div, 13, 1, 3, -5, 1, 2},
      {fn::div, 1, 1, 0, 0, inf, inf},
      {fn::div, 1, 1, -0.0, -0.0, inf, inf},
      {fn::div, 1, 1, nan, 0, inf, inf},  // a NaN squared norm is not above zero
      {fn::div, 1, 1, 0, nan, inf, inf},
      {fn::div, 1, 0, tiny, 0, inf, inf},  // the squared norm underflows
      {fn::div, big, 0, big, 0, nan, 0},   // no scaling: the squared norm overflows
      {fn::adds, 1, 2, 3, 0, 4, 2},
      {fn::adds, 1, -0.0, 3, 0, 4, -0.0},  // the imaginary part is left alone
      {fn::subs, 1, 2, 3, 0, -2, 2},
      {fn::muls, 1, 2, 3, 0, 3, 6},
      {fn::muls, 1, 2, -0.0, 0, -0.0, -0.0},
      {fn::divs, 1, 2, 4, 0, 0.25, 0.5},
      {fn::divs, 1, 1, 0, 0, inf, inf},
      {fn::divs, 1, 1, -0.0, 0, inf, inf},
      {fn::divs, -1, -1, 0, 0, inf, inf},  // +infinity whatever the signs
      {fn::divs, 1, 1, nan, 0, nan, nan},  // unlike a complex NaN divisor
      {fn::divs, 1, 0, tiny, 0, 1 / tiny, 0},
      {fn::neg, 0, 0, 0, 0, -0.0, -0.0},
      {fn::neg, 1, -2, 0, 0, -1, 2},
      {fn::neg, -0.0, inf, 0, 0, 0, -inf},
      {fn::conj, 1, 0, 0, 0, 1, -0.0},
      {fn::conj, 1, -2, 0, 0, 1, 2},
      {fn::real, 3, -4, 0, 0, 3, 0},
      {fn::imag, 3, -4, 0, 0, -4, 0},
      {fn::abs, 3, -4, 0, 0, 5, 0},
      {fn::mag, 3, 4, 0, 0, 5, 0},
      {fn::mag, big, big, 0, 0, inf, 0},
      {fn::mag, tiny, tiny, 0, 0, 0, 0},
      {fn::mag, nan, 1, 0, 0, nan, 0},
  };
}

// The argument in double precision, rounded to the type at the end.
inline std::vector<vcase> argument_cases() {
  // Negative angles from atan2 are raised by 2 pi: (-1, -2) has -2.0344, which becomes 4.2487. The
  // rows with a NaN part expect 0 because a NaN magnitude is not above zero. Exact matching works
  // for float too, as the result and the expected value are each rounded once from double.
  return {
      {fn::arg, 1, 0, 0, 0, 0, 0},
      {fn::arg, 0, 1, 0, 0, half_pi, 0},
      {fn::arg, -1, 0, 0, 0, m_pi, 0},
      {fn::arg, 0, -1, 0, 0, 4.712388980384691, 0},     // 2 pi added to a negative angle
      {fn::arg, -1, -0.0, 0, 0, 3.141592653589794, 0},  // -pi + 2 pi: just above the pi of +0
      {fn::arg, 1, -0.0, 0, 0, -0.0, 0},                // -0 is not negative
      {fn::arg, 5, 2, 0, 0, 0.3805063771123649, 0},
      {fn::arg, -1, -2, 0, 0, 4.2487413713838844, 0},
      {fn::arg, 0, 0, 0, 0, 0, 0},
      {fn::arg, nan, 1, 0, 0, 0, 0},
      {fn::arg, 1, nan, 0, 0, 0, 0},
      {fn::argfree, 1, 1, 0, 0, 0.7853981633974483, 0},
  };
}

// Edge cases where the plain formulas meet infinities, NaN, zeros or the branch of the argument.
// exp multiplies e^re by the cosine and sine of im, so (huge, 3) gives -inf and +inf: cos 3 is
// negative and sin 3 positive.
template <class C>
std::vector<vcase> function_cases() {
  const double huge = traits<C>::huge, tiny = traits<C>::tiny, big = traits<C>::big, edge = traits<C>::edge;
  // The last two powers show the branch. The angle of -i is 3 pi/2, halved to 3 pi/4, so its
  // square root is (-0.7071, 0.7071); an angle of -pi/2 would give the opposite signs.
  return {
      {fn::exp, 0, 0, 0, 0, 1, 0},
      {fn::exp, 0, m_pi, 0, 0, -1, 1.2246467991473532e-16, match::near},
      {fn::exp, huge, 0, 0, 0, inf, nan},  // infinity times a zero sine
      {fn::exp, huge, 3, 0, 0, -inf, inf},
      {fn::exp, -huge, 0, 0, 0, 0, 0},
      {fn::log, 1, 0, 0, 0, 0, 0},
      {fn::log, -1, 0, 0, 0, 0, m_pi},
      {fn::log, -1, -0.0, 0, 0, 0, 3.141592653589794},
      {fn::log, 0, -1, 0, 0, 0, 4.712388980384691},  // not -pi/2
      {fn::log, 0, 0, 0, 0, -inf, 0},
      {fn::log, nan, 1, 0, 0, nan, 0},
      {fn::log, big, big, 0, 0, inf, 0.7853981633974483},  // the unscaled magnitude overflows
      {fn::sin, 0, 0, 0, 0, 0, 0, match::value},
      {fn::sinh, 0, 0, 0, 0, 0, 0, match::value},
      {fn::cos, 0, 0, 0, 0, 1, 0, match::value},
      {fn::cosh, 0, 0, 0, 0, 1, 0, match::value},
      {fn::tan, 0, 0, 0, 0, 0, 0, match::value},
      {fn::tanh, 0, 0, 0, 0, 0, 0, match::value},
      // Overflowing exponentials: infinities meet zeros and each other.
      {fn::sin, 0, huge, 0, 0, nan, nan},
      {fn::cos, 0, huge, 0, 0, nan, nan},
      {fn::sinh, huge, 0, 0, 0, nan, nan},  // (inf, NaN) / TWO, a complex quotient
      {fn::cosh, huge, 0, 0, 0, nan, nan},
      // Dividing by TWO_I and TWO doubles the numerator first, which overflows
      // where sin z = i sinh(edge) and sinh(edge) itself are finite.
      {fn::sin, 0, edge, 0, 0, 0, inf, match::value},
      {fn::sinh, edge, 0, 0, 0, inf, 0, match::value},
      {fn::tan, 0, huge, 0, 0, inf, inf},  // a NaN denominator divides to (+inf, +inf)
      {fn::tanh, huge, 0, 0, 0, inf, inf},
      {fn::tanh, -huge, 0, 0, 0, inf, inf},
      // Powers: zero and NaN bases give zero whatever the exponent.
      {fn::pow, 0, 0, 0, 0, 0, 0},
      {fn::pow, 0, 0, 2, 0, 0, 0},
      {fn::pow, 0, 0, -1, 3, 0, 0},
      {fn::pow, -0.0, -0.0, nan, nan, 0, 0},
      {fn::pow, nan, 0, 2, 0, 0, 0},
      {fn::pow, 1, nan, 2, 0, 0, 0},
      {fn::pow, tiny, 0, 2, 0, 0, 0},  // the magnitude underflows
      {fn::pow, 2, 0, 2, 0, 4, 0, match::near},
      {fn::pow, 0.5, 0.75, 0, 0, 1, 0, match::value},
      {fn::pow, -3, -0.0, 0, 0, 1, 0, match::value},
      {fn::pow, 0, -1, 0.5, 0, -0.7071067811865476, 0.7071067811865476, match::near},  // arg 3 pi/2
      {fn::pow, 1, -1, 0.5, 0, -1.09868411346781, 0.45508986056222733, match::near},   // arg 7 pi/4
  };
}

// Reference values at generic points; log and pow take the argument in [0, 2 pi].
inline std::vector<vcase> textbook_cases() {
  // These values are irrational and their last digits depend on the math library, so exact
  // matching would be too strict.
  const match n = match::near;
  // The operands are sums of powers of two, so narrowing to float leaves them unchanged. For
  // log(0.625 - 0.375i) the squared magnitude is 0.53125, half its logarithm is -0.3163, and the
  // angle is -0.5404 + 2 pi = 5.7428.
  return {
      {fn::exp, 0.5, 0.75, 0, 0, 1.2063510016467853, 1.1238323225841311, n},
      {fn::log, 0.5, 0.75, 0, 0, -0.10381968238912224, 0.982793723247329, n},
      {fn::log, 0.625, -0.375, 0, 0, -0.31626127937175524, 5.742765806909002, n},
      {fn::sin, 0.5, 0.75, 0, 0, 0.620704231078055, 0.7216508242975646, n},
      {fn::cos, 0.5, 0.75, 0, 0, 1.136191473803348, -0.3942396421115833, n},
      {fn::tan, 0.5, 0.75, 0, 0, 0.2908934618296181, 0.736084170551191, n},
      {fn::sinh, 0.5, 0.75, 0, 0, 0.3812796346521781, 0.7686335646933927, n},
      {fn::cosh, 0.5, 0.75, 0, 0, 0.8250713669946073, 0.35519875789073846, n},
      {fn::tanh, 0.5, 0.75, 0, 0, 0.7282118012804724, 0.6180963948062022, n},
      {fn::pow, 0.5, 0.75, 1.5, -0.5, 0.06250309984780879, 1.3974765466106198, n},
      {fn::pow, 0.625, -0.375, 1.5, -0.5, -8.732360944549951, 6.672872868125541, n},
  };
}

// ---- comparisons and predicates, as bit masks ----

enum : unsigned { eq = 1, ne = 2, lt = 4, gt = 8, le = 16, ge = 32 };
// These bits overlap the comparison bits: 1 is both eq and is_nan. A mask has a meaning only
// together with the function that made it.
enum : unsigned { is_nan = 1, is_inf = 2, is_real = 4, is_imag = 8, is_zero = 16 };

struct bcase {
  double ar, ai, br, bi;
  // Compared as a whole, so a bit set by mistake fails just like a missing one.
  unsigned expected;
};

// Applies each of the six operators instead of deriving one from another, because NaN breaks the
// usual complements: for (1, 1) against (1, NaN) both < and >= are false and only ne is set. (2,
// 0) against (1, 5) gives 2 + 8 + 32 = 42.
template <class C>
ZIVIRAD_HD unsigned compare(const bcase& c) {
  using T = typename traits<C>::real;
  const C a = traits<C>::make(static_cast<T>(c.ar), static_cast<T>(c.ai));
  const C b = traits<C>::make(static_cast<T>(c.br), static_cast<T>(c.bi));
  return (a == b ? eq : 0u) | (a != b ? ne : 0u) | (a < b ? lt : 0u) | (a > b ? gt : 0u) | (a <= b ? le : 0u) |
         (a >= b ? ge : 0u);
}

// Reads the first pair only. The predicates are independent, so several bits can be set: (NaN, 0)
// is both is_nan and is_real.
template <class C>
ZIVIRAD_HD unsigned predicates(const bcase& c) {
  using T = typename traits<C>::real;
  const C a = traits<C>::make(static_cast<T>(c.ar), static_cast<T>(c.ai));
  return (a.isnan() ? is_nan : 0u) | (a.isinf() ? is_inf : 0u) | (a.isreal() ? is_real : 0u) |
         (a.isimag() ? is_imag : 0u) | (a.iszero() ? is_zero : 0u);
}

template <class C>
ZIVIRAD_KERNEL void bool_kf(const bcase* cases, unsigned* out, int n, bool compare_them) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) out[i] = compare_them ? compare<C>(cases[i]) : predicates<C>(cases[i]);
}

// compare_them must fit the table: true for comparison_cases, false for predicate_cases. It picks
// the same function on the host and in the kernel.
template <class C>
void check_masks(const std::vector<bcase>& cases, bool compare_them) {
  device_array<bcase> dcases(cases);
  device_array<unsigned> dout(cases.size());
  const int n = static_cast<int>(cases.size());
  // A single block with one thread per case, so the table must be non-empty and no longer than the
  // device's limit on threads per block. A longer one needs the rounding used in check_values.
  zivirad::launch_kernel(bool_kf<C>, 1, n, dcases.get(), dout.get(), n, compare_them);
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<unsigned> device = dout.to_host();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const bcase& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": (" << c.ar << ", " << c.ai << ") against (" << c.br << ", "
                                    << c.bi << ")");
    EXPECT_EQ(compare_them ? compare<C>(c) : predicates<C>(c), c.expected);
    // Truth values have no rounding, so the device is held directly to the table.
    EXPECT_EQ(device[i], c.expected);
  }
}

inline std::vector<bcase> comparison_cases() {
  // Equality of the real parts opens the way to the imaginary parts, and two equal infinities
  // count as a tie. A NaN real part ties with nothing, not even itself, which leaves ne alone.
  return {
      {2, 0, 1, 5, ne | gt | ge},  // real parts decide
      {1, 5, 2, 0, ne | lt | le},
      {1, 2, 1, 1, ne | gt | ge},  // a tie of real parts goes to the imaginary parts
      {1, 1, 1, 2, ne | lt | le},
      {1, 1, 1, 1, eq | le | ge},
      {0, 0, -0.0, -0.0, eq | le | ge},
      {-1, 0, 1, 0, ne | lt | le},
      {1, 1, 1, nan, ne},
      {1, nan, 1, 1, ne},
      {nan, 1, 1, 1, ne},
      {nan, 0, nan, 0, ne},
      {1, nan, 2, 0, ne | lt | le},  // the imaginary parts are not examined
      {3, 0, 2, nan, ne | gt | ge},
      {inf, 0, inf, 1, ne | lt | le},
  };
}

inline std::vector<bcase> predicate_cases(double max) {
  // max must be the largest finite value of the type under test: it survives the trip through
  // double exactly and must not count as infinite. The largest double would not fit in a float.
  return {
      {0, 0, 0, 0, is_real | is_imag | is_zero},
      {-0.0, -0.0, 0, 0, is_real | is_imag | is_zero},
      {2, 0, 0, 0, is_real},
      {0, -3, 0, 0, is_imag},
      {1, 1, 0, 0, 0},
      {1, nan, 0, 0, is_nan},
      {nan, 0, 0, 0, is_nan | is_real},
      {nan, nan, 0, 0, is_nan},
      {1, -inf, 0, 0, is_inf},
      {inf, 0, 0, 0, is_inf | is_real},
      {inf, nan, 0, 0, is_inf | is_nan},
      {max, -max, 0, 0, 0},
  };
}

// ---- construction, assignment, indexing ----

// Writes a fixed sequence of parts; the same on the host and in a kernel.
template <class C>
ZIVIRAD_HD void value_semantics(typename traits<C>::real* out) {
  using T = typename traits<C>::real;
  // Counts the scalars written so far; out must have room for value_semantics_count of them.
  int k = 0;
  const auto put = [&](const C& z) {
    out[k++] = z.re;
    out[k++] = z.im;
  };
  const C zero;
  put(zero);  // (0, 0)
  // Constness selects the overload here: a const scalar takes the assignment from const T&, while
  // the non-const four below takes the one from T&.
  const T three = 3;
  const C from_scalar(three);
  put(from_scalar);  // (3, 0)
  const C from_inf(static_cast<T>(-zivirad::inf));
  put(from_inf);  // (-inf, 0)
  C z = traits<C>::make(5, 7);
  // Starting from (5, 7) shows that assigning a scalar also clears the imaginary part.
  z = three;
  put(z);  // (3, 0)
  T four = 4;
  z = traits<C>::make(5, 7);
  // The write through the returned reference must show in z, which proves that assignment returns
  // the object itself and not a copy.
  C& same = (z = four);
  same.re = 6;
  put(z);  // (6, 0)
  C w = traits<C>::make(1, 2);
  const C cw = traits<C>::make(-1, -2);
  C u = traits<C>::make(8, 9);
  // w is not const, so this takes the assignment from a non-const reference. Changing r afterwards
  // must alter u and leave w at (1, 2).
  C& r = (u = w);
  r.im = 10;
  put(u);  // (1, 10)
  put(w);  // (1, 2)
  u = cw;
  put(u);  // (-1, -2)
  C copy(cw);
  put(copy);  // (-1, -2)
  // Non-const variables bind to the int& overload of the index operator; the literals further down
  // take the const int& one, and cz the const member.
  int i0 = 0, i1 = 1, i2 = 2, im1 = -1;
  z = traits<C>::make(1, 2);
  out[k++] = z[i0];   // 1
  out[k++] = z[i1];   // 2
  out[k++] = z[i2];   // 2
  out[k++] = z[im1];  // 2
  // Any index but 0 refers to the imaginary part and can be written through, so this sets im to 5.
  z[im1] = 5;
  z[0] = 4;
  put(z);  // (4, 5)
  z[3] = 6;
  out[k++] = z[-3];  // 6
  const C cz = traits<C>::make(7, 8);
  out[k++] = cz[0];   // 7
  out[k++] = cz[2];   // 8
  out[k++] = cz[-5];  // 8
}

// Nine pairs and ten single values. A step added to value_semantics must change this number and
// the expected list together.
constexpr int value_semantics_count = 28;

// Has no thread index: each thread would write the whole sequence to the same places, so it is
// launched with one.
template <class C>
ZIVIRAD_KERNEL void value_semantics_kf(typename traits<C>::real* out) {
  value_semantics<C>(out);
}

template <class C>
void check_value_semantics() {
  using T = typename traits<C>::real;
  const T minf = -std::numeric_limits<T>::infinity();
  const std::vector<T> expected = {0,  0,  3,  0,  minf, 0, 3, 0, 6, 0, 1, 10, 1, 2,
                                   -1, -2, -1, -2, 1,    2, 2, 2, 4, 5, 6, 7,  8, 8};
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(value_semantics_count));
  // No step writes -99, so a slot that was skipped stands out.
  std::vector<T> host(value_semantics_count, T(-99));
  value_semantics<C>(host.data());
  device_array<T> dout(value_semantics_count);
  zivirad::launch_kernel(value_semantics_kf<C>, 1, 1, dout.get());
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<T> device = dout.to_host();
  for (int k = 0; k < value_semantics_count; ++k) {
    // Only copies and assignments are involved, with no rounding, so the bits must agree, the sign
    // of zero included.
    EXPECT_TRUE(same_bits(host[k], expected[k])) << "step " << k;
    EXPECT_TRUE(same_bits(device[k], expected[k])) << "step " << k << " on the device";
  }
}

// An array of values is the parts interleaved, real first.
template <class C>
void check_layout() {
  using T = typename traits<C>::real;
  const C values[2] = {traits<C>::make(1, 2), traits<C>::make(3, 4)};
  T parts[4];
  static_assert(sizeof values == sizeof parts, "two scalars per value");
  // Copying the bytes reads the real storage order without accessing the objects through a pointer
  // of another type.
  std::memcpy(parts, values, sizeof parts);
  EXPECT_EQ(parts[0], T(1));
  EXPECT_EQ(parts[1], T(2));
  EXPECT_EQ(parts[2], T(3));
  EXPECT_EQ(parts[3], T(4));
}

// exp undoes log up to rounding, in every quadrant and on the axes.
template <class C>
void check_exp_of_log() {
  using T = typename traits<C>::real;
  // One point in each quadrant, and the four half-axes, where the angle is 0, pi/2, pi and 3 pi/2.
  const double points[][2] = {{1, 0}, {0.5, 0.75}, {-2, 0.25}, {-0.3, -1.5}, {4, -3}, {0, -1}, {-1, 0}, {0, 2}};
  for (const auto& p : points) {
    const C z = traits<C>::make(static_cast<T>(p[0]), static_cast<T>(p[1]));
    // The 2 pi that log adds to a negative angle disappears in the sine and cosine: (4, -3) has
    // the logarithm (1.6094, 5.6397), which leads back to 5 times (0.8, -0.6).
    const C back = cmp::exp(cmp::log(z));
    // The magnitude and not the single part, since a part that is zero on an axis would otherwise
    // get no tolerance.
    const double scale = std::hypot(p[0], p[1]);
    EXPECT_TRUE(part_matches(back.re, z.re, match::near, scale)) << p[0] << ", " << p[1];
    EXPECT_TRUE(part_matches(back.im, z.im, match::near, scale)) << p[0] << ", " << p[1];
  }
}

}  // namespace zivirad::test::complex

// ---- the suite, instantiated once per type by each module's test file ----

namespace zivirad::test::complex {

// Holds no state; it exists to carry the type parameter.
template <class C>
class ComplexShared : public testing::Test {};

// Must come before the tests of the suite, and the registration after them. The types are supplied
// where the suite is instantiated.
TYPED_TEST_SUITE_P(ComplexShared);

TYPED_TEST_P(ComplexShared, ArrayIsPartsInterleavedRealFirst) { check_layout<TypeParam>(); }
TYPED_TEST_P(ComplexShared, ConstructionAssignmentAndIndexing) { check_value_semantics<TypeParam>(); }
TYPED_TEST_P(ComplexShared, ArithmeticAndDivisionRules) { check_values<TypeParam>(arithmetic_cases<TypeParam>()); }
TYPED_TEST_P(ComplexShared, ArgumentInZeroToTwoPi) { check_values<TypeParam>(argument_cases()); }
TYPED_TEST_P(ComplexShared, LexicographicComparisons) { check_masks<TypeParam>(comparison_cases(), true); }
TYPED_TEST_P(ComplexShared, Predicates) {
  // The limit is taken from the type's own scalar, so both precisions test their own largest
  // finite value.
  check_masks<TypeParam>(predicate_cases(std::numeric_limits<typename traits<TypeParam>::real>::max()), false);
}
TYPED_TEST_P(ComplexShared, FunctionsAtSpecialPoints) { check_values<TypeParam>(function_cases<TypeParam>()); }
TYPED_TEST_P(ComplexShared, FunctionsAtGenericPoints) { check_values<TypeParam>(textbook_cases()); }
TYPED_TEST_P(ComplexShared, ExpUndoesLog) { check_exp_of_log<TypeParam>(); }

// A type-parameterised suite needs every test named here; a new TYPED_TEST_P has to be added to
// this list as well.
REGISTER_TYPED_TEST_SUITE_P(ComplexShared, ArrayIsPartsInterleavedRealFirst, ConstructionAssignmentAndIndexing,
                            ArithmeticAndDivisionRules, ArgumentInZeroToTwoPi, LexicographicComparisons, Predicates,
                            FunctionsAtSpecialPoints, FunctionsAtGenericPoints, ExpUndoesLog);

}  // namespace zivirad::test::complex
