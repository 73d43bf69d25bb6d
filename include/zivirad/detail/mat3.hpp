// The 3x3 matrices of both precisions, written once: the plain-array routines
// and the class bodies behind cuvect3.hpp and cuvect3f.hpp, where the
// contracts are stated. Arrays of nine are column-major, element (i, j) at
// m[i + 3 * j]; the host's lane routines are chosen here.
#pragma once

#include "zivirad/detail/mat3_lanes.hpp"
#include "zivirad/detail/mat_elementwise.hpp"
#include "zivirad/detail/real_math.hpp"
#include "zivirad/detail/vec3.hpp"

#include <type_traits>

namespace zivirad::detail {

// Storage index of (row i, column j); 0 when either is outside 0..2.
ZIVIRAD_HD inline int mat3_index(int i, int j) { return (i >= 0 && i < 3 && j >= 0 && j < 3) ? i + 3 * j : 0; }

template <class T>
ZIVIRAD_HD inline void mat3_transpose(T* m) {
  T t = m[1];
  m[1] = m[3];
  m[3] = t;
  t = m[2];
  m[2] = m[6];
  m[6] = t;
  t = m[5];
  m[5] = m[7];
  m[7] = t;
}

// Ascending order; nothing when either pointer is null.
template <class T>
ZIVIRAD_HD inline void mat3_copy(T* dst, const T* src) {
  if (dst == nullptr || src == nullptr) return;
  for (int k = 0; k < 9; ++k) dst[k] = src[k];
}

// +0 + p1 + p2 + p3 - p4 - p5 - p6, left to right.
template <class T>
ZIVIRAD_HD inline T mat3_det(const T* m) {
  const T p1 = (m[0] * m[4]) * m[8];
  const T p2 = (m[3] * m[7]) * m[2];
  const T p3 = (m[6] * m[1]) * m[5];
  const T p4 = (m[0] * m[7]) * m[5];
  const T p5 = (m[3] * m[1]) * m[8];
  const T p6 = (m[6] * m[4]) * m[2];
  return ((((((T(0) + p1) + p2) + p3) - p4) - p5) - p6);
}

// The documented orders one element at a time; device code runs these, and
// the lane routines of detail/mat3_lanes.hpp give the same bits on the host.
namespace scalar {

// Cofactors K(i, j) of a column-major 3x3 matrix into k (same layout); the odd
// ones are the negated minors, so a +0 minor gives -0.
template <class T>
ZIVIRAD_HD inline void mat3_cofactors(const T* m, T* k) {
  k[0] = m[4] * m[8] - m[7] * m[5];
  k[3] = -(m[1] * m[8] - m[7] * m[2]);
  k[6] = m[1] * m[5] - m[4] * m[2];
  k[1] = -(m[3] * m[8] - m[6] * m[5]);
  k[4] = m[0] * m[8] - m[6] * m[2];
  k[7] = -(m[0] * m[5] - m[3] * m[2]);
  k[2] = m[3] * m[7] - m[6] * m[4];
  k[5] = -(m[0] * m[7] - m[6] * m[1]);
  k[8] = m[0] * m[4] - m[3] * m[1];
}

// r(i, j) = K(j, i) / d, the transposed cofactors; every read before the
// first write, so r may be m.
template <class T>
ZIVIRAD_HD inline void mat3_adjugate_over(const T* m, T d, T* r) {
  T k[9];
  mat3_cofactors(m, k);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) r[i + 3 * j] = k[j + 3 * i] / d;
}

// ((0 + A(i,0) v0) + A(i,1) v1) + A(i,2) v2, or without the leading 0 when Zero is false.
template <bool Zero, class T>
ZIVIRAD_HD inline T mat3_row_dot(const T* a, int i, const T& v0, const T& v1, const T& v2) {
  if constexpr (Zero)
    return ((T(0) + a[i] * v0) + a[i + 3] * v1) + a[i + 6] * v2;
  else
    return (a[i] * v0 + a[i + 3] * v1) + a[i + 6] * v2;
}

// out = A B with all nine results formed before any is stored; out may be a or b.
template <bool Zero, class T>
ZIVIRAD_HD inline void mat3_product(const T* a, const T* b, T* out) {
  T c[9];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) c[i + 3 * j] = mat3_row_dot<Zero>(a, i, b[3 * j], b[3 * j + 1], b[3 * j + 2]);
  for (int k = 0; k < 9; ++k) out[k] = c[k];
}

}  // namespace scalar

