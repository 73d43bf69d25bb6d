// The 2x2 matrices of both precisions, written once: the bodies behind
// cuvect2.hpp and cuvect2f.hpp, where the contracts are stated. The matrix
// classes store column-major; the mat2_ / mat2f_ routines read their arrays
// row-major.
#pragma once

#include "zivirad/constants.hpp"
#include "zivirad/detail/mat_elementwise.hpp"
#include "zivirad/detail/real_math.hpp"

namespace zivirad::detail {

// Storage index of flat index k, or of (row i, column j); 0 outside 0..3 or 0..1.
ZIVIRAD_HD inline int mat2_flat_index(int k) { return static_cast<unsigned>(k) < 4u ? k : 0; }
ZIVIRAD_HD inline int mat2_index(int i, int j) {
  return static_cast<unsigned>(i) < 2u && static_cast<unsigned>(j) < 2u ? i + 2 * j : 0;
}

// The matrix classes' products, determinant, transpose and inverse (their
// element-wise arithmetic is in detail/mat_elementwise.hpp). They take and
// return the class types: a result in a local object aliases no operand, so
// the compiler keeps it in registers.
// Product sums each started at +0, which turns -0 into +0.
template <class M, class V>
ZIVIRAD_HD inline V mat2_cols_times(const M& a, const V& v) {
  using T = mat_real<M>;
  return V((T(0) + a.dat[0] * v.x) + a.dat[2] * v.y, (T(0) + a.dat[1] * v.x) + a.dat[3] * v.y);
}
template <class M>
ZIVIRAD_HD inline M mat2_cols_product(const M& a, const M& b) {
  using T = mat_real<M>;
  M r;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) r.dat[i + 2 * j] = (T(0) + a.dat[i] * b.dat[2 * j]) + a.dat[i + 2] * b.dat[2 * j + 1];
  return r;
}
template <class M>
ZIVIRAD_HD inline mat_real<M> mat2_cols_det(const M& a) {
  using T = mat_real<M>;
  return (T(0) + a.dat[0] * a.dat[3]) - a.dat[1] * a.dat[2];
}
template <class M>
ZIVIRAD_HD inline M mat2_transposed(const M& a) {
  M r;
  r.dat[0] = a.dat[0];
  r.dat[1] = a.dat[2];
  r.dat[2] = a.dat[1];
  r.dat[3] = a.dat[3];
  return r;
}
// All four elements +infinity when the determinant is +0 or -0; a NaN
// determinant is divided through.
template <class M>
ZIVIRAD_HD inline M mat2_cols_inverse(const M& a) {
  using T = mat_real<M>;
  M r;
  const T d = mat2_cols_det(a);
  if (d == 0) {
    for (int k = 0; k < 4; ++k) r.dat[k] = static_cast<T>(inf);
    return r;
  }
  r.dat[0] = a.dat[3] / d;
  r.dat[1] = (-a.dat[1]) / d;
  r.dat[2] = (-a.dat[2]) / d;
  r.dat[3] = a.dat[0] / d;
  return r;
}

// The plain-array routines.
template <class T>
ZIVIRAD_HD inline void mat2_copy(T* dst, const T* src) {
  for (int k = 0; k < 4; ++k) dst[k] = src[k];
}
template <class T>
ZIVIRAD_HD inline void mat2_transpose(T* m) {
  const T t = m[1];
  m[1] = m[2];
  m[2] = t;
}
template <class T>
ZIVIRAD_HD inline void mat2_inverse(T* m) {
  const T m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3];
  const T d = m0 * m3 - m2 * m1;
  m[0] = m3 / d;
  m[1] = (-m1) / d;
  m[2] = (-m2) / d;
  m[3] = m0 / d;
}
template <class T>
ZIVIRAD_HD inline void mat2_rot_from_angle(T angle, T* out) {
  T s, c;
  real_sincos(angle, &s, &c);
  out[0] = c;
  out[1] = s;
  out[2] = -s;
  out[3] = c;
}
template <class T>
ZIVIRAD_HD inline void mat2_mult(const T* a, const T* b, T* out) {
  if (a == nullptr || b == nullptr || out == nullptr) return;
  const T a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
  const T b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3];
  out[0] = a0 * b0 + a1 * b2;
  out[1] = a0 * b1 + a1 * b3;
  out[2] = a2 * b0 + a3 * b2;
  out[3] = a2 * b1 + a3 * b3;
}
template <class V, class T>
ZIVIRAD_HD inline V mat2_rows_times(const T* m, const V& v) {
  return V(m[0] * v.x + m[1] * v.y, m[2] * v.x + m[3] * v.y);
}

}  // namespace zivirad::detail
