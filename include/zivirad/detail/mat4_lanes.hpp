// The host's 4x4 routines in lanes of the compiler's short vectors: SSE2
// bodies, and AVX2 and AVX-512 ones picked at run time. Each gives the bits
// of the scalar routine of detail/mat4.hpp it stands for.
#pragma once

#include "zivirad/detail/lanes.hpp"

#if ZIVIRAD_HOST_LANES
#include <cstring>
#include <type_traits>
#include <utility>

namespace zivirad::detail::lanes {

// A column of four in 16-byte vectors: K vectors of N lanes.
template <class T>
struct column {
  static constexpr int N = 16 / sizeof(T);
  static constexpr int K = 4 / N;
  using V = vec<T, N>;
};

// A whole matrix in 16-byte vectors, column after column. Read so, a
// by-value operand is loaded from where the caller's value lies, with no
// copy of it on the stack.
template <class T>
struct mat4_vectors {
  typename column<T>::V v[4 * column<T>::K];
};
template <class T>
inline mat4_vectors<T> load_mat4(const T* m) {
  mat4_vectors<T> r;
  for (int q = 0; q < 4 * column<T>::K; ++q) r.v[q] = load<column<T>::N>(m + column<T>::N * q);
  return r;
}

// Element K of the column in c, in every lane.
template <int K, class V>
inline V splat(const V* c) {
  constexpr int n = sizeof(V) / sizeof(c[0][0]);
  if constexpr (n == 4)
    return __builtin_shufflevector(c[0], c[0], K, K, K, K);
  else
    return __builtin_shufflevector(c[K / 2], c[K / 2], K % 2, K % 2);
}

// Each lane is one element's sum in its own order.
template <class T>
inline void mat4_product_sse2(const T* a, const mat4_vectors<T>& b, T* r) {
  using C = column<T>;
  typename C::V ac[4][C::K];
  for (int c = 0; c < 4; ++c)
    for (int h = 0; h < C::K; ++h) ac[c][h] = load<C::N>(a + 4 * c + C::N * h);
  for (int j = 0; j < 4; ++j) {
    const typename C::V* bj = b.v + C::K * j;
    const typename C::V b0 = splat<0>(bj), b1 = splat<1>(bj), b2 = splat<2>(bj), b3 = splat<3>(bj);
    for (int h = 0; h < C::K; ++h)
      store(r + 4 * j + C::N * h,
            (((typename C::V{} + ac[0][h] * b0) + ac[1][h] * b1) + ac[2][h] * b2) + ac[3][h] * b3);
  }
}
template <class T>
inline void mat4_product_sse2(const T* a, const T* b, T* r) {
  mat4_product_sse2(a, load_mat4(b), r);
}

#if ZIVIRAD_HOST_AVX
ZIVIRAD_AVX512_WARNINGS_OFF
// B comes in registers, and the results are stored 32 bytes at a time, which
// the caller's 16-byte reads of them can forward from.

// The whole product in one vector: lane i + 4j sums A(i, k) B(k, j) over k,
// column k of A repeated in every 16-byte quarter, B(k, j) spread over
// quarter j.
ZIVIRAD_TARGET_AVX512 inline void mat4_product_avx512(const float* a, __m128 b0, __m128 b1, __m128 b2, __m128 b3,
                                                      float* r) {
  ZIVIRAD_NO_CONTRACT
  __m512 bm = _mm512_castps128_ps512(b0);
  bm = _mm512_insertf32x4(bm, b1, 1);
  bm = _mm512_insertf32x4(bm, b2, 2);
  bm = _mm512_insertf32x4(bm, b3, 3);
  __m512 s = _mm512_add_ps(_mm512_setzero_ps(),
                           _mm512_mul_ps(_mm512_broadcast_f32x4(_mm_loadu_ps(a)), _mm512_permute_ps(bm, 0x00)));
  s = _mm512_add_ps(s, _mm512_mul_ps(_mm512_broadcast_f32x4(_mm_loadu_ps(a + 4)), _mm512_permute_ps(bm, 0x55)));
  s = _mm512_add_ps(s, _mm512_mul_ps(_mm512_broadcast_f32x4(_mm_loadu_ps(a + 8)), _mm512_permute_ps(bm, 0xaa)));
  s = _mm512_add_ps(s, _mm512_mul_ps(_mm512_broadcast_f32x4(_mm_loadu_ps(a + 12)), _mm512_permute_ps(bm, 0xff)));
  _mm256_storeu_ps(r, _mm512_castps512_ps256(s));
  _mm256_storeu_ps(r + 8, _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(s), 1)));
}
// Columns j and j + 1 in the 32-byte halves of one vector.
ZIVIRAD_TARGET_AVX512 inline void mat4_product_avx512(const double* a, __m128d b0, __m128d b1, __m128d b2, __m128d b3,
                                                      __m128d b4, __m128d b5, __m128d b6, __m128d b7, double* r) {
  ZIVIRAD_NO_CONTRACT
  const __m512d a0 = _mm512_broadcast_f64x4(_mm256_loadu_pd(a)), a1 = _mm512_broadcast_f64x4(_mm256_loadu_pd(a + 4)),
                a2 = _mm512_broadcast_f64x4(_mm256_loadu_pd(a + 8)),
                a3 = _mm512_broadcast_f64x4(_mm256_loadu_pd(a + 12));
  const __m128d bh[2][4] = {{b0, b1, b2, b3}, {b4, b5, b6, b7}};
  for (int h = 0; h < 2; ++h) {
    __m512 q = _mm512_castps128_ps512(_mm_castpd_ps(bh[h][0]));
    q = _mm512_insertf32x4(q, _mm_castpd_ps(bh[h][1]), 1);
    q = _mm512_insertf32x4(q, _mm_castpd_ps(bh[h][2]), 2);
    q = _mm512_insertf32x4(q, _mm_castpd_ps(bh[h][3]), 3);
    const __m512d bm = _mm512_castps_pd(q);
    __m512d s = _mm512_add_pd(_mm512_setzero_pd(), _mm512_mul_pd(a0, _mm512_permutex_pd(bm, 0x00)));
    s = _mm512_add_pd(s, _mm512_mul_pd(a1, _mm512_permutex_pd(bm, 0x55)));
    s = _mm512_add_pd(s, _mm512_mul_pd(a2, _mm512_permutex_pd(bm, 0xaa)));
    s = _mm512_add_pd(s, _mm512_mul_pd(a3, _mm512_permutex_pd(bm, 0xff)));
    _mm256_storeu_pd(r + 8 * h, _mm512_castpd512_pd256(s));
    _mm256_storeu_pd(r + 8 * h + 4, _mm512_extractf64x4_pd(s, 1));
  }
}
ZIVIRAD_AVX512_WARNINGS_ON

