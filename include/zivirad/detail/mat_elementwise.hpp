// Element-wise arithmetic of the matrix classes of every size and precision:
// each element rounded on its own. The routines take and return the class
// types, whose elements are the array dat: a result in a local object aliases
// no operand, so the compiler keeps it in registers.
#pragma once

#include "zivirad/qualifiers.hpp"

#include <type_traits>

namespace zivirad::detail {

// Chooses the constructor of a matrix class that leaves its elements unset.
struct no_init {};

template <class M>
using mat_real = std::decay_t<decltype(M::dat[0])>;
template <class M>
inline constexpr int mat_elements = static_cast<int>(sizeof(M::dat) / sizeof(M::dat[0]));

template <class M>
ZIVIRAD_HD inline M mat_sum(const M& a, const M& b) {
  M r;
  for (int k = 0; k < mat_elements<M>; ++k) r.dat[k] = a.dat[k] + b.dat[k];
  return r;
}
template <class M>
ZIVIRAD_HD inline M mat_difference(const M& a, const M& b) {
  M r;
  for (int k = 0; k < mat_elements<M>; ++k) r.dat[k] = a.dat[k] - b.dat[k];
  return r;
}
template <class M>
ZIVIRAD_HD inline M mat_scaled(const M& a, mat_real<M> s) {
  M r;
  for (int k = 0; k < mat_elements<M>; ++k) r.dat[k] = a.dat[k] * s;
  return r;
}
template <class M>
ZIVIRAD_HD inline M mat_divided(const M& a, mat_real<M> s) {
  M r;
  for (int k = 0; k < mat_elements<M>; ++k) r.dat[k] = a.dat[k] / s;
  return r;
}
template <class M>
ZIVIRAD_HD inline M mat_negated(const M& a) {
  M r;
  for (int k = 0; k < mat_elements<M>; ++k) r.dat[k] = -a.dat[k];
  return r;
}

// The compound assignments: dat[0], dat[1], ... updated in order, the operand
// read anew for each, so an operand that is an element of a sees its update.
template <class M>
ZIVIRAD_HD inline M& mat_add_to(M& a, const M& b) {
  for (int k = 0; k < mat_elements<M>; ++k) a.dat[k] += b.dat[k];
  return a;
}
template <class M>
ZIVIRAD_HD inline M& mat_subtract_from(M& a, const M& b) {
  for (int k = 0; k < mat_elements<M>; ++k) a.dat[k] -= b.dat[k];
  return a;
}
template <class M>
ZIVIRAD_HD inline M& mat_scale_by(M& a, const mat_real<M>& s) {
  for (int k = 0; k < mat_elements<M>; ++k) a.dat[k] *= s;
  return a;
}
template <class M>
ZIVIRAD_HD inline M& mat_divide_by(M& a, const mat_real<M>& s) {
  for (int k = 0; k < mat_elements<M>; ++k) a.dat[k] /= s;
  return a;
}

}  // namespace zivirad::detail