// The routines of the host or of the device; all lane routines give the
// scalar routines' bits.
template <bool Zero, class T>
ZIVIRAD_HD inline void mat3_product(const T* a, const T* b, T* out) {
#if ZIVIRAD_HOST_LANES
  if constexpr (std::is_same_v<T, double>) {
#if ZIVIRAD_HOST_AVX
    if (lanes::cpu_has_avx) return lanes::mat3_product_avx<Zero>(a, b, out);
#endif
    return lanes::mat3_product_sse2<Zero>(a, b, out);
  }
#endif
#if ZIVIRAD_HOST_AVX
  if constexpr (std::is_same_v<T, float>)
    if (lanes::cpu_has_avx512) return lanes::mat3_product_avx512<Zero>(a, b, out);
#endif
  scalar::mat3_product<Zero>(a, b, out);
}
// The same for an operator whose result is a temporary the caller copies
// out: in double the inline SSE2 body, where a called body would take its
// by-value operand and give its result through memory (0.8 of the inline
// body's rate, measured).
template <bool Zero, class T>
ZIVIRAD_HD inline void mat3_product_inline(const T* a, const T* b, T* out) {
#if ZIVIRAD_HOST_LANES
  if constexpr (std::is_same_v<T, double>) return lanes::mat3_product_sse2<Zero>(a, b, out);
#endif
  mat3_product<Zero>(a, b, out);
}
template <class T>
ZIVIRAD_HD inline void mat3_adjugate_over(const T* m, T d, T* r) {
#if ZIVIRAD_HOST_AVX
  // Double precision stays scalar: the AVX-512 body measured slower here.
  if constexpr (std::is_same_v<T, float>)
    if (lanes::cpu_has_avx512) return lanes::mat3_adjugate_over_avx512(m, d, r);
#endif
  scalar::mat3_adjugate_over(m, d, r);
}
using scalar::mat3_row_dot;

// r(i, j) = K(j, i) / d; all `infinity` when d is +0 or -0 (a NaN d is
// divided through).
template <class T>
ZIVIRAD_HD inline void mat3_inverse_by(const T* m, T d, T infinity, T* r) {
  if (d == 0) {
    for (int k = 0; k < 9; ++k) r[k] = infinity;
    return;
  }
  mat3_adjugate_over(m, d, r);
}

// The same with d = mat3_det(m); r may be m.
template <class T>
ZIVIRAD_HD inline void mat3_inverse_or(const T* m, T infinity, T* r) {
#if ZIVIRAD_HOST_AVX
  if constexpr (std::is_same_v<T, double>)
    if (lanes::cpu_has_avx) {
      if (!lanes::mat3_inverse_avx<true>(m, r)) mat3_inverse_by(m, T(0), infinity, r);  // the determinant is 0
      return;
    }
#endif
  mat3_inverse_by(m, mat3_det(m), infinity, r);
}

// In place: K(j, i) / det at (i, j).
template <class T>
ZIVIRAD_HD inline void mat3_inverse(T* m) {
#if ZIVIRAD_HOST_AVX
  if constexpr (std::is_same_v<T, double>)
    if (lanes::cpu_has_avx) {
      lanes::mat3_inverse_avx<false>(m, m);
      return;
    }
#endif
  mat3_adjugate_over(m, mat3_det(m), m);
}

// r(i, j) = m(j, i).
template <class T>
ZIVIRAD_HD inline void mat3_transposed(const T* m, T* r) {
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) r[i + 3 * j] = m[j + 3 * i];
}

// Storage (0, -v.z, v.y, v.z, 0, -v.x, -v.y, v.x, 0).
template <class T>
ZIVIRAD_HD inline void mat3_hodge(const T& vx, const T& vy, const T& vz, T* out) {
  out[0] = T(0);
  out[1] = -vz;
  out[2] = vy;
  out[3] = vz;
  out[4] = T(0);
  out[5] = -vx;
  out[6] = -vy;
  out[7] = vx;
  out[8] = T(0);
}

// The vector of the antisymmetric part: ((m[7] - m[5]) / 2, (m[2] - m[6]) / 2, (m[3] - m[1]) / 2).
template <class V, class T>
ZIVIRAD_HD inline void mat3_antisym(const T* m, V& v) {
  v.x = (m[7] - m[5]) * T(0.5);
  v.y = (m[2] - m[6]) * T(0.5);
  v.z = (m[3] - m[1]) * T(0.5);
}