inline void mat4_product_avx512(const float* a, const mat4_vectors<float>& b, float* r) {
  mat4_product_avx512(a, b.v[0], b.v[1], b.v[2], b.v[3], r);
}
inline void mat4_product_avx512(const double* a, const mat4_vectors<double>& b, double* r) {
  mat4_product_avx512(a, b.v[0], b.v[1], b.v[2], b.v[3], b.v[4], b.v[5], b.v[6], b.v[7], r);
}
template <class T>
inline void mat4_product_avx512(const T* a, const T* b, T* r) {
  mat4_product_avx512(a, load_mat4(b), r);
}
#endif

template <class T>
inline void mat4_product(const T* a, const T* b, T* r) {
  const mat4_vectors<T> bv = load_mat4(b);
#if ZIVIRAD_HOST_AVX
  if (cpu_has_avx512) return mat4_product_avx512(a, bv, r);
#endif
  mat4_product_sse2(a, bv, r);
}

// The determinant's 24 products two at a time: P* are the row-0 by row-1
// products, each lane pair shared by four terms; the sum is the serial one.
template <class T>
inline T det4(const T* m) {
  using P = vec<T, 2>;
  const T m00 = m[0], m10 = m[1], m20 = m[2], m30 = m[3];
  const T m01 = m[4], m11 = m[5], m21 = m[6], m31 = m[7];
  const T m02 = m[8], m12 = m[9], m22 = m[10], m32 = m[11];
  const T m03 = m[12], m13 = m[13], m23 = m[14], m33 = m[15];
  const P pa = P{m03, m02} * P{m12, m13};
  const P pb = P{m03, m01} * P{m11, m13};
  const P pc = P{m02, m01} * P{m11, m12};
  const P pd = P{m03, m00} * P{m10, m13};
  const P pe = P{m02, m00} * P{m10, m12};
  const P pf = P{m01, m00} * P{m10, m11};
  const P q[12] = {(pa * m21) * m30, (pb * m22) * m30, (pc * m23) * m30, (pa * m20) * m31,
                   (pd * m22) * m31, (pe * m23) * m31, (pb * m20) * m32, (pd * m21) * m32,
                   (pf * m23) * m32, (pc * m20) * m33, (pe * m21) * m33, (pf * m22) * m33};
  // Terms 2k and 2k + 1 are the lanes of q[k]; signs (+ -) and (- +) alternate.
  T s = q[0][0] - q[0][1];
  for (int k = 1; k < 12; ++k) s = (k % 2) ? (s - q[k][0]) + q[k][1] : (s + q[k][0]) - q[k][1];
  return s;
}

