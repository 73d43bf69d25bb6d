// Module riduduzor: scalar helpers (absolute value, folding modulo, floor
// division, NaN-passing min/max, direction angle, azimuth and elevation).
#pragma once

#include "zivirad/constants.hpp"

#include <math.h>

namespace zivirad {

// -x when x < 0, else x: -0 and NaN come back unchanged.
ZIVIRAD_HD inline double dabs(const double& x) { return x < 0 ? -x : x; }
ZIVIRAD_HD inline float fabs(const float& x) { return x < 0 ? -x : x; }

// fmod(x, n), plus n when that is negative. n = 0, infinite x or a NaN give NaN.
ZIVIRAD_HD inline double mod(const double& x, const double& n) {
  const double r = ::fmod(x, n);
  return r < 0 ? r + n : r;
}
ZIVIRAD_HD inline float mod(const float& x, const float& n) {
  const float r = ::fmodf(x, n);
  return r < 0 ? r + n : r;
}

namespace detail {
template <class I, class U>
ZIVIRAD_HD inline I int_mod(const I& x, const I& n) {
  if (n == 0) return 0;
  if (n == -1) return 0;  // also the most negative x, whose x % -1 would trap
  const I r = x % n;
  // r + n leaves the type for r < 0 and n near the most negative value: wrap.
  return r < 0 ? static_cast<I>(static_cast<U>(r) + static_cast<U>(n)) : r;
}

template <class I, class U>
ZIVIRAD_HD inline I int_truediv(const I& x, const I& n) {
  if (n == 0) return 0;
  if (n == -1) return static_cast<I>(U(0) - static_cast<U>(x));  // wraps for the most negative x
  const I q = x / n;
  return (x % n != 0 && ((x < 0) != (n < 0))) ? q - 1 : q;
}
}  // namespace detail

// x % n, plus n when that is negative. Outside the domain, defined all the same:
// n = 0 gives 0, the most negative value by -1 gives 0 (its true remainder), and
// a sum r + n that does not fit wraps in two's complement, as on the GPU
// (mod(-1, INT_MIN) is INT_MAX).
ZIVIRAD_HD inline int mod(const int& x, const int& n) { return detail::int_mod<int, unsigned>(x, n); }
ZIVIRAD_HD inline long mod(const long& x, const long& n) { return detail::int_mod<long, unsigned long>(x, n); }

// x / n rounded toward negative infinity; n = 0 gives 0. The quotient that does
// not fit (the most negative value by -1) wraps to the most negative value.
ZIVIRAD_HD inline int truediv(const int& x, const int& n) { return detail::int_truediv<int, unsigned>(x, n); }
ZIVIRAD_HD inline long truediv(const long& x, const long& n) { return detail::int_truediv<long, unsigned long>(x, n); }

// A NaN operand loses; with two NaNs the result is b. Equal operands: min
// gives a, max gives b.
template <class T>
ZIVIRAD_HD inline T min(const T& a, const T& b) {
  if (a != a) return b;
  if (b != b) return a;
  return b < a ? b : a;
}
template <class T>
ZIVIRAD_HD inline T max(const T& a, const T& b) {
  if (a != a) return b;
  if (b != b) return a;
  return a > b ? a : b;
}

// Angle of the direction (a, b) as atan2(a, b) folded into [0, 2 pi]; 0 when
// the radius is not above zero (zero vector, underflow, NaN).
ZIVIRAD_HD inline double arg(const double& a, const double& b) {
  const double r = ::sqrt(a * a + b * b);
  if (!(r > 0)) return 0.0;
  const double t = ::atan2(a, b);
  return t < 0 ? t + 2.0 * pi : t;
}

// arg in single precision up to the angle; the full turn is added in double.
ZIVIRAD_HD inline double argf(const float& a, const float& b) {
  const float r = ::sqrtf(a * a + b * b);
  if (!(r > 0)) return 0.0;
  const double t = ::atan2f(a, b);
  return t < 0 ? t + 2.0 * pi : t;
}

// Azimuth from +y toward +x in [0, 2 pi] and elevation in [-pi/2, pi/2]; both
// 0 for a zero vector or a NaN component. Null pointers receive nothing.
ZIVIRAD_HD inline void get_azel(const double& x, const double& y, const double& z, double* az, double* el) {
  const double r = ::sqrt(x * x + y * y + z * z);
  double a = 0.0;
  double e = 0.0;
  if (r > 0) {
    const double h = ::sqrt(x * x + y * y);
    if (h > 0) {
      a = arg(x, y);
      e = ::atan(z / h);
    } else {
      e = z > 0 ? pi / 2.0 : -(pi / 2.0);
    }
  }
  if (az != nullptr) *az = a;
  if (el != nullptr) *el = e;
}

ZIVIRAD_HD inline void get_azel(const double& x, const double& y, const double& z, double& az, double& el) {
  get_azel(x, y, z, &az, &el);
}

ZIVIRAD_HD inline void get_azelf(const float& x, const float& y, const float& z, float& az, float& el) {
  const float r = ::sqrtf(x * x + y * y + z * z);
  float a = 0.0f;
  float e = 0.0f;
  if (r > 0) {
    const float h = ::sqrtf(x * x + y * y);
    if (h > 0) {
      a = static_cast<float>(argf(x, y));
      e = ::atanf(z / h);
    } else {
      e = z > 0 ? pif / 2.0f : -(pif / 2.0f);
    }
  }
  az = a;
  el = e;
}

// Prints "pi = 3.1415926535897936".
void test_riduduzor1();

}  // namespace zivirad
