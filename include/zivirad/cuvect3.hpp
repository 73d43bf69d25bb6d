// Module cuvect3: double-precision 3-vectors and 3x3 matrices, and routines on plain arrays of nine doubles.
#pragma once

#include "zivirad/constants.hpp"
#include "zivirad/detail/lanes.hpp"
#include "zivirad/detail/mat_elementwise.hpp"
#include "zivirad/detail/real_math.hpp"

#include <math.h>

#include <cstdint>
#include <type_traits>

namespace zivirad {

struct cuvect3 {
  double x;
  double y;
  double z;

  ZIVIRAD_HD cuvect3() : x(0.0), y(0.0), z(0.0) {}
  ZIVIRAD_HD cuvect3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}

  // Any index other than 1 or 2 addresses x.
  ZIVIRAD_HD double& operator[](int i) { return i == 1 ? y : (i == 2 ? z : x); }
  ZIVIRAD_HD const double& operator[](int i) const { return i == 1 ? y : (i == 2 ? z : x); }

  ZIVIRAD_HD cuvect3 operator+(cuvect3 b) const { return cuvect3(x + b.x, y + b.y, z + b.z); }
  ZIVIRAD_HD cuvect3 operator-(cuvect3 b) const { return cuvect3(x - b.x, y - b.y, z - b.z); }
  ZIVIRAD_HD cuvect3 operator*(double s) const { return cuvect3(x * s, y * s, z * s); }
  ZIVIRAD_HD cuvect3 operator/(double s) const { return cuvect3(x / s, y / s, z / s); }
};

// Flips every sign: +0 becomes -0.
ZIVIRAD_HD inline cuvect3 operator-(cuvect3 a) { return cuvect3(-a.x, -a.y, -a.z); }

namespace detail {
// The 3-D vector functions of both precisions, behind the public names of this
// header and of cuvect3f.hpp.

template <class V>
using vect3_real = std::decay_t<decltype(V::x)>;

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
}  // namespace detail

ZIVIRAD_HD inline double cuvect3_dot(cuvect3 a, cuvect3 b) { return detail::vect3_dot(a, b); }

ZIVIRAD_HD inline cuvect3 cuvect3_cross(cuvect3 a, cuvect3 b) { return detail::vect3_cross(a, b); }

ZIVIRAD_HD inline double cuvect3_norm(cuvect3 a) { return detail::vect3_norm(a); }

// The zero vector when the length is not positive (zero, NaN).
ZIVIRAD_HD inline cuvect3 cuvect3_normalize(cuvect3 a) { return detail::vect3_normalize(a); }

// (a . u) u with u the unit vector along b; zero when b has no length.
ZIVIRAD_HD inline cuvect3 cuvect3_proj(cuvect3 a, cuvect3 b) { return detail::vect3_proj(a, b); }

// Plain arrays of nine doubles, column-major: element (i, j) at m[i + 3 * j].
// Every product sum starts from +0, so an all -0 sum comes out +0.