// Two cofactors per vector. Elements i + 8 and i (rows 0, 1, 3 and 1, 2, 3
// of m) share their column triples and signs, as do elements i + 12 and
// i + 4 (rows 0, 1, 2 and 0, 2, 3): lane 0 holds the first, lane 1 the
// second. The triples (x, y, z) of elements i and i + 8, in order; their signs
// are + - + - - + for even i, + - - + + - for odd i. Elements i + 4 and
// i + 12 take the same triples with the first two swapped and every sign
// flipped.
constexpr int inverse4_triples[4][6][3] = {
    {{2, 3, 1}, {3, 2, 1}, {3, 1, 2}, {1, 3, 2}, {2, 1, 3}, {1, 2, 3}},
    {{3, 2, 0}, {2, 3, 0}, {3, 0, 2}, {0, 3, 2}, {2, 0, 3}, {0, 2, 3}},
    {{1, 3, 0}, {3, 1, 0}, {3, 0, 1}, {0, 3, 1}, {1, 0, 3}, {0, 1, 3}},
    {{2, 1, 0}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {1, 0, 2}, {0, 1, 2}},
};

// Term k of elements (i + 8, i): (m0x m1y, m1x m2y) m3z.
template <int I, int K, class T>
inline vec<T, 2> inverse4_upper(const T* m) {
  constexpr int x = inverse4_triples[I][K][0], y = inverse4_triples[I][K][1], z = inverse4_triples[I][K][2];
  return (load<2>(m + 4 * x) * load<2>(m + 4 * y + 1)) * m[4 * z + 3];
}
// Term k of elements (i + 12, i + 4): (m0x m1y, m0x m2y) (m2z, m3z).
template <int I, int K, class T>
inline vec<T, 2> inverse4_lower(const T* m) {
  constexpr int x = inverse4_triples[I][K][0], y = inverse4_triples[I][K][1], z = inverse4_triples[I][K][2];
  return (m[4 * x] * load<2>(m + 4 * y + 1)) * load<2>(m + 4 * z + 2);
}

// Column i of the inverse: elements (i + 8, i) in a, (i + 12, i + 4) in b.
template <int I, class T>
inline void inverse4_column(const T* m, T d, T* r) {
  vec<T, 2> a = inverse4_upper<I, 0>(m) - inverse4_upper<I, 1>(m);
  vec<T, 2> b = inverse4_lower<I, 1>(m) - inverse4_lower<I, 0>(m);
  if (I % 2 == 0) {
    a = (((a + inverse4_upper<I, 2>(m)) - inverse4_upper<I, 3>(m)) - inverse4_upper<I, 4>(m)) + inverse4_upper<I, 5>(m);
    b = (((b - inverse4_lower<I, 2>(m)) + inverse4_lower<I, 3>(m)) + inverse4_lower<I, 4>(m)) - inverse4_lower<I, 5>(m);
  } else {
    a = (((a - inverse4_upper<I, 2>(m)) + inverse4_upper<I, 3>(m)) + inverse4_upper<I, 4>(m)) - inverse4_upper<I, 5>(m);
    b = (((b + inverse4_lower<I, 2>(m)) - inverse4_lower<I, 3>(m)) - inverse4_lower<I, 4>(m)) + inverse4_lower<I, 5>(m);
  }
  a = a / d;
  b = b / d;
  r[I + 8] = a[0];
  r[I] = a[1];
  r[I + 12] = b[0];
  r[I + 4] = b[1];
}

