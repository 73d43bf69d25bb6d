// The C math library's function of each precision under one name, for code
// written once for float and double: the float forms call the single-precision
// functions (no widening to double).
#pragma once

#include "zivirad/qualifiers.hpp"

#include <math.h>

namespace zivirad::detail {

ZIVIRAD_HD inline float real_sqrt(float x) { return ::sqrtf(x); }
ZIVIRAD_HD inline double real_sqrt(double x) { return ::sqrt(x); }

ZIVIRAD_HD inline float real_exp(float x) { return ::expf(x); }
ZIVIRAD_HD inline double real_exp(double x) { return ::exp(x); }

ZIVIRAD_HD inline float real_log(float x) { return ::logf(x); }
ZIVIRAD_HD inline double real_log(double x) { return ::log(x); }

ZIVIRAD_HD inline float real_sin(float x) { return ::sinf(x); }
ZIVIRAD_HD inline double real_sin(double x) { return ::sin(x); }

ZIVIRAD_HD inline float real_cos(float x) { return ::cosf(x); }
ZIVIRAD_HD inline double real_cos(double x) { return ::cos(x); }

// Sine and cosine from one call.
ZIVIRAD_HD inline void real_sincos(float x, float* s, float* c) { ::sincosf(x, s, c); }
ZIVIRAD_HD inline void real_sincos(double x, double* s, double* c) { ::sincos(x, s, c); }

}  // namespace zivirad::detail