// out[k] = ((I[k] + H2[k]) + s H[k]) - c H2[k] with H2 = H H by the plain product.
template <class T>
ZIVIRAD_HD inline void mat3_rot_from_dual(const T* h, const T& s, const T& c, T* out) {
  T h2[9];
  mat3_product<true>(h, h, h2);
  for (int k = 0; k < 9; ++k) {
    const T id = (k == 0 || k == 4 || k == 8) ? T(1) : T(0);
    out[k] = ((id + h2[k]) + s * h[k]) - c * h2[k];
  }
}

// I + sin(angle) H + (1 - cos(angle)) H^2, H the dual of the unit axis.
template <class V, class T>
ZIVIRAD_HD inline void mat3_rot_from_axisangle(const V& axis, T angle, T* out) {
  const V n = vect3_normalize(axis);
  T h[9];
  mat3_hodge(n.x, n.y, n.z, h);
  T s;
  T c;
  real_sincos(angle, &s, &c);
  mat3_rot_from_dual(h, s, c, out);
}

// The class bodies. Products by a matrix, the result written whole: through mat3_product, or
// through mat3_product_inline for a class that takes its operand by value.
template <bool Zero, class M>
ZIVIRAD_HD inline M mat3_cols_product(const M& a, const M& b) {
  M r{no_init{}};
  mat3_product<Zero>(a.dat, b.dat, r.dat);
  return r;
}
template <bool Zero, class M>
ZIVIRAD_HD inline M mat3_cols_product_inline(const M& a, const M& b) {
  M r{no_init{}};
  mat3_product_inline<Zero>(a.dat, b.dat, r.dat);
  return r;
}
template <class M>
ZIVIRAD_HD inline M mat3_cols_transposed(const M& a) {
  M r;
  mat3_transposed(a.dat, r.dat);
  return r;
}
// The inverse by the determinant d, or by mat3_det; all `infinity` for a zero one.
template <class M>
ZIVIRAD_HD inline M mat3_cols_inverse_by(const M& a, mat_real<M> d, mat_real<M> infinity) {
  M r{no_init{}};
  mat3_inverse_by(a.dat, d, infinity, r.dat);
  return r;
}
template <class M>
ZIVIRAD_HD inline M mat3_cols_inverse_or(const M& a, mat_real<M> infinity) {
  M r{no_init{}};
  mat3_inverse_or(a.dat, infinity, r.dat);
  return r;
}

// M = M b, both read before any element is written.
template <bool Zero, class M>
ZIVIRAD_HD inline M& mat3_multiply_by(M& a, const M& b) {
  mat3_product<Zero>(a.dat, b.dat, a.dat);
  return a;
}
// The dual of v, and the vector of the antisymmetric part of a.
template <class M, class V>
ZIVIRAD_HD inline M mat3_dual_of(const V& v) {
  M r;
  mat3_hodge(v.x, v.y, v.z, r.dat);
  return r;
}
template <class V, class M>
ZIVIRAD_HD inline V mat3_axial_of(const M& a) {
  V v;
  mat3_antisym(a.dat, v);
  return v;
}

// +0 + p1 + p2 + p3 - q1 - q2 - q3: mat3_det's products regrouped and
// subtracted in another order, so the two may differ in the last bit.
template <class T>
ZIVIRAD_HD inline T mat3_det_regrouped(const T* m) {
  const T p1 = (m[0] * m[4]) * m[8];
  const T p2 = (m[3] * m[7]) * m[2];
  const T p3 = (m[6] * m[1]) * m[5];
  const T q1 = (m[4] * m[2]) * m[6];
  const T q2 = (m[7] * m[5]) * m[0];
  const T q3 = (m[8] * m[1]) * m[3];
  return ((((((T(0) + p1) + p2) + p3) - q1) - q2) - q3);
}

// The rotation of mat3_rot_from_axisangle built with the class operations:
// element k is ((0 + H[k] s) - H2[k] c) + (H2[k] + I[k]), H2 = H H by the
// class product.
template <class M, class V>
ZIVIRAD_HD inline M mat3_rotation_by_class_ops(const V& axis, const mat_real<M>& angle) {
  using T = mat_real<M>;
  M r;
  const V n = vect3_normalize(axis);
  const M h = mat3_dual_of<M>(n);
  const T s = real_sin(angle);
  r += h * s;
  const M h2 = h * h;
  const T c = real_cos(angle);
  r -= h2 * c;
  M eye;
  eye.dat[0] = eye.dat[4] = eye.dat[8] = T(1);
  r += (h2 + eye);
  return r;
}

}  // namespace zivirad::detail