template <class T>
inline bool inverse4_sse2(const T* m, T* r) {
  const T d = det4(m);
  const double q = static_cast<double>(d * d);
  if (!(q > 1e-30)) return false;
  inverse4_column<0>(m, d, r);
  inverse4_column<1>(m, d, r);
  inverse4_column<2>(m, d, r);
  inverse4_column<3>(m, d, r);
  return true;
}

#if ZIVIRAD_HOST_AVX
// Four cofactors per vector: column i of the inverse holds elements
// (i + 8, i, i + 12, i + 4) in its lanes, the two pairs of inverse4_column.
// Lanes 2 and 3 carry their terms negated, (-m0x m1y) m2z and (-m0x m2y) m3z,
// which turns their sums into the operations of lanes 0 and 1 with the same
// rounding: b - t is b + (-t), and t1 - t0 is (-t0) - (-t1). The products of
// the first two factors, one per ordered column pair, serve two terms each.
// The determinant's terms with m3i are lane 2 of column i's terms times
// -m3i, summed in det4's order.
template <class T>
ZIVIRAD_TARGET_AVX inline bool inverse4_avx(const T* m, T* r) {
  using V = vec<T, 4>;
  V f[4], s[4], g[4], p[16];
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) {
    // In 16-byte halves: a caller passing a copy has just stored it so, and a
    // wider load would wait for both stores.
    V col;
    if constexpr (sizeof(V) == 32)
      col = __builtin_shufflevector(load<2>(m + 4 * c), load<2>(m + 4 * c + 2), 0, 1, 2, 3);
    else
      col = load<4>(m + 4 * c);
    f[c] = __builtin_shufflevector(col, -col, 0, 1, 4, 4);
    s[c] = __builtin_shufflevector(col, col, 1, 2, 1, 2);
    g[c] = __builtin_shufflevector(col, col, 3, 3, 2, 3);
  }
#pragma GCC unroll 4
  for (int x = 0; x < 4; ++x)
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y)
      if (y != x) p[4 * x + y] = f[x] * s[y];
  V t[4][6];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i)
#pragma GCC unroll 6
    for (int k = 0; k < 6; ++k) {
      const int(&u)[3] = inverse4_triples[i][k];
      t[i][k] = p[4 * u[0] + u[1]] * g[u[2]];
    }
  // det4's order: for m30 and m32 terms 1, 0, 2 ... 5 with signs + - - + + -;
  // for m31 and m33 terms 0 ... 5 with signs - + + - - +.
  T d = t[0][1][2] * -m[3] - t[0][0][2] * -m[3];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const T e = -m[4 * i + 3];
    if (i == 2) d = (d + t[i][1][2] * e) - t[i][0][2] * e;
    if (i % 2 == 0)
      d = (((d - t[i][2][2] * e) + t[i][3][2] * e) + t[i][4][2] * e) - t[i][5][2] * e;
    else
      d = (((((d - t[i][0][2] * e) + t[i][1][2] * e) + t[i][2][2] * e) - t[i][3][2] * e) - t[i][4][2] * e) +
          t[i][5][2] * e;
  }
  const double q = static_cast<double>(d * d);
  if (!(q > 1e-30)) return false;
  V c[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    V a = t[i][0] - t[i][1];
    if (i % 2 == 0)
      a = (((a + t[i][2]) - t[i][3]) - t[i][4]) + t[i][5];
    else
      a = (((a - t[i][2]) + t[i][3]) + t[i][4]) - t[i][5];
    c[i] = a / d;
  }
  // Lane j of c[i] is element i + (8, 0, 12, 4)[j]: a transpose.
  const V lo01 = __builtin_shufflevector(c[0], c[1], 0, 4, 2, 6),
          hi01 = __builtin_shufflevector(c[0], c[1], 1, 5, 3, 7);
  const V lo23 = __builtin_shufflevector(c[2], c[3], 0, 4, 2, 6),
          hi23 = __builtin_shufflevector(c[2], c[3], 1, 5, 3, 7);
  store(r, __builtin_shufflevector(hi01, hi23, 0, 1, 4, 5));
  store(r + 4, __builtin_shufflevector(hi01, hi23, 2, 3, 6, 7));
  store(r + 8, __builtin_shufflevector(lo01, lo23, 0, 1, 4, 5));
  store(r + 12, __builtin_shufflevector(lo01, lo23, 2, 3, 6, 7));
  return true;
}
#endif