namespace detail {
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
// the lane routines below give the same bits on the host.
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

#if ZIVIRAD_HOST_LANES
namespace lanes {

// Both lanes the lane I of v; on x86 by pshufd, which unlike the double
// shuffles writes a register other than its source (no copy first).
template <int I>
inline vec<double, 2> dup(vec<double, 2> v) {
#if ZIVIRAD_HOST_AVX
  return (vec<double, 2>)_mm_shuffle_epi32((__m128i)v, I ? 0xEE : 0x44);
#else
  return __builtin_shufflevector(v, v, I, I);
#endif
}
// ((0 + t0) + t1) + t2 lane by lane, or without the 0 when Zero is false.
template <bool Zero>
inline vec<double, 2> sum3(vec<double, 2> t0, vec<double, 2> t1, vec<double, 2> t2) {
  return Zero ? ((vec<double, 2>{} + t0) + t1) + t2 : (t0 + t1) + t2;
}

// Elements 2k and 2k + 1 of the result in the lanes of one 16-byte vector
// (element 8 in lane 0 of a fifth), term k of C(i, j) being A(i, k) B(k, j):
// pairs (0, 1) and (6, 7) are rows 0 and 1 of a column, (4, 5) rows 1 and 2,
// (2, 3) row 2 of column 0 beside row 0 of column 1. All nine are formed
// before any is stored; out may be a or b.
template <bool Zero>
inline void mat3_product_sse2(const double* a, const double* b, double* out) {
  using V = vec<double, 2>;
  const V a01 = load<2>(a), a34 = load<2>(a + 3), a67 = load<2>(a + 6), a12 = load<2>(a + 1), a45 = load<2>(a + 4),
          a78 = load<2>(a + 7);
  const V a20 = __builtin_shufflevector(load<2>(a + 2), a01, 0, 2),
          a53 = __builtin_shufflevector(load<2>(a + 5), a34, 0, 2), a86 = __builtin_shufflevector(a78, a67, 1, 2);
  const V b01 = load<2>(b), b23 = load<2>(b + 2), b45 = load<2>(b + 4), b67 = load<2>(b + 6), b8 = V{b[8], b[8]};
  const V b6 = dup<0>(b67), b7 = dup<1>(b67);
  const V c01 = sum3<Zero>(a01 * dup<0>(b01), a34 * dup<1>(b01), a67 * dup<0>(b23));
  const V c23 = sum3<Zero>(a20 * __builtin_shufflevector(b01, b23, 0, 3), a53 * __builtin_shufflevector(b01, b45, 1, 2),
                           a86 * __builtin_shufflevector(b23, b45, 0, 3));
  const V c45 = sum3<Zero>(a12 * dup<1>(b23), a45 * dup<0>(b45), a78 * dup<1>(b45));
  const V c67 = sum3<Zero>(a01 * b6, a34 * b7, a67 * b8);
  const V c8 = sum3<Zero>(a20 * b6, a53 * b7, a86 * b8);
  store(out, c01);
  store(out + 2, c23);
  store(out + 4, c45);
  store(out + 6, c67);
  out[8] = c8[0];
}

#if ZIVIRAD_HOST_AVX
// Double precision with AVX2: column j of the result in lanes 0..2 of one
// vector. Factors other than whole columns are read as single elements
// broadcast to every lane (a load alone, where a permute costs an
// instruction the loads do not); each such read lies within whatever store
// wrote its element, so that a copy the caller has just made (a by-value
// operand) forwards from its stores.

// {m[I0], m[I1], m[I2], m[I2]} from broadcasts and blends.
template <int I0, int I1, int I2>
ZIVIRAD_TARGET_AVX inline __m256d gather(const double* m) {
  constexpr int lanes1 = (I1 == I0 ? 0 : 2) | (I2 == I1 && I1 != I0 ? 12 : 0);
  constexpr int lanes2 = I2 == I0 || I2 == I1 ? 0 : 12;
  __m256d v = _mm256_broadcast_sd(m + I0);
  if constexpr (lanes1 != 0) v = _mm256_blend_pd(v, _mm256_broadcast_sd(m + I1), lanes1);
  if constexpr (lanes2 != 0) v = _mm256_blend_pd(v, _mm256_broadcast_sd(m + I2), lanes2);
  return v;
}

// Columns c0, c1, c2 into r[0..8] in 16-byte pieces and the last element,
// which the caller's 16-byte reads of a result forward from.
ZIVIRAD_TARGET_AVX inline void store_columns(double* r, __m256d c0, __m256d c1, __m256d c2) {
  _mm_storeu_pd(r, _mm256_castpd256_pd128(c0));
  _mm_storeu_pd(r + 2, _mm_unpacklo_pd(_mm256_extractf128_pd(c0, 1), _mm256_castpd256_pd128(c1)));
  _mm_storeu_pd(r + 4, _mm256_castpd256_pd128(_mm256_permute4x64_pd(c1, 1 | 2 << 2)));
  _mm_storeu_pd(r + 6, _mm256_castpd256_pd128(c2));
  _mm_store_sd(r + 8, _mm256_extractf128_pd(c2, 1));
}

// Column j: ((0 + A(., 0) B(0, j)) + A(., 1) B(1, j)) + A(., 2) B(2, j), or
// without the 0 when Zero is false, A's columns loaded whole (the fourth
// lane spare); out may be a or b.
template <bool Zero>
ZIVIRAD_TARGET_AVX inline void mat3_product_avx(const double* a, const double* b, double* out) {
  ZIVIRAD_NO_CONTRACT
  const __m256d a0 = _mm256_loadu_pd(a), a1 = _mm256_loadu_pd(a + 3),
                a2 = _mm256_permute4x64_pd(_mm256_loadu_pd(a + 5), 1 | 2 << 2 | 3 << 4 | 3 << 6);
  __m256d c[3];
  for (int j = 0; j < 3; ++j) {
    __m256d t = _mm256_mul_pd(a0, _mm256_broadcast_sd(b + 3 * j));
    if constexpr (Zero) t = _mm256_add_pd(_mm256_setzero_pd(), t);
    t = _mm256_add_pd(t, _mm256_mul_pd(a1, _mm256_broadcast_sd(b + 3 * j + 1)));
    c[j] = _mm256_add_pd(t, _mm256_mul_pd(a2, _mm256_broadcast_sd(b + 3 * j + 2)));
  }
  store_columns(out, c[0], c[1], c[2]);
}

// Column j of the inverse holds K(j, 0..2) / det, each cofactor x y - z w as
// in scalar::mat3_cofactors with the odd ones' signs flipped (the negated
// minors): columns 0, 1 and 2 are Q U - T R, P U - S R and P T - S Q. The
// determinant's six first products are the lanes of P T and S Q, each times
// its third factor, summed in mat3_det's order. False, with r untouched,
// when Check and the determinant is +0 or -0; r may be m. Unchecked (in
// place, where no caller copies the result out at once) the columns go out
// in overlapping 32-byte pieces, fewer instructions than store_columns.
template <bool Check>
ZIVIRAD_TARGET_AVX inline bool mat3_inverse_avx(const double* m, double* r) {
  ZIVIRAD_NO_CONTRACT
  const __m256d P = gather<3, 0, 0>(m), Q = gather<4, 1, 1>(m), R = gather<5, 2, 2>(m), S = gather<6, 6, 3>(m),
                T = gather<7, 7, 4>(m), U = gather<8, 8, 5>(m);
  const __m256d pt = _mm256_mul_pd(P, T), sq = _mm256_mul_pd(S, Q), third = gather<2, 5, 8>(m);
  // (p2, p4, p1) and (p6, p3, p5).
  const __m256d e = _mm256_mul_pd(pt, third), f = _mm256_mul_pd(sq, third);
  const __m128d e01 = _mm256_castpd256_pd128(e), f01 = _mm256_castpd256_pd128(f);
  const double d =
      (((((0.0 + _mm256_extractf128_pd(e, 1)[0]) + e01[0]) + f01[1]) - e01[1]) - _mm256_extractf128_pd(f, 1)[0]) -
      f01[0];
  if (Check && d == 0) return false;
  const __m256d outer = _mm256_setr_pd(0.0, -0.0, 0.0, 0.0), middle = _mm256_setr_pd(-0.0, 0.0, -0.0, 0.0);
  const __m256d k0 = _mm256_xor_pd(_mm256_sub_pd(_mm256_mul_pd(Q, U), _mm256_mul_pd(T, R)), outer);
  const __m256d k1 = _mm256_xor_pd(_mm256_sub_pd(_mm256_mul_pd(P, U), _mm256_mul_pd(S, R)), middle);
  const __m256d k2 = _mm256_xor_pd(_mm256_sub_pd(pt, sq), outer);
  const __m256d dv = _mm256_set1_pd(d);
  if constexpr (Check)
    store_columns(r, _mm256_div_pd(k0, dv), _mm256_div_pd(k1, dv), _mm256_div_pd(k2, dv));
  else {
    const __m256d c2 = _mm256_div_pd(k2, dv);
    _mm256_storeu_pd(r, _mm256_div_pd(k0, dv));
    _mm256_storeu_pd(r + 3, _mm256_div_pd(k1, dv));
    _mm_storeu_pd(r + 6, _mm256_castpd256_pd128(c2));
    _mm_store_sd(r + 8, _mm256_extractf128_pd(c2, 1));
  }
  return true;
}
#endif  // ZIVIRAD_HOST_AVX

#if ZIVIRAD_HOST_AVX
ZIVIRAD_AVX512_WARNINGS_OFF

// Single precision: the nine elements in lanes 0..8 of one vector. The
// operands are read 16 bytes at a time at most (a caller that has just stored
// a copy so forwards its stores), the results stored 32 bytes at a time,
// which the caller's 16-byte reads can forward from.
ZIVIRAD_TARGET_AVX512 inline __m512 mat3_nine(const float* m) {
  __m512 q = _mm512_castps128_ps512(_mm_loadu_ps(m));
  q = _mm512_insertf32x4(q, _mm_loadu_ps(m + 4), 1);
  return _mm512_insertf32x4(q, _mm_load_ss(m + 8), 2);
}

// Lane n = i + 3j of the product holds C(i, j); term k is A(i, k) B(k, j),
// the factors gathered by index vectors (storage indices 3k + i and k + 3j).
template <bool Zero>
ZIVIRAD_TARGET_AVX512 inline void mat3_product_avx512(const float* a, const float* b, float* out) {
  ZIVIRAD_NO_CONTRACT
  const __m512 am = mat3_nine(a), bm = mat3_nine(b);
  const __m512 p0 =
      _mm512_mul_ps(_mm512_permutexvar_ps(_mm512_setr_epi32(0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0), am),
                    _mm512_permutexvar_ps(_mm512_setr_epi32(0, 0, 0, 3, 3, 3, 6, 6, 6, 0, 0, 0, 0, 0, 0, 0), bm));
  const __m512 p1 =
      _mm512_mul_ps(_mm512_permutexvar_ps(_mm512_setr_epi32(3, 4, 5, 3, 4, 5, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0), am),
                    _mm512_permutexvar_ps(_mm512_setr_epi32(1, 1, 1, 4, 4, 4, 7, 7, 7, 0, 0, 0, 0, 0, 0, 0), bm));
  const __m512 p2 =
      _mm512_mul_ps(_mm512_permutexvar_ps(_mm512_setr_epi32(6, 7, 8, 6, 7, 8, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0), am),
                    _mm512_permutexvar_ps(_mm512_setr_epi32(2, 2, 2, 5, 5, 5, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0), bm));
  const __m512 s = Zero ? _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(_mm512_setzero_ps(), p0), p1), p2)
                        : _mm512_add_ps(_mm512_add_ps(p0, p1), p2);
  _mm256_storeu_ps(out, _mm512_castps512_ps256(s));
  _mm_store_ss(out + 8, _mm512_extractf32x4_ps(s, 2));
}

