// The host's 3x3 routines in lanes of the compiler's short vectors: SSE2
// bodies, and AVX2 and AVX-512 ones picked at run time. Each gives the bits
// of the scalar routine of detail/mat3.hpp it stands for.
#pragma once

#include "zivirad/detail/lanes.hpp"

#if ZIVIRAD_HOST_LANES
#include <cstdint>

namespace zivirad::detail::lanes {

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
}  // namespace zivirad::detail::lanes
#endif  // ZIVIRAD_HOST_LANES