#if ZIVIRAD_HOST_AVX
// The numerators' factors as storage indices of m, one lane per element:
// term k of element l (r[l]) is (f * s) * g for {f, s, g} =
// inverse4_terms[l][k], where f >= 16 stands for -m[f - 16]. The signs of the
// table's sums sit in the first factors, so every lane adds its six terms
// alike: a - t is a + (-t), and (-x) * y is -(x * y).
// clang-format off
constexpr signed char inverse4_terms[16][6][3] = {
    {{9, 14, 7}, {29, 10, 7}, {13, 6, 11}, {21, 14, 11}, {25, 6, 15}, {5, 10, 15}},
    {{13, 10, 3}, {25, 14, 3}, {29, 2, 11}, {1, 14, 11}, {9, 2, 15}, {17, 10, 15}},
    {{5, 14, 3}, {29, 6, 3}, {13, 2, 7}, {17, 14, 7}, {21, 2, 15}, {1, 6, 15}},
    {{9, 6, 3}, {21, 10, 3}, {25, 2, 7}, {1, 10, 7}, {5, 2, 11}, {17, 6, 11}},
    {{12, 10, 7}, {24, 14, 7}, {28, 6, 11}, {4, 14, 11}, {8, 6, 15}, {20, 10, 15}},
    {{8, 14, 3}, {28, 10, 3}, {12, 2, 11}, {16, 14, 11}, {24, 2, 15}, {0, 10, 15}},
    {{12, 6, 3}, {20, 14, 3}, {28, 2, 7}, {0, 14, 7}, {4, 2, 15}, {16, 6, 15}},
    {{4, 10, 3}, {24, 6, 3}, {8, 2, 7}, {16, 10, 7}, {20, 2, 11}, {0, 6, 11}},
    {{8, 13, 7}, {28, 9, 7}, {12, 5, 11}, {20, 13, 11}, {24, 5, 15}, {4, 9, 15}},
    {{12, 9, 3}, {24, 13, 3}, {28, 1, 11}, {0, 13, 11}, {8, 1, 15}, {16, 9, 15}},
    {{4, 13, 3}, {28, 5, 3}, {12, 1, 7}, {16, 13, 7}, {20, 1, 15}, {0, 5, 15}},
    {{8, 5, 3}, {20, 9, 3}, {24, 1, 7}, {0, 9, 7}, {4, 1, 11}, {16, 5, 11}},
    {{12, 9, 6}, {24, 13, 6}, {28, 5, 10}, {4, 13, 10}, {8, 5, 14}, {20, 9, 14}},
    {{8, 13, 2}, {28, 9, 2}, {12, 1, 10}, {16, 13, 10}, {24, 1, 14}, {0, 9, 14}},
    {{12, 5, 2}, {20, 13, 2}, {28, 1, 6}, {0, 13, 6}, {4, 1, 14}, {16, 5, 14}},
    {{4, 9, 2}, {24, 5, 2}, {8, 1, 6}, {16, 9, 6}, {20, 1, 10}, {0, 5, 10}},
};
// clang-format on

// Term n of det4 is term k of the numerator of r[12 + i] times m3i, for
// i = n / 6 and k = n % 6, except that odd i swap their first two terms:
// inverse4_det_term(n) is k, the sign being that of the numerator's term.
constexpr int inverse4_det_term(int n) {
  const int i = n / 6, k = n % 6;
  return i % 2 == 1 && k < 2 ? 1 - k : k;
}

