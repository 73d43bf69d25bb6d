// Module cuvect3f: single-precision 3-vectors and 3x3 matrices, and routines on plain arrays of nine floats.
#pragma once

#include "zivirad/constants.hpp"
#include "zivirad/cuvect3.hpp"

#include <math.h>

#include <type_traits>

namespace zivirad {

// Compound assignments update x, y, z in that order and read the operand anew
// for each: v *= v[0] squares x and then scales y and z by the new x.
struct cuvect3f {
  float x;
  float y;
  float z;

  ZIVIRAD_HD cuvect3f() : x(0.0f), y(0.0f), z(0.0f) {}
  ZIVIRAD_HD cuvect3f(const float& x_, const float& y_, const float& z_) : x(x_), y(y_), z(z_) {}

  // Any index other than 1 or 2 addresses x.
  ZIVIRAD_HD float& operator[](const int& i) { return i == 1 ? y : (i == 2 ? z : x); }
  ZIVIRAD_HD const float& operator[](const int& i) const { return i == 1 ? y : (i == 2 ? z : x); }

  ZIVIRAD_HD cuvect3f operator+(const cuvect3f& b) const { return cuvect3f(x + b.x, y + b.y, z + b.z); }
  ZIVIRAD_HD cuvect3f operator-(const cuvect3f& b) const { return cuvect3f(x - b.x, y - b.y, z - b.z); }
  ZIVIRAD_HD cuvect3f operator*(const float& s) const { return cuvect3f(x * s, y * s, z * s); }
  ZIVIRAD_HD cuvect3f operator/(const float& s) const { return cuvect3f(x / s, y / s, z / s); }

  ZIVIRAD_HD cuvect3f& operator+=(const cuvect3f& b) {
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
  }
  ZIVIRAD_HD cuvect3f& operator-=(const cuvect3f& b) {
    x -= b.x;
    y -= b.y;
    z -= b.z;
    return *this;
  }
  ZIVIRAD_HD cuvect3f& operator*=(const float& s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  ZIVIRAD_HD cuvect3f& operator/=(const float& s) {
    x /= s;
    y /= s;
    z /= s;
    return *this;
  }
};

ZIVIRAD_HD inline float cuvect3f_dot(const cuvect3f& a, const cuvect3f& b) { return detail::vect3_dot(a, b); }

ZIVIRAD_HD inline cuvect3f cuvect3f_cross(const cuvect3f& a, const cuvect3f& b) { return detail::vect3_cross(a, b); }

ZIVIRAD_HD inline float cuvect3f_norm(const cuvect3f& a) { return detail::vect3_norm(a); }

// The zero vector when the length is not positive (zero, NaN).
ZIVIRAD_HD inline cuvect3f cuvect3f_normalize(const cuvect3f& a) { return detail::vect3_normalize(a); }

// (a . u) u with u the unit vector along b; zero when b has no length.
ZIVIRAD_HD inline cuvect3f cuvect3f_proj(const cuvect3f& a, const cuvect3f& b) { return detail::vect3_proj(a, b); }

// Plain arrays of nine floats, column-major: element (i, j) at m[i + 3 * j].
// Their product sums start from +0; the class products below do not.

ZIVIRAD_HD inline void mat3f_transpose(float* m) { detail::mat3_transpose(m); }

// Does nothing when either pointer is null.
ZIVIRAD_HD inline void mat3f_copy(float* dst, const float* src) { detail::mat3_copy(dst, src); }

// +0 + p1 + p2 + p3 - p4 - p5 - p6; cumat3f::det subtracts in another order.
ZIVIRAD_HD inline float mat3f_det(float* m) { return detail::mat3_det(m); }

// Replaces m by its inverse: cofactors over the determinant, then a transpose.
// No singularity check: a zero determinant leaves infinities and NaNs.
ZIVIRAD_HD inline void mat3f_inverse(float* m) { detail::mat3_inverse(m); }

ZIVIRAD_HD inline cuvect3f mat3f_mult(float* m, const cuvect3f& v) {
  return cuvect3f(detail::mat3_row_dot<true>(m, 0, v.x, v.y, v.z), detail::mat3_row_dot<true>(m, 1, v.x, v.y, v.z),
                  detail::mat3_row_dot<true>(m, 2, v.x, v.y, v.z));
}

// out = A B; out may be a or b.
ZIVIRAD_HD inline void mat3f_mult(float* a, float* b, float* out) { detail::mat3_product<true>(a, b, out); }

// The antisymmetric matrix H of v, H w = w x v.
ZIVIRAD_HD inline void mat3f_hodgedual(const cuvect3f& v, float* out) { detail::mat3_hodge(v.x, v.y, v.z, out); }

// The vector of the antisymmetric part of m; inverts the other overload.
ZIVIRAD_HD inline void mat3f_hodgedual(float* m, cuvect3f& v) { detail::mat3_antisym(m, v); }

// I + sin(angle) H + (1 - cos(angle)) H^2 with H the dual of the unit axis: applied
// with mat3f_mult it turns vectors by -angle about the axis. A zero axis gives I.
ZIVIRAD_HD inline void mat3f_rot_from_axisangle(cuvect3f axis, float angle, float* out) {
  const cuvect3f n = cuvect3f_normalize(axis);
  float h[9];
  mat3f_hodgedual(n, h);
  float s;
  float c;
  ::sincosf(angle, &s, &c);
  detail::mat3_rot_from_dual(h, s, c, out);
}

// Compound assignments update dat[0] .. dat[8] in order and read the operand
// anew for each, except *= by a matrix, which reads both before it writes.
struct cumat3f {
  float dat[9];  // column-major: element (i, j) at dat[i + 3 * j]