// Lane n = i + 3j holds K(j, i) / d: the minor's four factors gathered by
// index vectors, the odd lanes' signs flipped (the negated minors), then one
// division per lane; a 32-byte division and one alone outrun a 64-byte one.
ZIVIRAD_TARGET_AVX512 inline void mat3_adjugate_over_avx512(const float* m, float d, float* r) {
  ZIVIRAD_NO_CONTRACT
  const __m512 mm = mat3_nine(m);
  const __m512 x = _mm512_permutexvar_ps(_mm512_setr_epi32(4, 1, 1, 3, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0), mm);
  const __m512 y = _mm512_permutexvar_ps(_mm512_setr_epi32(8, 8, 5, 8, 8, 5, 7, 7, 4, 0, 0, 0, 0, 0, 0, 0), mm);
  const __m512 z = _mm512_permutexvar_ps(_mm512_setr_epi32(7, 7, 4, 6, 6, 3, 6, 6, 3, 0, 0, 0, 0, 0, 0, 0), mm);
  const __m512 w = _mm512_permutexvar_ps(_mm512_setr_epi32(5, 2, 2, 5, 2, 2, 4, 1, 1, 0, 0, 0, 0, 0, 0, 0), mm);
  const __m512i sign =
      _mm512_setr_epi32(0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m512 k = _mm512_castsi512_ps(
      _mm512_xor_si512(_mm512_castps_si512(_mm512_sub_ps(_mm512_mul_ps(x, y), _mm512_mul_ps(z, w))), sign));
  _mm256_storeu_ps(r, _mm256_div_ps(_mm512_castps512_ps256(k), _mm256_set1_ps(d)));
  _mm_store_ss(r + 8, _mm_div_ss(_mm512_extractf32x4_ps(k, 2), _mm_set_ss(d)));
}

ZIVIRAD_AVX512_WARNINGS_ON

#endif  // ZIVIRAD_HOST_AVX
}  // namespace lanes
#endif  // ZIVIRAD_HOST_LANES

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
}  // namespace detail

