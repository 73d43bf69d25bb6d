// The 4x4 matrices of both precisions, written once: the documented orders
// one element at a time (what device code runs), the choice of the host's
// lane routines, and the bodies behind cumat4 and cumat4f, whose headers
// state the contracts.
#pragma once

#include "zivirad/detail/mat4_lanes.hpp"
#include "zivirad/detail/mat_elementwise.hpp"

#include <type_traits>

namespace zivirad::detail {

// The documented orders one element at a time; device code runs these, and
// the lane routines of detail/mat4_lanes.hpp give the same bits on the host.
namespace scalar {

// mij below is the element in row i, column j of the column-major array m
// (m[i + 4*j]). Products and sums are evaluated left to right exactly as
// written; the order decides the last bits.

// The full expansion into 24 products, one factor from each row, grouped by
// the column of the row-3 factor, then by the column of the row-2 factor
// (ascending), then by that of the row-0 factor (descending). No +0 start.
// One product per line:
// clang-format off
template <class T>
ZIVIRAD_HD inline T det4(const T* m) {
  const T m00 = m[0], m10 = m[1], m20 = m[2], m30 = m[3];
  const T m01 = m[4], m11 = m[5], m21 = m[6], m31 = m[7];
  const T m02 = m[8], m12 = m[9], m22 = m[10], m32 = m[11];
  const T m03 = m[12], m13 = m[13], m23 = m[14], m33 = m[15];
  return m03 * m12 * m21 * m30
         - m02 * m13 * m21 * m30
         - m03 * m11 * m22 * m30
         + m01 * m13 * m22 * m30
         + m02 * m11 * m23 * m30
         - m01 * m12 * m23 * m30
         - m03 * m12 * m20 * m31
         + m02 * m13 * m20 * m31
         + m03 * m10 * m22 * m31
         - m00 * m13 * m22 * m31
         - m02 * m10 * m23 * m31
         + m00 * m12 * m23 * m31
         + m03 * m11 * m20 * m32
         - m01 * m13 * m20 * m32
         - m03 * m10 * m21 * m32
         + m00 * m13 * m21 * m32
         + m01 * m10 * m23 * m32
         - m00 * m11 * m23 * m32
         - m02 * m11 * m20 * m33
         + m01 * m12 * m20 * m33
         + m02 * m10 * m21 * m33
         - m00 * m12 * m21 * m33
         - m01 * m10 * m22 * m33
         + m00 * m11 * m22 * m33;
}

// Writes adj(m)/det(m) to r when det(m)^2, squared in T and compared in
// double, exceeds 1e-30; otherwise (nearly singular, or NaN) leaves r as it
// is. Each element is its six-term cofactor divided by the determinant.
template <class T>
ZIVIRAD_HD inline bool inverse4(const T* m, T* r) {
  const T d = det4(m);
  const double q = static_cast<double>(d * d);
  if (!(q > 1e-30)) return false;
  const T m00 = m[0], m10 = m[1], m20 = m[2], m30 = m[3];
  const T m01 = m[4], m11 = m[5], m21 = m[6], m31 = m[7];
  const T m02 = m[8], m12 = m[9], m22 = m[10], m32 = m[11];
  const T m03 = m[12], m13 = m[13], m23 = m[14], m33 = m[15];
  // r[i + 4*j], element (i, j), is the cofactor of m's element (j, i) over d.
  r[0] = (m12 * m23 * m31
            - m13 * m22 * m31
            + m13 * m21 * m32
            - m11 * m23 * m32
            - m12 * m21 * m33
            + m11 * m22 * m33) / d;
  r[4] = (m03 * m22 * m31
            - m02 * m23 * m31
            - m03 * m21 * m32
            + m01 * m23 * m32
            + m02 * m21 * m33
            - m01 * m22 * m33) / d;
  r[8] = (m02 * m13 * m31
            - m03 * m12 * m31
            + m03 * m11 * m32
            - m01 * m13 * m32
            - m02 * m11 * m33
            + m01 * m12 * m33) / d;
  r[12] = (m03 * m12 * m21
            - m02 * m13 * m21
            - m03 * m11 * m22
            + m01 * m13 * m22
            + m02 * m11 * m23
            - m01 * m12 * m23) / d;
  r[1] = (m13 * m22 * m30
            - m12 * m23 * m30
            - m13 * m20 * m32
            + m10 * m23 * m32
            + m12 * m20 * m33
            - m10 * m22 * m33) / d;
  r[5] = (m02 * m23 * m30
            - m03 * m22 * m30
            + m03 * m20 * m32
            - m00 * m23 * m32
            - m02 * m20 * m33
            + m00 * m22 * m33) / d;
  r[9] = (m03 * m12 * m30
            - m02 * m13 * m30
            - m03 * m10 * m32
            + m00 * m13 * m32
            + m02 * m10 * m33
            - m00 * m12 * m33) / d;
  r[13] = (m02 * m13 * m20
            - m03 * m12 * m20
            + m03 * m10 * m22
            - m00 * m13 * m22
            - m02 * m10 * m23
            + m00 * m12 * m23) / d;
  r[2] = (m11 * m23 * m30
            - m13 * m21 * m30
            + m13 * m20 * m31
            - m10 * m23 * m31
            - m11 * m20 * m33
            + m10 * m21 * m33) / d;
  r[6] = (m03 * m21 * m30
            - m01 * m23 * m30
            - m03 * m20 * m31
            + m00 * m23 * m31
            + m01 * m20 * m33
            - m00 * m21 * m33) / d;
  r[10] = (m01 * m13 * m30
            - m03 * m11 * m30
            + m03 * m10 * m31
            - m00 * m13 * m31
            - m01 * m10 * m33
            + m00 * m11 * m33) / d;
  r[14] = (m03 * m11 * m20
            - m01 * m13 * m20
            - m03 * m10 * m21
            + m00 * m13 * m21
            + m01 * m10 * m23
            - m00 * m11 * m23) / d;
  r[3] = (m12 * m21 * m30
            - m11 * m22 * m30
            - m12 * m20 * m31
            + m10 * m22 * m31
            + m11 * m20 * m32
            - m10 * m21 * m32) / d;
  r[7] = (m01 * m22 * m30
            - m02 * m21 * m30
            + m02 * m20 * m31
            - m00 * m22 * m31
            - m01 * m20 * m32
            + m00 * m21 * m32) / d;
  r[11] = (m02 * m11 * m30
            - m01 * m12 * m30
            - m02 * m10 * m31
            + m00 * m12 * m31
            + m01 * m10 * m32
            - m00 * m11 * m32) / d;
  r[15] = (m01 * m12 * m20
            - m02 * m11 * m20
            + m02 * m10 * m21
            - m00 * m12 * m21
            - m01 * m10 * m22
            + m00 * m11 * m22) / d;
  return true;
}
// clang-format on

// Column-major product sums, each started at +0: r = A v and r = A B. r
// aliases no operand.
template <class T>
ZIVIRAD_HD inline void mat4_times(const T* a, const T* v, T* r) {
  for (int i = 0; i < 4; ++i) r[i] = (((T(0) + a[i] * v[0]) + a[i + 4] * v[1]) + a[i + 8] * v[2]) + a[i + 12] * v[3];
}
template <class T>
ZIVIRAD_HD inline void mat4_product(const T* a, const T* b, T* r) {
  for (int j = 0; j < 4; ++j) mat4_times(a, b + 4 * j, r + 4 * j);
}

}  // namespace scalar

#if ZIVIRAD_HOST_LANES
#define ZIVIRAD_MAT4_ROUTINES lanes
#else
#define ZIVIRAD_MAT4_ROUTINES scalar
#endif

// Scalar on the host too: in a loop over matrices the compiler computes
// several determinants at once, one in each lane, which beats the lanes of one.
template <class T>
ZIVIRAD_HD inline T det4(const T* m) {
  return scalar::det4(m);
}
// Writes adj(m)/det(m) to r when det(m)^2, squared in T and compared in
// double, exceeds 1e-30, and says so; otherwise leaves r as it is.
template <class T>
ZIVIRAD_HD inline bool inverse4(const T* m, T* r) {
  return ZIVIRAD_MAT4_ROUTINES::inverse4(m, r);
}
template <class M, class V>
ZIVIRAD_HD inline V mat4_cols_times(const M& a, const V& v) {
  using T = std::decay_t<decltype(a.dat[0])>;
  const T w[4] = {v.x, v.y, v.z, v.w};
  T r[4];
  scalar::mat4_times(a.dat, w, r);
  return V(r[0], r[1], r[2], r[3]);
}
template <class M>
ZIVIRAD_HD inline M mat4_cols_product(const M& a, const M& b) {
  M r{no_init{}};
  ZIVIRAD_MAT4_ROUTINES::mat4_product(a.dat, b.dat, r.dat);
  return r;
}
#undef ZIVIRAD_MAT4_ROUTINES

// Storage index of flat index k, or of (row i, column j); 0 outside 0..15 or 0..3.
ZIVIRAD_HD inline int mat4_flat_index(int k) { return static_cast<unsigned>(k) < 16u ? k : 0; }
ZIVIRAD_HD inline int mat4_index(int i, int j) {
  return static_cast<unsigned>(i) < 4u && static_cast<unsigned>(j) < 4u ? i + 4 * j : 0;
}

template <class M>
ZIVIRAD_HD inline M mat4_transposed(const M& a) {
  M r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.dat[i + 4 * j] = a.dat[j + 4 * i];
  return r;
}
// The zero matrix when inverse4 declines.
template <class M>
ZIVIRAD_HD inline M mat4_inverse(const M& a) {
  M r{no_init{}};
  if (!inverse4(a.dat, r.dat)) r = M();
  return r;
}

}  // namespace zivirad::detail
