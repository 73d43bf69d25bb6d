// hostrt: CUDA's math API beyond <cmath>, for float and double, under its
// names (rsqrt, sinpi, norm3d, normcdfinv, erfinv, erfcx, cyl_bessel_i0, ...),
// and CUDA's integer and floating min/max overloads.
//
// Each function is computed in long double (64-bit significand, wider
// exponent) and rounded once to the result type: within 1 ulp, inside the
// bounds CUDA documents. Special values are CUDA's: rsqrt(+-0) is +-inf,
// sinpi(+-0) is +-0, sinpi of an integer is a zero of the argument's sign,
// cospi of a half-integer is +0, an infinite coordinate makes a norm +inf even
// beside a NaN, erfinv(+-1) is +-inf and outside [-1, 1] NaN.
#pragma once

#include <math.h>

#include <cmath>

namespace zivirad::hostrt::detail {

inline constexpr long double pi_ld = 3.141592653589793238462643383279502884L;
inline constexpr long double sqrt2_ld = 1.414213562373095048801688724209698079L;
inline constexpr long double two_over_sqrt_pi_ld = 1.128379167095512573896158903121545172L;

// sin(pi x) with the reduction done exactly: x mod 2 is exact, and so are the
// reflections into [-1/2, 1/2].
inline long double sinpi_ld(long double x) {
  if (!std::isfinite(x)) return x - x;
  long double a = std::fabs(std::fmod(x, 2.0L));
  bool negative = std::signbit(x);
  if (a >= 1) {
    a -= 1;
    negative = !negative;
  }
  if (a > 0.5L) a = 1 - a;
  if (a == 0) return std::signbit(x) ? -0.0L : 0.0L;  // an integer: the sign of x
  const long double s = std::sin(pi_ld * a);
  return negative ? -s : s;
}

inline long double cospi_ld(long double x) {
  if (!std::isfinite(x)) return x - x;
  long double a = std::fabs(std::fmod(x, 2.0L));
  if (a > 1) a = 2 - a;
  const long double t = 0.5L - a;  // cos(pi a) = sin(pi (1/2 - a))
  if (t == 0) return 0.0L;
  return std::sin(pi_ld * t);
}

template <class T>
T norm_of(int dim, const T* p) {
  long double sum = 0;
  bool infinite = false;
  for (int i = 0; i < dim; ++i) {
    const long double v = p[i];
    infinite = infinite || std::isinf(v);
    sum += v * v;  // no overflow: long double's exponent reaches past double's square
  }
  return infinite ? static_cast<T>(INFINITY) : static_cast<T>(std::sqrt(sum));
}

template <class T>
T rnorm_of(int dim, const T* p) {
  long double sum = 0;
  bool infinite = false;
  for (int i = 0; i < dim; ++i) {
    const long double v = p[i];
    infinite = infinite || std::isinf(v);
    sum += v * v;
  }
  return infinite ? T(0) : static_cast<T>(1 / std::sqrt(sum));
}

// The x with erf(x) = y for |y| <= 1/2, by Newton steps from the series start.
inline long double erfinv_central(long double y) {
  long double x = y * (0.886226925452758013649L + 0.232013666534654L * y * y);
  for (int i = 0; i < 8; ++i) {
    const long double step = (std::erf(x) - y) / (two_over_sqrt_pi_ld * std::exp(-x * x));
    x -= step;
    if (std::fabs(step) <= std::fabs(x) * 1e-19L) break;
  }
  return x;
}

// The x >= 0 with erfc(x) = q for 0 < q <= 1/2, by Newton steps on
// log(erfc(x)) - log(q), which is close to linear in x^2 out in the tail.
inline long double erfcinv_tail(long double q) {
  const long double lq = std::log(q);
  long double x = std::sqrt(-lq);
  for (int i = 0; i < 40; ++i) {
    const long double c = std::erfc(x);
    const long double slope = -two_over_sqrt_pi_ld * std::exp(-x * x) / c;
    const long double step = (std::log(c) - lq) / slope;
    x -= step;
    if (std::fabs(step) <= x * 1e-19L) break;
  }
  return x;
}

inline long double erfinv_ld(long double y) {
  if (std::isnan(y)) return y;
  const long double a = std::fabs(y);
  if (a > 1) return NAN;
  if (a == 1) return std::copysign(static_cast<long double>(INFINITY), y);
  if (a == 0) return y;
  const long double x = a <= 0.5L ? erfinv_central(a) : erfcinv_tail(1 - a);
  return std::copysign(x, y);
}

inline long double erfcinv_ld(long double q) {
  if (std::isnan(q)) return q;
  if (q < 0 || q > 2) return NAN;
  if (q == 0) return INFINITY;
  if (q == 2) return -INFINITY;
  if (q > 1) return -erfcinv_ld(2 - q);         // exact: 1 <= q < 2
  if (q >= 0.5L) return erfinv_central(1 - q);  // exact: 1/2 <= q <= 1
  return erfcinv_tail(q);
}

// -sqrt(2) erfcinv(2 p), +0 at p = 1/2.
inline long double normcdfinv_ld(long double p) {
  const long double r = erfcinv_ld(2 * p);
  return r == 0 ? 0.0L : -sqrt2_ld * r;
}

// exp(x^2) erfc(x). x^2 is split into its rounded value and the exact rest,
// since exp magnifies an error in it by x^2; far out, the asymptotic series.
inline long double erfcx_ld(long double x) {
  if (std::isnan(x)) return x;
  if (x >= 50) {
    if (std::isinf(x)) return 0;
    const long double h = 1 / (2 * x * x);
    long double term = 1, sum = 1;
    for (int k = 1; k <= 12; ++k) {
      term *= -(2 * k - 1) * h;
      sum += term;
    }
    return sum / (x * std::sqrt(pi_ld));
  }
  if (x < -106.6L) return INFINITY;
  const long double s = x * x;
  const long double rest = std::fma(x, x, -s);
  return std::exp(s) * std::erfc(x) * (1 + rest);
}

// I0 and I1 by their power series, every term positive; past about 715 the
// result overflows every type this serves.
inline long double bessel_i_ld(int order, long double x) {
  if (std::isnan(x)) return x;
  const long double a = std::fabs(x);
  long double r;
  if (a > 720) {
    r = INFINITY;
  } else {
    const long double q = a * a / 4;
    long double term = order == 0 ? 1 : a / 2;
    long double sum = term;
    for (int k = 1; k < 4000; ++k) {
      term *= q / (static_cast<long double>(k) * (k + order));
      sum += term;
      if (static_cast<long double>(k) * k > q && term <= sum * 1e-21L) break;
    }
    r = sum;
  }
  return order == 1 && std::signbit(x) ? -r : r;
}

}  // namespace zivirad::hostrt::detail

