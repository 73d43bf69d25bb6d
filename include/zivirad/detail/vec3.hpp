// The 3-D vectors of both precisions, written once: the bodies behind cuvect3
// and cuvect3f, whose headers state the contracts.
#pragma once

#include "zivirad/detail/real_math.hpp"

#include <type_traits>

namespace zivirad::detail {

template <class V>
using vect3_real = std::decay_t<decltype(V::x)>;

template <class V>
ZIVIRAD_HD inline V vect3_sum(const V& a, const V& b) {
  return V(a.x + b.x, a.y + b.y, a.z + b.z);
}
template <class V>
ZIVIRAD_HD inline V vect3_difference(const V& a, const V& b) {
  return V(a.x - b.x, a.y - b.y, a.z - b.z);
}
template <class V>
ZIVIRAD_HD inline V vect3_scaled(const V& a, const vect3_real<V>& s) {
  return V(a.x * s, a.y * s, a.z * s);
}
template <class V>
ZIVIRAD_HD inline V vect3_divided(const V& a, const vect3_real<V>& s) {
  return V(a.x / s, a.y / s, a.z / s);
}
// Flips every sign: +0 becomes -0.
template <class V>
ZIVIRAD_HD inline V vect3_negated(const V& a) {
  return V(-a.x, -a.y, -a.z);
}

template <class V>
ZIVIRAD_HD inline vect3_real<V> vect3_dot(const V& a, const V& b) {
  return (a.x * b.x + a.y * b.y) + a.z * b.z;
}
template <class V>
ZIVIRAD_HD inline V vect3_cross(const V& a, const V& b) {
  return V(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
template <class V>
ZIVIRAD_HD inline vect3_real<V> vect3_norm(const V& a) {
  return real_sqrt((a.x * a.x + a.y * a.y) + a.z * a.z);
}
template <class V>
ZIVIRAD_HD inline V vect3_normalize(const V& a) {
  using T = vect3_real<V>;
  const T n = vect3_norm(a);
  if (n > 0) return V(a.x / n, a.y / n, a.z / n);
  return V(T(0), T(0), T(0));
}
template <class V>
ZIVIRAD_HD inline V vect3_proj(const V& a, const V& b) {
  const V u = vect3_normalize(b);
  const vect3_real<V> d = vect3_dot(a, u);
  return V(u.x * d, u.y * d, u.z * d);
}

// The compound assignments: x, y, z updated in that order, the operand read
// anew for each, so an operand that is a component of a sees its update.
template <class V>
ZIVIRAD_HD inline V& vect3_add_to(V& a, const V& b) {
  a.x += b.x;
  a.y += b.y;
  a.z += b.z;
  return a;
}
template <class V>
ZIVIRAD_HD inline V& vect3_subtract_from(V& a, const V& b) {
  a.x -= b.x;
  a.y -= b.y;
  a.z -= b.z;
  return a;
}
template <class V>
ZIVIRAD_HD inline V& vect3_scale_by(V& a, const vect3_real<V>& s) {
  a.x *= s;
  a.y *= s;
  a.z *= s;
  return a;
}
template <class V>
ZIVIRAD_HD inline V& vect3_divide_by(V& a, const vect3_real<V>& s) {
  a.x /= s;
  a.y /= s;
  a.z /= s;
  return a;
}

}  // namespace zivirad::detail