ZIVIRAD_HD inline void mat3_transpose(double* m) { detail::mat3_transpose(m); }

// Does nothing when either pointer is null.
ZIVIRAD_HD inline void mat3_copy(double* dst, const double* src) { detail::mat3_copy(dst, src); }

ZIVIRAD_HD inline double mat3_det(double* m) { return detail::mat3_det(m); }

// Replaces m by its inverse: cofactors over the determinant, then a transpose.
// No singularity check: a zero determinant leaves infinities and NaNs.
ZIVIRAD_HD inline void mat3_inverse(double* m) { detail::mat3_inverse(m); }

ZIVIRAD_HD inline cuvect3 mat3_mult(double* m, cuvect3 v) {
  return cuvect3(detail::mat3_row_dot<true>(m, 0, v.x, v.y, v.z), detail::mat3_row_dot<true>(m, 1, v.x, v.y, v.z),
                 detail::mat3_row_dot<true>(m, 2, v.x, v.y, v.z));
}

// out = A B; out may be a or b.
ZIVIRAD_HD inline void mat3_mult(double* a, double* b, double* out) { detail::mat3_product<true>(a, b, out); }

// The antisymmetric matrix H of v, H w = w x v.
ZIVIRAD_HD inline void mat3_hodgedual(cuvect3 v, double* out) { detail::mat3_hodge(v.x, v.y, v.z, out); }