// ---- reciprocal roots and reciprocal norms ----

inline float rsqrtf(float x) { return static_cast<float>(1 / std::sqrt(static_cast<long double>(x))); }
inline double rsqrt(double x) { return static_cast<double>(1 / std::sqrt(static_cast<long double>(x))); }
inline float rcbrtf(float x) { return static_cast<float>(1 / std::cbrt(static_cast<long double>(x))); }
inline double rcbrt(double x) { return static_cast<double>(1 / std::cbrt(static_cast<long double>(x))); }

inline float rhypotf(float x, float y) {
  return static_cast<float>(1 / std::hypot(static_cast<long double>(x), static_cast<long double>(y)));
}
inline double rhypot(double x, double y) {
  return static_cast<double>(1 / std::hypot(static_cast<long double>(x), static_cast<long double>(y)));
}

inline float norm3df(float a, float b, float c) {
  const float p[3] = {a, b, c};
  return zivirad::hostrt::detail::norm_of(3, p);
}
inline double norm3d(double a, double b, double c) {
  const double p[3] = {a, b, c};
  return zivirad::hostrt::detail::norm_of(3, p);
}
inline float rnorm3df(float a, float b, float c) {
  const float p[3] = {a, b, c};
  return zivirad::hostrt::detail::rnorm_of(3, p);
}
inline double rnorm3d(double a, double b, double c) {
  const double p[3] = {a, b, c};
  return zivirad::hostrt::detail::rnorm_of(3, p);
}
inline float norm4df(float a, float b, float c, float d) {
  const float p[4] = {a, b, c, d};
  return zivirad::hostrt::detail::norm_of(4, p);
}
inline double norm4d(double a, double b, double c, double d) {
  const double p[4] = {a, b, c, d};
  return zivirad::hostrt::detail::norm_of(4, p);
}
inline float rnorm4df(float a, float b, float c, float d) {
  const float p[4] = {a, b, c, d};
  return zivirad::hostrt::detail::rnorm_of(4, p);
}
inline double rnorm4d(double a, double b, double c, double d) {
  const double p[4] = {a, b, c, d};
  return zivirad::hostrt::detail::rnorm_of(4, p);
}
// The Euclidean norm of the dim coordinates at p (0 for dim <= 0).
inline float normf(int dim, const float* p) { return zivirad::hostrt::detail::norm_of(dim, p); }
inline double norm(int dim, const double* p) { return zivirad::hostrt::detail::norm_of(dim, p); }
inline float rnormf(int dim, const float* p) { return zivirad::hostrt::detail::rnorm_of(dim, p); }
inline double rnorm(int dim, const double* p) { return zivirad::hostrt::detail::rnorm_of(dim, p); }