  ZIVIRAD_HD cumat3f() : dat{0, 0, 0, 0, 0, 0, 0, 0, 0} {}
  // Elements left unset, for a result that is written whole at once.
  ZIVIRAD_HD explicit cumat3f(detail::no_init) {}
  // Elements given row by row: aij is row i, column j.
  ZIVIRAD_HD cumat3f(const float& a00, const float& a01, const float& a02, const float& a10, const float& a11,
                     const float& a12, const float& a20, const float& a21, const float& a22)
      : dat{a00, a10, a20, a01, a11, a21, a02, a12, a22} {}

  // Out-of-range indices address dat[0].
  ZIVIRAD_HD float& operator[](const int& k) { return dat[k >= 0 && k < 9 ? k : 0]; }
  ZIVIRAD_HD const float& operator[](const int& k) const { return dat[k >= 0 && k < 9 ? k : 0]; }
  ZIVIRAD_HD float& operator()(const int& i, const int& j) { return dat[detail::mat3_index(i, j)]; }
  ZIVIRAD_HD const float& operator()(const int& i, const int& j) const { return dat[detail::mat3_index(i, j)]; }
  ZIVIRAD_HD float& at(const int& i, const int& j) { return dat[detail::mat3_index(i, j)]; }
  ZIVIRAD_HD const float& at(const int& i, const int& j) const { return dat[detail::mat3_index(i, j)]; }

  ZIVIRAD_HD float* data() { return dat; }
  ZIVIRAD_HD const float* data() const { return dat; }

  ZIVIRAD_HD cumat3f operator+(const cumat3f& b) const { return detail::mat_sum(*this, b); }
  ZIVIRAD_HD cumat3f operator-(const cumat3f& b) const { return detail::mat_difference(*this, b); }
  ZIVIRAD_HD cumat3f operator*(const float& s) const { return detail::mat_scaled(*this, s); }
  ZIVIRAD_HD cumat3f operator/(const float& s) const { return detail::mat_divided(*this, s); }
  // (M(i,0) v.x + M(i,1) v.y) + M(i,2) v.z, no leading zero.
  ZIVIRAD_HD cuvect3f operator*(const cuvect3f& v) const {
    return cuvect3f(detail::mat3_row_dot<false>(dat, 0, v.x, v.y, v.z),
                    detail::mat3_row_dot<false>(dat, 1, v.x, v.y, v.z),
                    detail::mat3_row_dot<false>(dat, 2, v.x, v.y, v.z));
  }
  ZIVIRAD_HD cumat3f operator*(const cumat3f& b) const {
    cumat3f r{detail::no_init{}};
    detail::mat3_product<false>(dat, b.dat, r.dat);
    return r;
  }

