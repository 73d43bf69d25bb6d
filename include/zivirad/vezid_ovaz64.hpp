// Module vezid_ovaz64: the single-precision complex type cmp::cucomp64, its arithmetic and elementary functions.
#pragma once

#include "zivirad/detail/complex_functions.hpp"
#include "zivirad/riduduzor.hpp"

#include <math.h>

#include <type_traits>

namespace zivirad {
namespace cmp {

// Two floats, real part first; any pair of floats is a valid value.
struct cucomp64 {
  float re;
  float im;

  ZIVIRAD_HD cucomp64() : re(0.0f), im(0.0f) {}
  cucomp64(const cucomp64&) = default;
  ZIVIRAD_HD cucomp64(const float& x) : re(x), im(0.0f) {}  // NOLINT: converting on purpose
  ~cucomp64() = default;

  cucomp64& operator=(cucomp64&) = default;
  cucomp64& operator=(const cucomp64&) = default;
  ZIVIRAD_HD cucomp64& operator=(float& x) {
    re = x;
    im = 0.0f;
    return *this;
  }
  ZIVIRAD_HD cucomp64& operator=(const float& x) {
    re = x;
    im = 0.0f;
    return *this;
  }

  // Index 0 is the real part, every other index the imaginary part; unchecked.
  ZIVIRAD_HD float& operator[](int& i) { return i == 0 ? re : im; }
  ZIVIRAD_HD float& operator[](const int& i) { return i == 0 ? re : im; }
  ZIVIRAD_HD const float& operator[](const int& i) const { return i == 0 ? re : im; }

  ZIVIRAD_HD cucomp64 operator+(const cucomp64& b) const { return make(re + b.re, im + b.im); }
  ZIVIRAD_HD cucomp64 operator-(const cucomp64& b) const { return make(re - b.re, im - b.im); }
  ZIVIRAD_HD cucomp64 operator*(const cucomp64& b) const { return make(re * b.re - im * b.im, im * b.re + b.im * re); }
  // No scaling: a squared norm that is zero (also by underflow) or NaN gives (+inf, +inf).
  ZIVIRAD_HD cucomp64 operator/(const cucomp64& b) const { return detail::complex_quotient(*this, b); }

  ZIVIRAD_HD cucomp64 operator+(const float& x) const { return make(re + x, im); }
  ZIVIRAD_HD cucomp64 operator-(const float& x) const { return make(re - x, im); }
  ZIVIRAD_HD cucomp64 operator*(const float& x) const { return make(re * x, im * x); }
  // A zero divisor of either sign gives (+inf, +inf); a NaN divisor gives NaN parts.
  ZIVIRAD_HD cucomp64 operator/(const float& x) const { return detail::complex_scalar_quotient(*this, x); }

  // Lexicographic: real parts first, imaginary parts break a tie.
  ZIVIRAD_HD bool operator==(const cucomp64& b) const { return re == b.re && im == b.im; }
  ZIVIRAD_HD bool operator!=(const cucomp64& b) const { return !(*this == b); }
  ZIVIRAD_HD bool operator>(const cucomp64& b) const { return re > b.re || (re == b.re && im > b.im); }
  ZIVIRAD_HD bool operator<(const cucomp64& b) const { return re < b.re || (re == b.re && im < b.im); }
  ZIVIRAD_HD bool operator>=(const cucomp64& b) const { return *this == b || *this > b; }
  ZIVIRAD_HD bool operator<=(const cucomp64& b) const { return *this == b || *this < b; }

  ZIVIRAD_HD bool isnan() const { return re != re || im != im; }
  ZIVIRAD_HD bool isinf() const { return zivirad::fabs(re) > 0x1.fffffep+127f || zivirad::fabs(im) > 0x1.fffffep+127f; }
  ZIVIRAD_HD bool isreal() const { return im == 0; }
  ZIVIRAD_HD bool isimag() const { return re == 0; }
  ZIVIRAD_HD bool iszero() const { return re == 0 && im == 0; }

  // Computed in double and rounded: in [0, 2 pi]; 0 when the magnitude is not above zero.
  ZIVIRAD_HD float arg() const {
    return static_cast<float>(zivirad::arg(static_cast<double>(im), static_cast<double>(re)));
  }
  // Unscaled: overflows and underflows with the sum of squares.
  ZIVIRAD_HD float mag() const { return ::sqrtf(re * re + im * im); }
  ZIVIRAD_HD cucomp64 conj() const { return make(re, -im); }

 private:
  ZIVIRAD_HD static cucomp64 make(float r, float i) {
    cucomp64 z;
    z.re = r;
    z.im = i;
    return z;
  }
};

static_assert(sizeof(cucomp64) == 2 * sizeof(float), "cucomp64 is two floats");
static_assert(std::is_trivially_copyable<cucomp64>::value, "cucomp64 is copied as bytes");
static_assert(std::is_standard_layout<cucomp64>::value, "cucomp64 is real then imaginary");

ZIVIRAD_HD inline cucomp64 dtocomp64(float re, float im) {
  cucomp64 z;
  z.re = re;
  z.im = im;
  return z;
}

// Flips both sign bits: -(0, 0) is (-0, -0).
ZIVIRAD_HD inline cucomp64 operator-(cucomp64 z) { return dtocomp64(-z.re, -z.im); }

ZIVIRAD_HD inline float real(cucomp64 z) { return z.re; }
ZIVIRAD_HD inline float imag(cucomp64 z) { return z.im; }
ZIVIRAD_HD inline float abs(cucomp64 z) { return z.mag(); }
ZIVIRAD_HD inline float arg(cucomp64 z) { return z.arg(); }
ZIVIRAD_HD inline cucomp64 conj(cucomp64 z) { return z.conj(); }

// The elementary functions, written once for both precisions in zivirad/detail/complex_functions.hpp.
ZIVIRAD_HD inline cucomp64 exp(cucomp64 z) { return detail::complex_exp(z); }
ZIVIRAD_HD inline cucomp64 log(cucomp64 z) { return detail::complex_log(z); }
ZIVIRAD_HD inline cucomp64 sin(cucomp64 z) { return detail::complex_sin(z); }
ZIVIRAD_HD inline cucomp64 cos(cucomp64 z) { return detail::complex_cos(z); }
ZIVIRAD_HD inline cucomp64 tan(cucomp64 z) { return detail::complex_tan(z); }
ZIVIRAD_HD inline cucomp64 sinh(cucomp64 z) { return detail::complex_sinh(z); }
ZIVIRAD_HD inline cucomp64 cosh(cucomp64 z) { return detail::complex_cosh(z); }
ZIVIRAD_HD inline cucomp64 tanh(cucomp64 z) { return detail::complex_tanh(z); }
ZIVIRAD_HD inline cucomp64 pow(cucomp64 z, cucomp64 w) { return detail::complex_pow(z, w); }

// Prints the sizes and a few sums, products and quotients.
void test_cucomp64_1();

}  // namespace cmp

using cmp::test_cucomp64_1;

}  // namespace zivirad
