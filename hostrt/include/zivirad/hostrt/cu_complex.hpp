// hostrt: CUDA's complex numbers of <cuComplex.h>: cuFloatComplex (float2),
// cuDoubleComplex (double2) and their functions, with CUDA's names.
//
// Products are the plain four-product formula, as CUDA's. Division scales both
// operands by 1 / (|Re y| + |Im y|) first, and the modulus divides by the
// larger part before squaring, so neither overflows nor underflows where the
// result is representable. The modulus is +inf when a part is infinite (even
// beside a NaN), else NaN when a part is NaN, as C's hypot.
#pragma once

#include "zivirad/hostrt/vector_types.hpp"

#include <math.h>

#include <cmath>

typedef float2 cuFloatComplex;
typedef double2 cuDoubleComplex;
typedef cuFloatComplex cuComplex;

inline float cuCrealf(cuFloatComplex x) { return x.x; }
inline float cuCimagf(cuFloatComplex x) { return x.y; }
inline cuFloatComplex make_cuFloatComplex(float r, float i) { return cuFloatComplex{r, i}; }
inline cuFloatComplex cuConjf(cuFloatComplex x) { return make_cuFloatComplex(x.x, -x.y); }
inline cuFloatComplex cuCaddf(cuFloatComplex x, cuFloatComplex y) { return make_cuFloatComplex(x.x + y.x, x.y + y.y); }
inline cuFloatComplex cuCsubf(cuFloatComplex x, cuFloatComplex y) { return make_cuFloatComplex(x.x - y.x, x.y - y.y); }
inline cuFloatComplex cuCmulf(cuFloatComplex x, cuFloatComplex y) {
  return make_cuFloatComplex(x.x * y.x - x.y * y.y, x.x * y.y + x.y * y.x);
}
inline cuFloatComplex cuCdivf(cuFloatComplex x, cuFloatComplex y) {
  const float s = ::fabsf(y.x) + ::fabsf(y.y);
  const float oos = 1.0f / s;
  const float ars = x.x * oos, ais = x.y * oos;
  const float brs = y.x * oos, bis = y.y * oos;
  const float oon = 1.0f / (brs * brs + bis * bis);
  return make_cuFloatComplex((ars * brs + ais * bis) * oon, (ais * brs - ars * bis) * oon);
}
inline float cuCabsf(cuFloatComplex x) {
  const float a = ::fabsf(x.x), b = ::fabsf(x.y);
  if (std::isinf(a) || std::isinf(b)) return INFINITY;  // even beside a NaN
  if (std::isnan(a) || std::isnan(b)) return a + b;
  const float v = a > b ? a : b, w = a > b ? b : a;
  if (v == 0.0f) return 0.0f;
  const float t = w / v;
  return v * ::sqrtf(1.0f + t * t);
}

inline double cuCreal(cuDoubleComplex x) { return x.x; }
inline double cuCimag(cuDoubleComplex x) { return x.y; }
inline cuDoubleComplex make_cuDoubleComplex(double r, double i) { return cuDoubleComplex{r, i}; }
inline cuDoubleComplex cuConj(cuDoubleComplex x) { return make_cuDoubleComplex(x.x, -x.y); }
inline cuDoubleComplex cuCadd(cuDoubleComplex x, cuDoubleComplex y) {
  return make_cuDoubleComplex(x.x + y.x, x.y + y.y);
}
inline cuDoubleComplex cuCsub(cuDoubleComplex x, cuDoubleComplex y) {
  return make_cuDoubleComplex(x.x - y.x, x.y - y.y);
}
inline cuDoubleComplex cuCmul(cuDoubleComplex x, cuDoubleComplex y) {
  return make_cuDoubleComplex(x.x * y.x - x.y * y.y, x.x * y.y + x.y * y.x);
}
inline cuDoubleComplex cuCdiv(cuDoubleComplex x, cuDoubleComplex y) {
  const double s = ::fabs(y.x) + ::fabs(y.y);
  const double oos = 1.0 / s;
  const double ars = x.x * oos, ais = x.y * oos;
  const double brs = y.x * oos, bis = y.y * oos;
  const double oon = 1.0 / (brs * brs + bis * bis);
  return make_cuDoubleComplex((ars * brs + ais * bis) * oon, (ais * brs - ars * bis) * oon);
}
inline double cuCabs(cuDoubleComplex x) {
  const double a = ::fabs(x.x), b = ::fabs(x.y);
  if (std::isinf(a) || std::isinf(b)) return static_cast<double>(INFINITY);  // even beside a NaN
  if (std::isnan(a) || std::isnan(b)) return a + b;
  const double v = a > b ? a : b, w = a > b ? b : a;
  if (v == 0.0) return 0.0;
  const double t = w / v;
  return v * ::sqrt(1.0 + t * t);
}

inline cuComplex make_cuComplex(float r, float i) { return make_cuFloatComplex(r, i); }
inline cuDoubleComplex cuComplexFloatToDouble(cuFloatComplex c) {
  return make_cuDoubleComplex(static_cast<double>(c.x), static_cast<double>(c.y));
}
inline cuFloatComplex cuComplexDoubleToFloat(cuDoubleComplex c) {
  return make_cuFloatComplex(static_cast<float>(c.x), static_cast<float>(c.y));
}

// x * y + d, each part as two multiply-adds.
inline cuComplex cuCfmaf(cuComplex x, cuComplex y, cuComplex d) {
  float re = ::fmaf(x.x, y.x, d.x);
  float im = ::fmaf(x.x, y.y, d.y);
  re = ::fmaf(-x.y, y.y, re);
  im = ::fmaf(x.y, y.x, im);
  return make_cuComplex(re, im);
}
inline cuDoubleComplex cuCfma(cuDoubleComplex x, cuDoubleComplex y, cuDoubleComplex d) {
  double re = ::fma(x.x, y.x, d.x);
  double im = ::fma(x.x, y.y, d.y);
  re = ::fma(-x.y, y.y, re);
  im = ::fma(x.y, y.x, im);
  return make_cuDoubleComplex(re, im);
}