// ---- trigonometry in units of pi ----

inline float sinpif(float x) { return static_cast<float>(zivirad::hostrt::detail::sinpi_ld(x)); }
inline double sinpi(double x) { return static_cast<double>(zivirad::hostrt::detail::sinpi_ld(x)); }
inline float cospif(float x) { return static_cast<float>(zivirad::hostrt::detail::cospi_ld(x)); }
inline double cospi(double x) { return static_cast<double>(zivirad::hostrt::detail::cospi_ld(x)); }
inline void sincospif(float x, float* sptr, float* cptr) {
  *sptr = sinpif(x);
  *cptr = cospif(x);
}
inline void sincospi(double x, double* sptr, double* cptr) {
  *sptr = sinpi(x);
  *cptr = cospi(x);
}

// ---- the normal distribution and the error functions ----

inline float normcdff(float x) {
  return static_cast<float>(0.5L * std::erfc(-static_cast<long double>(x) / zivirad::hostrt::detail::sqrt2_ld));
}
inline double normcdf(double x) {
  return static_cast<double>(0.5L * std::erfc(-static_cast<long double>(x) / zivirad::hostrt::detail::sqrt2_ld));
}
// normcdfinv(0) is -inf, normcdfinv(1) +inf, outside [0, 1] NaN.
inline float normcdfinvf(float p) { return static_cast<float>(zivirad::hostrt::detail::normcdfinv_ld(p)); }
inline double normcdfinv(double p) { return static_cast<double>(zivirad::hostrt::detail::normcdfinv_ld(p)); }
inline float erfinvf(float y) { return static_cast<float>(zivirad::hostrt::detail::erfinv_ld(y)); }
inline double erfinv(double y) { return static_cast<double>(zivirad::hostrt::detail::erfinv_ld(y)); }
// erfcinv(0) is +inf, erfcinv(2) -inf, outside [0, 2] NaN.
inline float erfcinvf(float q) { return static_cast<float>(zivirad::hostrt::detail::erfcinv_ld(q)); }
inline double erfcinv(double q) { return static_cast<double>(zivirad::hostrt::detail::erfcinv_ld(q)); }
inline float erfcxf(float x) { return static_cast<float>(zivirad::hostrt::detail::erfcx_ld(x)); }
inline double erfcx(double x) { return static_cast<double>(zivirad::hostrt::detail::erfcx_ld(x)); }

// ---- modified Bessel functions of the first kind ----

inline float cyl_bessel_i0f(float x) { return static_cast<float>(zivirad::hostrt::detail::bessel_i_ld(0, x)); }
inline double cyl_bessel_i0(double x) { return static_cast<double>(zivirad::hostrt::detail::bessel_i_ld(0, x)); }
inline float cyl_bessel_i1f(float x) { return static_cast<float>(zivirad::hostrt::detail::bessel_i_ld(1, x)); }
inline double cyl_bessel_i1(double x) { return static_cast<double>(zivirad::hostrt::detail::bessel_i_ld(1, x)); }

// ---- division and clamping ----

