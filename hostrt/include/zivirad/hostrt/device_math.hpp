// hostrt: CUDA's math API beyond <cmath>, for float and double, under its
// names (rsqrt, sinpi, norm3d, normcdfinv, erfinv, erfcx, cyl_bessel_i0, ...),
// and CUDA's integer and floating min/max overloads.
//
// Each function is computed in a wider type (double for float, long double
// for double) and rounded once to the result type: within 1 ulp, inside the
// bounds CUDA documents. Special values are CUDA's: rsqrt(+-0) is +-inf,
// sinpi(+-0) is +-0, sinpi of an integer is a zero of the argument's sign,
// cospi of a half-integer is +0, an infinite coordinate makes a norm +inf even
// beside a NaN, erfinv(+-1) is +-inf and outside [-1, 1] NaN.
#pragma once

#include <math.h>

#include <cmath>
#include <limits>
#include <type_traits>

namespace zivirad::hostrt::detail::device_math {

// The type a function of T is computed in: double for float, long double for
// double. Its significand has more than twice the bits of T's plus a few, and
// its exponent range reaches past T's squares.
template <class T>
using wide_t = std::conditional_t<std::is_same_v<T, float>, double, long double>;

template <class W>
inline constexpr W pi_v = static_cast<W>(3.141592653589793238462643383279502884L);
template <class W>
inline constexpr W sqrt2_v = static_cast<W>(1.414213562373095048801688724209698079L);
template <class W>
inline constexpr W two_over_sqrt_pi_v = static_cast<W>(1.128379167095512573896158903121545172L);

// sin(pi x) with the reduction done exactly: x mod 2 is exact, and so are the
// reflections into [-1/2, 1/2].
template <class W>
W sinpi_w(W x) {
  if (!std::isfinite(x)) return x - x;
  W a = std::fabs(std::fmod(x, W(2)));
  bool negative = std::signbit(x);
  if (a >= 1) {
    a -= 1;
    negative = !negative;
  }
  if (a > W(0.5)) a = 1 - a;
  if (a == 0) return std::signbit(x) ? -W(0) : W(0);  // an integer: the sign of x
  const W s = std::sin(pi_v<W> * a);
  return negative ? -s : s;
}

template <class W>
W cospi_w(W x) {
  if (!std::isfinite(x)) return x - x;
  W a = std::fabs(std::fmod(x, W(2)));
  if (a > 1) a = 2 - a;
  const W t = W(0.5) - a;  // cos(pi a) = sin(pi (1/2 - a))
  if (t == 0) return W(0);
  return std::sin(pi_v<W> * t);
}

template <class T>
T norm_of(int dim, const T* p) {
  wide_t<T> sum = 0;
  bool infinite = false;
  for (int i = 0; i < dim; ++i) {
    const wide_t<T> v = p[i];
    infinite = infinite || std::isinf(v);
    sum += v * v;  // no overflow: the wide exponent reaches past T's square
  }
  return infinite ? static_cast<T>(INFINITY) : static_cast<T>(std::sqrt(sum));
}

template <class T>
T rnorm_of(int dim, const T* p) {
  wide_t<T> sum = 0;
  bool infinite = false;
  for (int i = 0; i < dim; ++i) {
    const wide_t<T> v = p[i];
    infinite = infinite || std::isinf(v);
    sum += v * v;
  }
  return infinite ? T(0) : static_cast<T>(1 / std::sqrt(sum));
}

template <class W>
inline constexpr W newton_tolerance = 2 * std::numeric_limits<W>::epsilon();

// The x with erf(x) = y for |y| <= 1/2, by Newton steps from the series start.
template <class W>
W erfinv_central(W y) {
  W x = y * (W(0.886226925452758013649L) + W(0.232013666534654L) * y * y);
  for (int i = 0; i < 8; ++i) {
    const W step = (std::erf(x) - y) / (two_over_sqrt_pi_v<W> * std::exp(-x * x));
    x -= step;
    if (std::fabs(step) <= std::fabs(x) * newton_tolerance<W>) break;
  }
  return x;
}

// The x >= 0 with erfc(x) = q for 0 < q <= 1/2, by Newton steps on
// log(erfc(x)) - log(q), which is close to linear in x^2 out in the tail.
template <class W>
W erfcinv_tail(W q) {
  const W lq = std::log(q);
  W x = std::sqrt(-lq);
  for (int i = 0; i < 40; ++i) {
    const W c = std::erfc(x);
    const W slope = -two_over_sqrt_pi_v<W> * std::exp(-x * x) / c;
    const W step = (std::log(c) - lq) / slope;
    x -= step;
    if (std::fabs(step) <= x * newton_tolerance<W>) break;
  }
  return x;
}

template <class W>
W erfinv_w(W y) {
  if (std::isnan(y)) return y;
  const W a = std::fabs(y);
  if (a > 1) return NAN;
  if (a == 1) return std::copysign(static_cast<W>(INFINITY), y);
  if (a == 0) return y;
  const W x = a <= W(0.5) ? erfinv_central(a) : erfcinv_tail(1 - a);
  return std::copysign(x, y);
}

template <class W>
W erfcinv_w(W q) {
  if (std::isnan(q)) return q;
  if (q < 0 || q > 2) return NAN;
  if (q == 0) return INFINITY;
  if (q == 2) return -INFINITY;
  if (q > 1) return -erfcinv_w(2 - q);            // exact: 1 <= q < 2
  if (q >= W(0.5)) return erfinv_central(1 - q);  // exact: 1/2 <= q <= 1
  return erfcinv_tail(q);
}

// -sqrt(2) erfcinv(2 p), +0 at p = 1/2.
template <class W>
W normcdfinv_w(W p) {
  const W r = erfcinv_w(2 * p);
  return r == 0 ? W(0) : -sqrt2_v<W> * r;
}

// exp(x^2) erfc(x). In long double x^2 is split into its rounded value and
// the exact rest, since exp magnifies an error in it by x^2 (in double, the
// square of a float is exact); far out, where exp(x^2) would overflow, the
// asymptotic series.
template <class W>
W erfcx_w(W x) {
  if (std::isnan(x)) return x;
  const W far = std::is_same_v<W, double> ? W(12) : W(50);
  if (x >= far) {
    if (std::isinf(x)) return 0;
    const W h = 1 / (2 * x * x);
    W term = 1, sum = 1;
    for (int k = 1; k <= 12; ++k) {
      term *= -(2 * k - 1) * h;
      sum += term;
    }
    return sum / (x * std::sqrt(pi_v<W>));
  }
  if (x < -W(106.6)) return INFINITY;
  const W s = x * x;
  const W rest = std::is_same_v<W, double> ? W(0) : std::fma(x, x, -s);
  return std::exp(s) * std::erfc(x) * (1 + rest);
}

// I0 and I1 of T by their power series, every term positive; past limit the
// result overflows T.
template <class T>
T bessel_i(int order, T x) {
  using W = wide_t<T>;
  if (std::isnan(x)) return x;
  const W a = std::fabs(static_cast<W>(x));
  const W limit = std::is_same_v<T, float> ? W(100) : W(720);
  W r;
  if (a > limit) {
    r = INFINITY;
  } else {
    const W q = a * a / 4;
    W term = order == 0 ? 1 : a / 2;
    W sum = term;
    for (int k = 1; k < 4000; ++k) {
      term *= q / (static_cast<W>(k) * (k + order));
      sum += term;
      if (static_cast<W>(k) * k > q && term <= sum * newton_tolerance<W> / 16) break;
    }
    r = sum;
  }
  return static_cast<T>(order == 1 && std::signbit(x) ? -r : r);
}

}  // namespace zivirad::hostrt::detail::device_math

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
  return zivirad::hostrt::detail::device_math::norm_of(3, p);
}
inline double norm3d(double a, double b, double c) {
  const double p[3] = {a, b, c};
  return zivirad::hostrt::detail::device_math::norm_of(3, p);
}
inline float rnorm3df(float a, float b, float c) {
  const float p[3] = {a, b, c};
  return zivirad::hostrt::detail::device_math::rnorm_of(3, p);
}
inline double rnorm3d(double a, double b, double c) {
  const double p[3] = {a, b, c};
  return zivirad::hostrt::detail::device_math::rnorm_of(3, p);
}
inline float norm4df(float a, float b, float c, float d) {
  const float p[4] = {a, b, c, d};
  return zivirad::hostrt::detail::device_math::norm_of(4, p);
}
inline double norm4d(double a, double b, double c, double d) {
  const double p[4] = {a, b, c, d};
  return zivirad::hostrt::detail::device_math::norm_of(4, p);
}
inline float rnorm4df(float a, float b, float c, float d) {
  const float p[4] = {a, b, c, d};
  return zivirad::hostrt::detail::device_math::rnorm_of(4, p);
}
inline double rnorm4d(double a, double b, double c, double d) {
  const double p[4] = {a, b, c, d};
  return zivirad::hostrt::detail::device_math::rnorm_of(4, p);
}
// The Euclidean norm of the dim coordinates at p (0 for dim <= 0).
inline float normf(int dim, const float* p) { return zivirad::hostrt::detail::device_math::norm_of(dim, p); }
inline double norm(int dim, const double* p) { return zivirad::hostrt::detail::device_math::norm_of(dim, p); }
inline float rnormf(int dim, const float* p) { return zivirad::hostrt::detail::device_math::rnorm_of(dim, p); }
inline double rnorm(int dim, const double* p) { return zivirad::hostrt::detail::device_math::rnorm_of(dim, p); }