// The vector of the antisymmetric part of m; inverts the other overload.
ZIVIRAD_HD inline void mat3_hodgedual(double* m, cuvect3& v) { detail::mat3_antisym(m, v); }

// I + sin(angle) H + (1 - cos(angle)) H^2 with H the dual of the unit axis: applied
// with mat3_mult it turns vectors by -angle about the axis. A zero axis gives I.
ZIVIRAD_HD inline void mat3_rot_from_axisangle(cuvect3 axis, double angle, double* out) {
  const cuvect3 n = cuvect3_normalize(axis);
  double h[9];
  mat3_hodgedual(n, h);
  double s;
  double c;
  ::sincos(angle, &s, &c);
  detail::mat3_rot_from_dual(h, s, c, out);
}

struct cumat3 {
  double dat[9];  // column-major: element (i, j) at dat[i + 3 * j]

  ZIVIRAD_HD cumat3() : dat{0, 0, 0, 0, 0, 0, 0, 0, 0} {}
  // Elements left unset, for a result that is written whole at once.
  ZIVIRAD_HD explicit cumat3(detail::no_init) {}

  // Out-of-range indices address dat[0], so a stray access stays inside the object.
  ZIVIRAD_HD double& operator[](int k) { return dat[k >= 0 && k < 9 ? k : 0]; }
  ZIVIRAD_HD const double& operator[](int k) const { return dat[k >= 0 && k < 9 ? k : 0]; }
  ZIVIRAD_HD double& operator()(int i, int j) { return dat[detail::mat3_index(i, j)]; }
  ZIVIRAD_HD const double& operator()(int i, int j) const { return dat[detail::mat3_index(i, j)]; }
  ZIVIRAD_HD double& at(int i, int j) { return dat[detail::mat3_index(i, j)]; }
  ZIVIRAD_HD const double& at(int i, int j) const { return dat[detail::mat3_index(i, j)]; }

  ZIVIRAD_HD cumat3 operator+(cumat3 b) const { return detail::mat_sum(*this, b); }
  ZIVIRAD_HD cumat3 operator-(cumat3 b) const { return detail::mat_difference(*this, b); }
  ZIVIRAD_HD cumat3 operator*(double s) const { return detail::mat_scaled(*this, s); }
  ZIVIRAD_HD cumat3 operator/(double s) const { return detail::mat_divided(*this, s); }
  ZIVIRAD_HD cuvect3 operator*(cuvect3 v) const {
    return cuvect3(detail::mat3_row_dot<true>(dat, 0, v.x, v.y, v.z), detail::mat3_row_dot<true>(dat, 1, v.x, v.y, v.z),
                   detail::mat3_row_dot<true>(dat, 2, v.x, v.y, v.z));
  }
  ZIVIRAD_HD cumat3 operator*(cumat3 b) const {
    cumat3 r{detail::no_init{}};
    detail::mat3_product_inline<true>(dat, b.dat, r.dat);
    return r;
  }

  ZIVIRAD_HD double det() const { return detail::mat3_det(dat); }

  ZIVIRAD_HD cumat3 transpose() const {
    cumat3 r;
    detail::mat3_transposed(dat, r.dat);
    return r;
  }

  // All elements +infinity when the determinant is +0 or -0 (a NaN one is divided through).
  ZIVIRAD_HD cumat3 inverse() const {
    cumat3 r{detail::no_init{}};
    detail::mat3_inverse_or(dat, inf, r.dat);
    return r;
  }
};

ZIVIRAD_HD inline cumat3 operator-(cumat3 a) { return detail::mat_negated(a); }

static_assert(sizeof(cuvect3) == 3 * sizeof(double) && std::is_trivially_copyable_v<cuvect3>,
              "cuvect3 is three doubles");
static_assert(sizeof(cumat3) == 9 * sizeof(double) && std::is_trivially_copyable_v<cumat3>, "cumat3 is nine doubles");
static_assert(std::is_standard_layout_v<cuvect3> && std::is_standard_layout_v<cumat3>, "plain layouts");

// Host self-test: inverse and products of a random matrix, vector identities;
// prints 47 lines. Draws nine rand() values.
void test_cudavect_logic1();

}  // namespace zivirad