  ZIVIRAD_HD cumat3f& operator+=(const cumat3f& b) {
    for (int k = 0; k < 9; ++k) dat[k] += b.dat[k];
    return *this;
  }
  ZIVIRAD_HD cumat3f& operator-=(const cumat3f& b) {
    for (int k = 0; k < 9; ++k) dat[k] -= b.dat[k];
    return *this;
  }
  ZIVIRAD_HD cumat3f& operator*=(const float& s) {
    for (int k = 0; k < 9; ++k) dat[k] *= s;
    return *this;
  }
  ZIVIRAD_HD cumat3f& operator/=(const float& s) {
    for (int k = 0; k < 9; ++k) dat[k] /= s;
    return *this;
  }
  // M = M b; m *= m squares m.
  ZIVIRAD_HD cumat3f& operator*=(const cumat3f& b) {
    detail::mat3_product<false>(dat, b.dat, dat);
    return *this;
  }

  // +0 + p1 + p2 + p3 - q1 - q2 - q3, the products regrouped and subtracted in
  // another order than mat3f_det's: the two may differ in the last bit.
  ZIVIRAD_HD float det() const {
    const float p1 = (dat[0] * dat[4]) * dat[8];
    const float p2 = (dat[3] * dat[7]) * dat[2];
    const float p3 = (dat[6] * dat[1]) * dat[5];
    const float q1 = (dat[4] * dat[2]) * dat[6];
    const float q2 = (dat[7] * dat[5]) * dat[0];
    const float q3 = (dat[8] * dat[1]) * dat[3];
    return ((((((0.0f + p1) + p2) + p3) - q1) - q2) - q3);
  }

  ZIVIRAD_HD cumat3f transpose() const {
    cumat3f r;
    detail::mat3_transposed(dat, r.dat);
    return r;
  }

  // All elements +infinity when det() is +0 or -0 (a NaN one is divided through).
  ZIVIRAD_HD cumat3f inverse() const {
    cumat3f r{detail::no_init{}};
    detail::mat3_inverse_by(dat, det(), finf, r.dat);
    return r;
  }
};

ZIVIRAD_HD inline cumat3f operator-(const cumat3f& a) { return detail::mat_negated(a); }

// The antisymmetric matrix H of v, H w = w x v; the layout of mat3f_hodgedual.
ZIVIRAD_HD inline cumat3f hodge_dual(const cuvect3f& v) {
  cumat3f r;
  mat3f_hodgedual(v, r.dat);
  return r;
}

// The vector of the antisymmetric part of m.
ZIVIRAD_HD inline cuvect3f hodge_dual(const cumat3f& m) {
  cuvect3f v;
  detail::mat3_antisym(m.dat, v);
  return v;
}

ZIVIRAD_HD inline cumat3f cumat3f_eye() { return cumat3f(1, 0, 0, 0, 1, 0, 0, 0, 1); }

ZIVIRAD_HD inline cumat3f cumat3f_zeros() { return cumat3f(); }

// The rotation of mat3f_rot_from_axisangle built with the class operations:
// element k is ((0 + H[k] s) - H2[k] c) + (H2[k] + I[k]), H2 = H H by the class product.
ZIVIRAD_HD inline cumat3f rotmat_from_axisangle(const cuvect3f& axis, const float& angle) {
  cumat3f r = cumat3f_zeros();
  const cuvect3f n = cuvect3f_normalize(axis);
  const cumat3f h = hodge_dual(n);
  const float s = ::sinf(angle);
  r += h * s;
  const cumat3f h2 = h * h;
  const float c = ::cosf(angle);
  r -= h2 * c;
  r += (h2 + cumat3f_eye());
  return r;
}

static_assert(sizeof(cuvect3f) == 3 * sizeof(float) && std::is_trivially_copyable_v<cuvect3f>,
              "cuvect3f is three floats");
static_assert(sizeof(cumat3f) == 9 * sizeof(float) && std::is_trivially_copyable_v<cumat3f>, "cumat3f is nine floats");
static_assert(std::is_standard_layout_v<cuvect3f> && std::is_standard_layout_v<cumat3f>, "plain layouts");

// Host self-test: the steps of test_cudavect_logic1 in single precision; prints
// 47 lines. Draws nine rand() values.
void test_cudavectf_logic1();

}  // namespace zivirad