// x / y, except that for 2^126 < |y| < 2^128 it gives 0 (NaN for an infinite
// x), as CUDA documents for its fast division.
inline float fdividef(float x, float y) {
  const float ay = std::fabs(y);
  if (ay > 0x1p126f && ay <= 0x1.fffffep127f) return std::isinf(x) ? NAN : x * 0.0f * y;
  return x / y;
}
// x clamped to [0, 1]; NaN gives 0.
inline float saturate(float x) { return x >= 1.0f ? 1.0f : (x > 0.0f ? x : 0.0f); }

// ---- C++ overloads of the single-precision functions, as CUDA has them ----

inline float rsqrt(float x) { return rsqrtf(x); }
inline float rcbrt(float x) { return rcbrtf(x); }
inline float rhypot(float x, float y) { return rhypotf(x, y); }
inline float norm3d(float a, float b, float c) { return norm3df(a, b, c); }
inline float rnorm3d(float a, float b, float c) { return rnorm3df(a, b, c); }
inline float norm4d(float a, float b, float c, float d) { return norm4df(a, b, c, d); }
inline float rnorm4d(float a, float b, float c, float d) { return rnorm4df(a, b, c, d); }
inline float sinpi(float x) { return sinpif(x); }
inline float cospi(float x) { return cospif(x); }
inline void sincospi(float x, float* sptr, float* cptr) { sincospif(x, sptr, cptr); }
inline void sincos(float x, float* sptr, float* cptr) { ::sincosf(x, sptr, cptr); }
inline float exp10(float x) { return ::exp10f(x); }
inline float normcdf(float x) { return normcdff(x); }
inline float normcdfinv(float p) { return normcdfinvf(p); }
inline float erfinv(float y) { return erfinvf(y); }
inline float erfcinv(float q) { return erfcinvf(q); }
inline float erfcx(float x) { return erfcxf(x); }
inline float cyl_bessel_i0(float x) { return cyl_bessel_i0f(x); }
inline float cyl_bessel_i1(float x) { return cyl_bessel_i1f(x); }

// ---- min and max ----

// Integers: both operands of one type, or a signed and an unsigned operand of
// one width, which compare as unsigned (min(-1, 1u) is 1u), as C++'s usual
// conversions have it.
#define ZIVIRAD_HOSTRT_INT_MINMAX(S, U)                        \
  inline S min(S a, S b) { return a < b ? a : b; }             \
  inline S max(S a, S b) { return a > b ? a : b; }             \
  inline U min(U a, U b) { return a < b ? a : b; }             \
  inline U max(U a, U b) { return a > b ? a : b; }             \
  inline U min(S a, U b) { return min(static_cast<U>(a), b); } \
  inline U min(U a, S b) { return min(a, static_cast<U>(b)); } \
  inline U max(S a, U b) { return max(static_cast<U>(a), b); } \
  inline U max(U a, S b) { return max(a, static_cast<U>(b)); }
ZIVIRAD_HOSTRT_INT_MINMAX(int, unsigned int)
ZIVIRAD_HOSTRT_INT_MINMAX(long int, unsigned long int)
ZIVIRAD_HOSTRT_INT_MINMAX(long long int, unsigned long long int)
#undef ZIVIRAD_HOSTRT_INT_MINMAX

inline unsigned int umin(unsigned int a, unsigned int b) { return min(a, b); }
inline unsigned int umax(unsigned int a, unsigned int b) { return max(a, b); }
inline long long int llmin(long long int a, long long int b) { return min(a, b); }
inline long long int llmax(long long int a, long long int b) { return max(a, b); }
inline unsigned long long int ullmin(unsigned long long int a, unsigned long long int b) { return min(a, b); }
inline unsigned long long int ullmax(unsigned long long int a, unsigned long long int b) { return max(a, b); }

// Floating: fmin and fmax, so a NaN operand loses; float beside double is double.
inline float min(float a, float b) { return ::fminf(a, b); }
inline float max(float a, float b) { return ::fmaxf(a, b); }
inline double min(double a, double b) { return ::fmin(a, b); }
inline double max(double a, double b) { return ::fmax(a, b); }
inline double min(float a, double b) { return ::fmin(a, b); }
inline double min(double a, float b) { return ::fmin(a, b); }
inline double max(float a, double b) { return ::fmax(a, b); }
inline double max(double a, float b) { return ::fmax(a, b); }