// ---- trigonometry in units of pi ----

inline float sinpif(float x) { return static_cast<float>(zivirad::hostrt::detail::device_math::sinpi_w<double>(x)); }
inline double sinpi(double x) {
  return static_cast<double>(zivirad::hostrt::detail::device_math::sinpi_w<long double>(x));
}
inline float cospif(float x) { return static_cast<float>(zivirad::hostrt::detail::device_math::cospi_w<double>(x)); }
inline double cospi(double x) {
  return static_cast<double>(zivirad::hostrt::detail::device_math::cospi_w<long double>(x));
}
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
  return static_cast<float>(0.5 *
                            std::erfc(-static_cast<double>(x) / zivirad::hostrt::detail::device_math::sqrt2_v<double>));
}
inline double normcdf(double x) {
  return static_cast<double>(
      0.5L * std::erfc(-static_cast<long double>(x) / zivirad::hostrt::detail::device_math::sqrt2_v<long double>));
}
// normcdfinv(0) is -inf, normcdfinv(1) +inf, outside [0, 1] NaN.
inline float normcdfinvf(float p) {
  return static_cast<float>(zivirad::hostrt::detail::device_math::normcdfinv_w<double>(p));
}
inline double normcdfinv(double p) {
  return static_cast<double>(zivirad::hostrt::detail::device_math::normcdfinv_w<long double>(p));
}
inline float erfinvf(float y) { return static_cast<float>(zivirad::hostrt::detail::device_math::erfinv_w<double>(y)); }
inline double erfinv(double y) {
  return static_cast<double>(zivirad::hostrt::detail::device_math::erfinv_w<long double>(y));
}
// erfcinv(0) is +inf, erfcinv(2) -inf, outside [0, 2] NaN.
inline float erfcinvf(float q) {
  return static_cast<float>(zivirad::hostrt::detail::device_math::erfcinv_w<double>(q));
}
inline double erfcinv(double q) {
  return static_cast<double>(zivirad::hostrt::detail::device_math::erfcinv_w<long double>(q));
}
inline float erfcxf(float x) { return static_cast<float>(zivirad::hostrt::detail::device_math::erfcx_w<double>(x)); }
inline double erfcx(double x) {
  return static_cast<double>(zivirad::hostrt::detail::device_math::erfcx_w<long double>(x));
}

// ---- modified Bessel functions of the first kind ----

inline float cyl_bessel_i0f(float x) { return zivirad::hostrt::detail::device_math::bessel_i(0, x); }
inline double cyl_bessel_i0(double x) { return zivirad::hostrt::detail::device_math::bessel_i(0, x); }
inline float cyl_bessel_i1f(float x) { return zivirad::hostrt::detail::device_math::bessel_i(1, x); }
inline double cyl_bessel_i1(double x) { return zivirad::hostrt::detail::device_math::bessel_i(1, x); }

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