// The determinant, det4's serial sum, continued from d, the sum of its first
// four terms, with its signed products p[slot(n)], n = 4 .. 23, read back from
// memory: one load per term beats a shuffle per lane. The first terms come
// from registers, which the sum needs before a load could have them.
template <class Slot, class T, int N>
inline T inverse4_det_sum(T d, T (&p)[N]) {
  asm("" : "+m"(p));
#pragma GCC unroll 24
  for (int n = 4; n < 24; ++n) d = d + p[Slot{}(n)];
  return d;
}

// Term K of elements L..., (f * s) * g, its factors taken from lanes of
// (m, -m) for f and of m for s and g. Floats: one vector holds m (lane =
// storage index), its numerators and r.
template <int K, class V, std::size_t... L>
ZIVIRAD_TARGET_AVX512 inline V inverse4_term(V a, V na, std::index_sequence<L...>) {
  ZIVIRAD_NO_CONTRACT
  const V f = __builtin_shufflevector(a, na, inverse4_terms[L][K][0]...);
  const V s = __builtin_shufflevector(a, a, inverse4_terms[L][K][1]...);
  const V g = __builtin_shufflevector(a, a, inverse4_terms[L][K][2]...);
  const V fs = f * s;
  return fs * g;
}

// Doubles: two vectors per matrix, u of rows 0 and 1 (lane 2c + i holds
// m(i, c)) and v of rows 2 and 3 (lane 2c + i - 2). Lanes of (u, -u) for f,
// of (u, v) for s (rows 1 and 2), of v for g (rows 2 and 3).
constexpr int inverse4_row_pair_lane(int e) { return 2 * (e / 4) + e % 2; }
constexpr int inverse4_f_lane(int t) { return inverse4_row_pair_lane(t % 16) + (t >= 16 ? 8 : 0); }
constexpr int inverse4_s_lane(int e) { return inverse4_row_pair_lane(e) + (e % 4 >= 2 ? 8 : 0); }
template <int K, class V, std::size_t... L>
ZIVIRAD_TARGET_AVX512 inline V inverse4_term(V u, V nu, V v, std::index_sequence<L...>) {
  ZIVIRAD_NO_CONTRACT
  const V f = __builtin_shufflevector(u, nu, inverse4_f_lane(inverse4_terms[L][K][0])...);
  const V s = __builtin_shufflevector(u, v, inverse4_s_lane(inverse4_terms[L][K][1])...);
  const V g = __builtin_shufflevector(v, v, inverse4_row_pair_lane(inverse4_terms[L][K][2])...);
  const V fs = f * s;
  return fs * g;
}

// The matrix arrives in registers, its columns c0 .. c3 (floats) or column
// halves (doubles): a caller's copy in memory would have to be stored and
// loaded again.

// Both bodies store the determinant's products so: p[4k + i] is term k of
// r[12 + i]'s numerator times m3i.
struct inverse4_packed {
  constexpr int operator()(int n) const { return 4 * inverse4_det_term(n) + n / 6; }
};

// Where a thread's bodies store those products: a different place for each
// of four successive calls. Stored at one place on the stack, each call's
// loads of them waited for the previous call's stores to the same bytes, which
// finish only after its serial sum, so the sums of successive matrices did
// not overlap (a ring of places measured 12% faster in float).
template <class T, int N>
struct inverse4_scratch {
  alignas(64) T p[4][N];
  unsigned next;
  T (&take())[N] { return p[next++ % 4]; }
};
inline thread_local inverse4_scratch<float, 32> inverse4_scratch_float{};
inline thread_local inverse4_scratch<double, 24> inverse4_scratch_double{};

// Four 16-byte pieces side by side, inserted into a vector whose other lanes
// start undefined: joined by shuffles, each piece was first copied to clear
// the register above it: 6 moves more in float, 12 in double, which ran 6%
// and 2% slower (medians of alternating runs). The inserts move bits, so
// doubles take the same ones.
template <class V, class P>
ZIVIRAD_TARGET_AVX512 inline V inverse4_joined(P a, P b, P c, P d) {
  static_assert(sizeof(P) == 16 && sizeof(V) == 64, "four 16-byte pieces");
  __m512 j = _mm512_castps128_ps512(reinterpret_cast<__m128>(a));
  j = _mm512_insertf32x4(j, reinterpret_cast<__m128>(b), 1);
  j = _mm512_insertf32x4(j, reinterpret_cast<__m128>(c), 2);
  return reinterpret_cast<V>(_mm512_insertf32x4(j, reinterpret_cast<__m128>(d), 3));
}

