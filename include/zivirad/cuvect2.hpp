// Module cuvect2: two-component double vectors, 2x2 double matrices and routines on four-double arrays.
#pragma once

#include "zivirad/constants.hpp"
#include "zivirad/detail/mat_elementwise.hpp"
#include "zivirad/detail/real_math.hpp"

#include <cstddef>
#include <type_traits>

namespace zivirad {

namespace detail {
// The 2-D logic of both precisions, behind the public names of this header
// and of cuvect2f.hpp, where the contracts are stated. The matrix classes
// store column-major; the mat2_ / mat2f_ routines read their arrays row-major.

template <class V>
using vect2_real = std::decay_t<decltype(V::x)>;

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
}  // namespace detail

struct cuvect2 {
  double x;
  double y;

  ZIVIRAD_HD cuvect2() : x(0.0), y(0.0) {}
  ZIVIRAD_HD cuvect2(double x_, double y_) : x(x_), y(y_) {}

  // Index 1 is y; every other index, in range or not, is x.
  ZIVIRAD_HD double& operator[](int i) { return i == 1 ? y : x; }
  ZIVIRAD_HD const double& operator[](int i) const { return i == 1 ? y : x; }

  ZIVIRAD_HD cuvect2 operator+(cuvect2 b) const { return cuvect2(x + b.x, y + b.y); }
  ZIVIRAD_HD cuvect2 operator-(cuvect2 b) const { return cuvect2(x - b.x, y - b.y); }
  ZIVIRAD_HD cuvect2 operator*(double s) const { return cuvect2(x * s, y * s); }
  ZIVIRAD_HD cuvect2 operator/(double s) const { return cuvect2(x / s, y / s); }
};

ZIVIRAD_HD inline cuvect2 operator-(cuvect2 a) { return cuvect2(-a.x, -a.y); }

ZIVIRAD_HD inline double cuvect2_dot(cuvect2 a, cuvect2 b) { return detail::vect2_dot(a, b); }

// Signed area: positive when b lies counter-clockwise of a by less than half a turn.
ZIVIRAD_HD inline double cuvect2_cross(cuvect2 a, cuvect2 b) { return detail::vect2_cross(a, b); }

// Unscaled: overflows and underflows wherever the squares do.
ZIVIRAD_HD inline double cuvect2_norm(cuvect2 a) { return detail::vect2_norm(a); }

// The zero vector when the length is not positive (zero, underflow, NaN).
ZIVIRAD_HD inline cuvect2 cuvect2_normalize(cuvect2 a) { return detail::vect2_normalize(a); }

// (a . u) u with u the unit vector along b.
ZIVIRAD_HD inline cuvect2 cuvect2_proj(cuvect2 a, cuvect2 b) { return detail::vect2_proj(a, b); }

// Column-major: element (i, j) is dat[i + 2*j]. Outside 0..3 (flat) or 0..1
// (row, column) the accessors fall back to dat[0]: they never leave the object.
struct cumat2 {
  double dat[4];

  ZIVIRAD_HD cumat2() : dat{0.0, 0.0, 0.0, 0.0} {}

  ZIVIRAD_HD double& operator[](int k) { return dat[detail::mat2_flat_index(k)]; }
  ZIVIRAD_HD double& operator()(int i, int j) { return dat[detail::mat2_index(i, j)]; }
  ZIVIRAD_HD double& at(int i, int j) { return dat[detail::mat2_index(i, j)]; }

  ZIVIRAD_HD cumat2 operator+(cumat2 b) const { return detail::mat_sum(*this, b); }
  ZIVIRAD_HD cumat2 operator-(cumat2 b) const { return detail::mat_difference(*this, b); }
  ZIVIRAD_HD cumat2 operator*(double s) const { return detail::mat_scaled(*this, s); }
  ZIVIRAD_HD cumat2 operator/(double s) const { return detail::mat_divided(*this, s); }

  // The sums start at +0, which turns a -0 result into +0.
  ZIVIRAD_HD cuvect2 operator*(cuvect2 v) const { return detail::mat2_cols_times(*this, v); }
  ZIVIRAD_HD cumat2 operator*(cumat2 b) const { return detail::mat2_cols_product(*this, b); }

  ZIVIRAD_HD double det() const { return detail::mat2_cols_det(*this); }
  ZIVIRAD_HD cumat2 transpose() const { return detail::mat2_transposed(*this); }
  // All four elements +infinity when the determinant is +0 or -0; a NaN
  // determinant is divided through.
  ZIVIRAD_HD cumat2 inverse() const { return detail::mat2_cols_inverse(*this); }
};

ZIVIRAD_HD inline cumat2 operator-(cumat2 a) { return detail::mat_negated(a); }

static_assert(sizeof(cuvect2) == 2 * sizeof(double) && offsetof(cuvect2, y) == sizeof(double), "cuvect2 layout");
static_assert(std::is_trivially_copyable<cuvect2>::value && std::is_standard_layout<cuvect2>::value,
              "cuvect2 must be copyable as bytes");
static_assert(sizeof(cumat2) == 4 * sizeof(double), "cumat2 layout");
static_assert(std::is_trivially_copyable<cumat2>::value && std::is_standard_layout<cumat2>::value,
              "cumat2 must be copyable as bytes");

// Routines on four doubles. Copy, transpose and inverse mean the same under
// either reading of the array; the products read it row-major (element (i, j)
// at 2*i + j), the transpose of cumat2's storage.

// No null check.
ZIVIRAD_HD inline void mat2_copy(double* dst, const double* src) { detail::mat2_copy(dst, src); }

ZIVIRAD_HD inline void mat2_transpose(double* m) { detail::mat2_transpose(m); }

// In place and unchecked: a zero determinant gives infinities and NaNs.
ZIVIRAD_HD inline void mat2_inverse(double* m) { detail::mat2_inverse(m); }

// out = (c, s, -s, c): read row-major, the clockwise rotation by angle.
ZIVIRAD_HD inline void mat2_rot_from_angle(double angle, double* out) { detail::mat2_rot_from_angle(angle, out); }

// out = A B, row-major. Nothing happens when a pointer is null; out may be a or b.
ZIVIRAD_HD inline void mat2_mult(double* a, double* b, double* out) { detail::mat2_mult(a, b, out); }

// M v, row-major; no null check.
ZIVIRAD_HD inline cuvect2 mat2_mult(double* m, cuvect2 v) { return detail::mat2_rows_times(m, v); }

// The module's self-test: it checks nothing and prints nothing.
void test_cuvect2_1();

}  // namespace zivirad
