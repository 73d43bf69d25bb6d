// The 2-D vectors of both precisions, written once: the bodies behind cuvect2
// and cuvect2f, whose headers state the contracts.
#pragma once

#include "zivirad/detail/real_math.hpp"

#include <type_traits>

namespace zivirad::detail {

template <class V>
using vect2_real = std::decay_t<decltype(V::x)>;

template <class V>
ZIVIRAD_HD inline V vect2_sum(const V& a, const V& b) {
  return V(a.x + b.x, a.y + b.y);
}
template <class V>
ZIVIRAD_HD inline V vect2_difference(const V& a, const V& b) {
  return V(a.x - b.x, a.y - b.y);
}
template <class V>
ZIVIRAD_HD inline V vect2_scaled(const V& a, const vect2_real<V>& s) {
  return V(a.x * s, a.y * s);
}
template <class V>
ZIVIRAD_HD inline V vect2_divided(const V& a, const vect2_real<V>& s) {
  return V(a.x / s, a.y / s);
}
// Flips every sign: +0 becomes -0.
template <class V>
ZIVIRAD_HD inline V vect2_negated(const V& a) {
  return V(-a.x, -a.y);
}

template <class V>
ZIVIRAD_HD inline vect2_real<V> vect2_dot(const V& a, const V& b) {
  return a.x * b.x + a.y * b.y;
}
template <class V>
ZIVIRAD_HD inline vect2_real<V> vect2_cross(const V& a, const V& b) {
  return a.x * b.y - a.y * b.x;
}
template <class V>
ZIVIRAD_HD inline vect2_real<V> vect2_norm(const V& a) {
  return real_sqrt(a.x * a.x + a.y * a.y);
}
template <class V>
ZIVIRAD_HD inline V vect2_normalize(const V& a) {
  const vect2_real<V> n = vect2_norm(a);
  if (n > 0) return V(a.x / n, a.y / n);
  return V();
}
template <class V>
ZIVIRAD_HD inline V vect2_proj(const V& a, const V& b) {
  const V u = vect2_normalize(b);
  const vect2_real<V> d = vect2_dot(a, u);
  return V(u.x * d, u.y * d);
}

}  // namespace zivirad::detail