// All sixteen elements in one vector: six vectors of terms, each lane one
// element's term, summed lane by lane, one division. Lanes 12..15 of the
// terms, those of r[12..15], times m30 .. m33 are the determinant's products.
ZIVIRAD_TARGET_AVX512 inline bool inverse4_avx512(vec<float, 4> c0, vec<float, 4> c1, vec<float, 4> c2,
                                                  vec<float, 4> c3, float* r) {
  ZIVIRAD_NO_CONTRACT
  using V = vec<float, 16>;
  const V a = inverse4_joined<V>(c0, c1, c2, c3);
  const V na = -a;
  constexpr auto lanes = std::make_index_sequence<16>{};
  const V t0 = inverse4_term<0>(a, na, lanes), t1 = inverse4_term<1>(a, na, lanes);
  const V t2 = inverse4_term<2>(a, na, lanes), t3 = inverse4_term<3>(a, na, lanes);
  const V t4 = inverse4_term<4>(a, na, lanes), t5 = inverse4_term<5>(a, na, lanes);
  const V w = __builtin_shufflevector(a, a, 3, 7, 11, 15, 3, 7, 11, 15, 3, 7, 11, 15, 3, 7, 11, 15);
  const V t01 = __builtin_shufflevector(t0, t1, 12, 13, 14, 15, 28, 29, 30, 31, 12, 13, 14, 15, 28, 29, 30, 31);
  const V t23 = __builtin_shufflevector(t2, t3, 12, 13, 14, 15, 28, 29, 30, 31, 12, 13, 14, 15, 28, 29, 30, 31);
  const V c = __builtin_shufflevector(t01, t23, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23) * w;
  float(&p)[32] = inverse4_scratch_float.take();
  store(p, c);
  store(p + 16, __builtin_shufflevector(t4, t5, 12, 13, 14, 15, 28, 29, 30, 31, 12, 13, 14, 15, 28, 29, 30, 31) * w);
  const float d = inverse4_det_sum<inverse4_packed>(((c[0] + c[4]) + c[8]) + c[12], p);
  const double q = static_cast<double>(d * d);
  if (!(q > 1e-30)) return false;
  store(r, ((((((t0 + t1) + t2) + t3) + t4) + t5) / d));
  return true;
}

// Eight elements per vector, r[0..7] and r[8..15]. Lanes 4..7 of the second
// half's terms, those of r[12..15], times m30 .. m33 are the determinant's
// products.
ZIVIRAD_TARGET_AVX512 inline bool inverse4_avx512(vec<double, 2> c0, vec<double, 2> c0h, vec<double, 2> c1,
                                                  vec<double, 2> c1h, vec<double, 2> c2, vec<double, 2> c2h,
                                                  vec<double, 2> c3, vec<double, 2> c3h, double* r) {
  ZIVIRAD_NO_CONTRACT
  using V = vec<double, 8>;
  const V u = inverse4_joined<V>(c0, c1, c2, c3), v = inverse4_joined<V>(c0h, c1h, c2h, c3h);
  const V nu = -u;
  constexpr auto lo = std::index_sequence<0, 1, 2, 3, 4, 5, 6, 7>{};
  constexpr auto hi = std::index_sequence<8, 9, 10, 11, 12, 13, 14, 15>{};
  const V a0 = inverse4_term<0>(u, nu, v, lo), a1 = inverse4_term<1>(u, nu, v, lo), a2 = inverse4_term<2>(u, nu, v, lo);
  const V a3 = inverse4_term<3>(u, nu, v, lo), a4 = inverse4_term<4>(u, nu, v, lo), a5 = inverse4_term<5>(u, nu, v, lo);
  const V b0 = inverse4_term<0>(u, nu, v, hi), b1 = inverse4_term<1>(u, nu, v, hi), b2 = inverse4_term<2>(u, nu, v, hi);
  const V b3 = inverse4_term<3>(u, nu, v, hi), b4 = inverse4_term<4>(u, nu, v, hi), b5 = inverse4_term<5>(u, nu, v, hi);
  const V w = __builtin_shufflevector(v, v, 1, 3, 5, 7, 1, 3, 5, 7);
  double(&p)[24] = inverse4_scratch_double.take();
  const V e0 = __builtin_shufflevector(b0, b1, 4, 5, 6, 7, 12, 13, 14, 15) * w;
  const V e1 = __builtin_shufflevector(b2, b3, 4, 5, 6, 7, 12, 13, 14, 15) * w;
  store(p, e0);
  store(p + 8, e1);
  store(p + 16, __builtin_shufflevector(b4, b5, 4, 5, 6, 7, 12, 13, 14, 15) * w);
  const double d = inverse4_det_sum<inverse4_packed>(((e0[0] + e0[4]) + e1[0]) + e1[4], p);
  if (!(d * d > 1e-30)) return false;
  const V n0 = ((((a0 + a1) + a2) + a3) + a4) + a5;
  const V n1 = ((((b0 + b1) + b2) + b3) + b4) + b5;
  store(r, n0 / d);
  store(r + 8, n1 / d);
  return true;
}

