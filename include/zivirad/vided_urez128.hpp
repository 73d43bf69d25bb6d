// Module vided_urez128: the double-precision complex type cmp::cucomp128, its arithmetic and elementary functions.
#pragma once

#include "zivirad/detail/complex_functions.hpp"
#include "zivirad/riduduzor.hpp"

#include <math.h>

#include <type_traits>

namespace zivirad {
namespace cmp {

// Two doubles, real part first; any pair of doubles is a valid value.
struct cucomp128 {
  double re;
  double im;

  ZIVIRAD_HD cucomp128() : re(0.0), im(0.0) {}
  cucomp128(const cucomp128&) = default;
  ZIVIRAD_HD cucomp128(const double& x) : re(x), im(0.0) {}  // NOLINT: converting on purpose
  ~cucomp128() = default;

  cucomp128& operator=(cucomp128&) = default;
  cucomp128& operator=(const cucomp128&) = default;
  ZIVIRAD_HD cucomp128& operator=(double& x) {
    re = x;
    im = 0.0;
    return *this;
  }
  ZIVIRAD_HD cucomp128& operator=(const double& x) {
    re = x;
    im = 0.0;
    return *this;
  }

  // Index 0 is the real part, every other index the imaginary part; unchecked.
  ZIVIRAD_HD double& operator[](int& i) { return i == 0 ? re : im; }
  ZIVIRAD_HD double& operator[](const int& i) { return i == 0 ? re : im; }
  ZIVIRAD_HD const double& operator[](const int& i) const { return i == 0 ? re : im; }

  ZIVIRAD_HD cucomp128 operator+(const cucomp128& b) const { return make(re + b.re, im + b.im); }
  ZIVIRAD_HD cucomp128 operator-(const cucomp128& b) const { return make(re - b.re, im - b.im); }
  ZIVIRAD_HD cucomp128 operator*(const cucomp128& b) const {
    return make(re * b.re - im * b.im, im * b.re + b.im * re);
  }
  // No scaling: a squared norm that is zero (also by underflow) or NaN gives (+inf, +inf).
  ZIVIRAD_HD cucomp128 operator/(const cucomp128& b) const { return detail::complex_quotient(*this, b); }

  ZIVIRAD_HD cucomp128 operator+(const double& x) const { return make(re + x, im); }
  ZIVIRAD_HD cucomp128 operator-(const double& x) const { return make(re - x, im); }
  ZIVIRAD_HD cucomp128 operator*(const double& x) const { return make(re * x, im * x); }
  // A zero divisor of either sign gives (+inf, +inf); a NaN divisor gives NaN parts.
  ZIVIRAD_HD cucomp128 operator/(const double& x) const { return detail::complex_scalar_quotient(*this, x); }

  // Lexicographic: real parts first, imaginary parts break a tie.
  ZIVIRAD_HD bool operator==(const cucomp128& b) const { return re == b.re && im == b.im; }
  ZIVIRAD_HD bool operator!=(const cucomp128& b) const { return !(*this == b); }
  ZIVIRAD_HD bool operator>(const cucomp128& b) const { return re > b.re || (re == b.re && im > b.im); }
  ZIVIRAD_HD bool operator<(const cucomp128& b) const { return re < b.re || (re == b.re && im < b.im); }
  ZIVIRAD_HD bool operator>=(const cucomp128& b) const { return *this == b || *this > b; }
  ZIVIRAD_HD bool operator<=(const cucomp128& b) const { return *this == b || *this < b; }

  ZIVIRAD_HD bool isnan() const { return re != re || im != im; }
  ZIVIRAD_HD bool isinf() const {
    return zivirad::dabs(re) > 0x1.fffffffffffffp+1023 || zivirad::dabs(im) > 0x1.fffffffffffffp+1023;
  }
  ZIVIRAD_HD bool isreal() const { return im == 0; }
  ZIVIRAD_HD bool isimag() const { return re == 0; }
  ZIVIRAD_HD bool iszero() const { return re == 0 && im == 0; }

  // In [0, 2 pi]; 0 when the magnitude is not above zero.
  ZIVIRAD_HD double arg() const { return zivirad::arg(im, re); }
  // Unscaled: overflows and underflows with the sum of squares.
  ZIVIRAD_HD double mag() const { return ::sqrt(re * re + im * im); }
  ZIVIRAD_HD cucomp128 conj() const { return make(re, -im); }

 private:
  ZIVIRAD_HD static cucomp128 make(double r, double i) {
    cucomp128 z;
    z.re = r;
    z.im = i;
    return z;
  }
};

static_assert(sizeof(cucomp128) == 2 * sizeof(double), "cucomp128 is two doubles");
static_assert(std::is_trivially_copyable<cucomp128>::value, "cucomp128 is copied as bytes");
static_assert(std::is_standard_layout<cucomp128>::value, "cucomp128 is real then imaginary");

ZIVIRAD_HD inline cucomp128 dtocomp(double re, double im) {
  cucomp128 z;
  z.re = re;
  z.im = im;
  return z;
}

// Flips both sign bits: -(0, 0) is (-0, -0).
ZIVIRAD_HD inline cucomp128 operator-(cucomp128 z) { return dtocomp(-z.re, -z.im); }

ZIVIRAD_HD inline double real(cucomp128 z) { return z.re; }
ZIVIRAD_HD inline double imag(cucomp128 z) { return z.im; }
ZIVIRAD_HD inline double abs(cucomp128 z) { return z.mag(); }
ZIVIRAD_HD inline double arg(cucomp128 z) { return z.arg(); }
ZIVIRAD_HD inline cucomp128 conj(cucomp128 z) { return z.conj(); }

// The elementary functions, written once for both precisions in zivirad/detail/complex_functions.hpp.
ZIVIRAD_HD inline cucomp128 exp(cucomp128 z) { return detail::complex_exp(z); }
ZIVIRAD_HD inline cucomp128 log(cucomp128 z) { return detail::complex_log(z); }
ZIVIRAD_HD inline cucomp128 sin(cucomp128 z) { return detail::complex_sin(z); }
ZIVIRAD_HD inline cucomp128 cos(cucomp128 z) { return detail::complex_cos(z); }
ZIVIRAD_HD inline cucomp128 tan(cucomp128 z) { return detail::complex_tan(z); }
ZIVIRAD_HD inline cucomp128 sinh(cucomp128 z) { return detail::complex_sinh(z); }
ZIVIRAD_HD inline cucomp128 cosh(cucomp128 z) { return detail::complex_cosh(z); }
ZIVIRAD_HD inline cucomp128 tanh(cucomp128 z) { return detail::complex_tanh(z); }
ZIVIRAD_HD inline cucomp128 pow(cucomp128 z, cucomp128 w) { return detail::complex_pow(z, w); }

// Prints the sizes and a few sums, products and quotients.
void test_cucomp128_1();

}  // namespace cmp

using cmp::test_cucomp128_1;

}  // namespace zivirad
