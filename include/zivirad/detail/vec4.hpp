// The 4-D vectors of both precisions, written once: the bodies behind cuvect4
// and cuvect4f, whose headers state the contracts.
#pragma once

#include "zivirad/detail/real_math.hpp"

#include <type_traits>

namespace zivirad::detail {

template <class V>
using vect4_real = std::decay_t<decltype(V::x)>;

template <class V>
ZIVIRAD_HD inline V vect4_sum(const V& a, const V& b) {
  return V(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w);
}
template <class V>
ZIVIRAD_HD inline V vect4_difference(const V& a, const V& b) {
  return V(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w);
}
template <class V>
ZIVIRAD_HD inline V vect4_scaled(const V& a, vect4_real<V> s) {
  return V(a.x * s, a.y * s, a.z * s, a.w * s);
}
template <class V>
ZIVIRAD_HD inline V vect4_divided(const V& a, vect4_real<V> s) {
  return V(a.x / s, a.y / s, a.z / s, a.w / s);
}
template <class V>
ZIVIRAD_HD inline V vect4_negated(const V& a) {
  return V(-a.x, -a.y, -a.z, -a.w);
}
// Indices 0..3 are x, y, z, w; every other index is x.
template <class V>
ZIVIRAD_HD inline auto& vect4_element(V& a, int i) {
  return i == 1 ? a.y : i == 2 ? a.z : i == 3 ? a.w : a.x;
}

template <class V>
ZIVIRAD_HD inline vect4_real<V> vect4_dot(const V& a, const V& b) {
  return ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w;
}
template <class V>
ZIVIRAD_HD inline vect4_real<V> vect4_norm(const V& a) {
  return real_sqrt(vect4_dot(a, a));
}
template <class V>
ZIVIRAD_HD inline V vect4_normalize(const V& a) {
  const vect4_real<V> n = vect4_norm(a);
  if (n > 0) return vect4_divided(a, n);
  return V();
}
template <class V>
ZIVIRAD_HD inline V vect4_proj(const V& a, const V& b) {
  const V u = vect4_normalize(b);
  return vect4_scaled(u, vect4_dot(a, u));
}

}  // namespace zivirad::detail