// The same from memory, as the other bodies take it.
inline bool inverse4_avx512(const float* m, float* r) {
  const mat4_vectors<float> v = load_mat4(m);
  return inverse4_avx512(v.v[0], v.v[1], v.v[2], v.v[3], r);
}
inline bool inverse4_avx512(const double* m, double* r) {
  const mat4_vectors<double> v = load_mat4(m);
  return inverse4_avx512(v.v[0], v.v[1], v.v[2], v.v[3], v.v[4], v.v[5], v.v[6], v.v[7], r);
}
#endif

#if ZIVIRAD_HOST_AVX
// The bodies that take the matrix's address, on a copy of the columns the
// caller loaded, which come in registers: the caller's matrix then never goes
// through memory on its way to the AVX-512 body (that round trip, a store
// and a load of each column, cost 4% to 12% in float and 5% in double,
// medians of alternating runs).
template <class T>
inline bool inverse4_from_memory(const T* m, T* r) {
  if (cpu_has_avx) return inverse4_avx(m, r);
  return inverse4_sse2(m, r);
}
[[gnu::noinline]] inline bool inverse4_from_columns(vec<float, 4> c0, vec<float, 4> c1, vec<float, 4> c2,
                                                    vec<float, 4> c3, float* r) {
  float m[16];
  store(m, c0);
  store(m + 4, c1);
  store(m + 8, c2);
  store(m + 12, c3);
  return inverse4_from_memory(m, r);
}
[[gnu::noinline]] inline bool inverse4_from_columns(vec<double, 2> c0, vec<double, 2> c0h, vec<double, 2> c1,
                                                    vec<double, 2> c1h, vec<double, 2> c2, vec<double, 2> c2h,
                                                    vec<double, 2> c3, vec<double, 2> c3h, double* r) {
  const vec<double, 2> c[8] = {c0, c0h, c1, c1h, c2, c2h, c3, c3h};
  double m[16];
  std::memcpy(m, c, sizeof m);
  return inverse4_from_memory(m, r);
}
#endif

template <class T>
inline bool inverse4(const T* m, T* r) {
#if ZIVIRAD_HOST_AVX
  const mat4_vectors<T> v = load_mat4(m);
  if constexpr (std::is_same_v<T, float>) {
    if (cpu_has_avx512) return inverse4_avx512(v.v[0], v.v[1], v.v[2], v.v[3], r);
    return inverse4_from_columns(v.v[0], v.v[1], v.v[2], v.v[3], r);
  } else {
    if (cpu_has_avx512) return inverse4_avx512(v.v[0], v.v[1], v.v[2], v.v[3], v.v[4], v.v[5], v.v[6], v.v[7], r);
    return inverse4_from_columns(v.v[0], v.v[1], v.v[2], v.v[3], v.v[4], v.v[5], v.v[6], v.v[7], r);
  }
#else
  return inverse4_sse2(m, r);
#endif
}

}  // namespace zivirad::detail::lanes
#endif  // ZIVIRAD_HOST_LANES
