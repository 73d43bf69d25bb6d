// Module cuvect3: double-precision 3-vectors and 3x3 matrices, and routines on plain arrays of nine doubles.
#pragma once

#include "zivirad/constants.hpp"
#include "zivirad/detail/real_math.hpp"

#include <math.h>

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

// r(i, j) = K(j, i) / d, written directly in transposed position; all `infinity`
// when d is +0 or -0 (a NaN d is divided through).
template <class T>
ZIVIRAD_HD inline void mat3_inverse_by(const T* m, T d, T infinity, T* r) {
  if (d == 0) {
    for (int k = 0; k < 9; ++k) r[k] = infinity;
    return;
  }
  T k[9];
  mat3_cofactors(m, k);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) r[i + 3 * j] = k[j + 3 * i] / d;
}

// In place: K(i, j) / det over all nine (every read before the first write), then a transpose.
template <class T>
ZIVIRAD_HD inline void mat3_inverse(T* m) {
  const T d = mat3_det(m);
  T k[9];
  mat3_cofactors(m, k);
  for (int i = 0; i < 9; ++i) m[i] = k[i] / d;
  mat3_transpose(m);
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

  // Out-of-range indices address dat[0], so a stray access stays inside the object.
  ZIVIRAD_HD double& operator[](int k) { return dat[k >= 0 && k < 9 ? k : 0]; }
  ZIVIRAD_HD const double& operator[](int k) const { return dat[k >= 0 && k < 9 ? k : 0]; }
  ZIVIRAD_HD double& operator()(int i, int j) { return dat[detail::mat3_index(i, j)]; }
  ZIVIRAD_HD const double& operator()(int i, int j) const { return dat[detail::mat3_index(i, j)]; }
  ZIVIRAD_HD double& at(int i, int j) { return dat[detail::mat3_index(i, j)]; }
  ZIVIRAD_HD const double& at(int i, int j) const { return dat[detail::mat3_index(i, j)]; }

  ZIVIRAD_HD cumat3 operator+(cumat3 b) const {
    cumat3 r;
    for (int k = 0; k < 9; ++k) r.dat[k] = dat[k] + b.dat[k];
    return r;
  }
  ZIVIRAD_HD cumat3 operator-(cumat3 b) const {
    cumat3 r;
    for (int k = 0; k < 9; ++k) r.dat[k] = dat[k] - b.dat[k];
    return r;
  }
  ZIVIRAD_HD cumat3 operator*(double s) const {
    cumat3 r;
    for (int k = 0; k < 9; ++k) r.dat[k] = dat[k] * s;
    return r;
  }
  ZIVIRAD_HD cumat3 operator/(double s) const {
    cumat3 r;
    for (int k = 0; k < 9; ++k) r.dat[k] = dat[k] / s;
    return r;
  }
  ZIVIRAD_HD cuvect3 operator*(cuvect3 v) const {
    return cuvect3(detail::mat3_row_dot<true>(dat, 0, v.x, v.y, v.z), detail::mat3_row_dot<true>(dat, 1, v.x, v.y, v.z),
                   detail::mat3_row_dot<true>(dat, 2, v.x, v.y, v.z));
  }
  ZIVIRAD_HD cumat3 operator*(cumat3 b) const {
    cumat3 r;
    detail::mat3_product<true>(dat, b.dat, r.dat);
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
    cumat3 r;
    detail::mat3_inverse_by(dat, det(), inf, r.dat);
    return r;
  }
};

ZIVIRAD_HD inline cumat3 operator-(cumat3 a) {
  cumat3 r;
  for (int k = 0; k < 9; ++k) r.dat[k] = -a.dat[k];
  return r;
}

static_assert(sizeof(cuvect3) == 3 * sizeof(double) && std::is_trivially_copyable_v<cuvect3>,
              "cuvect3 is three doubles");
static_assert(sizeof(cumat3) == 9 * sizeof(double) && std::is_trivially_copyable_v<cumat3>, "cumat3 is nine doubles");
static_assert(std::is_standard_layout_v<cuvect3> && std::is_standard_layout_v<cumat3>, "plain layouts");

// Host self-test: inverse and products of a random matrix, vector identities;
// prints 47 lines. Draws nine rand() values.
void test_cudavect_logic1();

}  // namespace zivirad
