// The division rules and elementary functions of cmp::cucomp128 and
// cmp::cucomp64, written once: the public operators and functions of both
// types are one-line calls of these templates. The divisions' special cases
// are stated at the operators, the functions' here.
#pragma once

#include "zivirad/constants.hpp"
#include "zivirad/detail/real_math.hpp"

#include <type_traits>

namespace zivirad::detail {

template <class C>
using complex_real = std::decay_t<decltype(C::re)>;

template <class C>
ZIVIRAD_HD inline C complex_of(complex_real<C> re, complex_real<C> im) {
  C z;
  z.re = re;
  z.im = im;
  return z;
}

template <class C>
ZIVIRAD_HD inline C complex_quotient(const C& a, const C& b) {
  using T = complex_real<C>;
  const T d = b.re * b.re + b.im * b.im;
  if (d > 0) return complex_of<C>((a.re * b.re + b.im * a.im) / d, (a.im * b.re - b.im * a.re) / d);
  return complex_of<C>(static_cast<T>(inf), static_cast<T>(inf));
}

template <class C>
ZIVIRAD_HD inline C complex_scalar_quotient(const C& a, const complex_real<C>& x) {
  using T = complex_real<C>;
  if (x == 0) return complex_of<C>(static_cast<T>(inf), static_cast<T>(inf));
  return complex_of<C>(a.re / x, a.im / x);
}

// No special cases: an overflowing exponential times a zero sine gives a NaN part.
template <class C>
ZIVIRAD_HD inline C complex_exp(const C& z) {
  using T = complex_real<C>;
  const T e = real_exp(z.re);
  T s;
  T c;
  real_sincos(z.im, &s, &c);
  return complex_of<C>(e * c, e * s);
}

// Imaginary part in [0, 2 pi]: the cut runs along the positive real axis.
template <class C>
ZIVIRAD_HD inline C complex_log(const C& z) {
  return complex_of<C>(real_log(real_sqrt(z.re * z.re + z.im * z.im)), z.arg());
}

// The circular and hyperbolic functions from the complex exponential and the
// type's own operators, so they share its division rule.
template <class C>
ZIVIRAD_HD inline C complex_sin(const C& z) {
  using T = complex_real<C>;
  const C i = complex_of<C>(T(0), T(1));
  return (complex_exp(i * z) - complex_exp(-i * z)) / complex_of<C>(T(0), T(2));
}

template <class C>
ZIVIRAD_HD inline C complex_cos(const C& z) {
  using T = complex_real<C>;
  const C i = complex_of<C>(T(0), T(1));
  return (complex_exp(i * z) + complex_exp(-i * z)) / complex_of<C>(T(2), T(0));
}

template <class C>
ZIVIRAD_HD inline C complex_tan(const C& z) {
  return complex_sin(z) / complex_cos(z);
}

template <class C>
ZIVIRAD_HD inline C complex_sinh(const C& z) {
  using T = complex_real<C>;
  return (complex_exp(z) - complex_exp(-z)) / complex_of<C>(T(2), T(0));
}

template <class C>
ZIVIRAD_HD inline C complex_cosh(const C& z) {
  using T = complex_real<C>;
  return (complex_exp(z) + complex_exp(-z)) / complex_of<C>(T(2), T(0));
}

template <class C>
ZIVIRAD_HD inline C complex_tanh(const C& z) {
  return complex_sinh(z) / complex_cosh(z);
}

// exp(w log z) on the branch of log; (0, 0) for a base of no positive magnitude, whatever w is.
template <class C>
ZIVIRAD_HD inline C complex_pow(const C& z, const C& w) {
  using T = complex_real<C>;
  if (z.mag() > 0) return complex_exp(w * complex_log(z));
  return complex_of<C>(T(0), T(0));
}

}  // namespace zivirad::detail
