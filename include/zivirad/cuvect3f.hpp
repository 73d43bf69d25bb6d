// Module cuvect3f: single-precision 3-vectors and 3x3 matrices, and routines on plain arrays of nine floats.
#pragma once

#include "zivirad/constants.hpp"
#include "zivirad/detail/mat3.hpp"
#include "zivirad/detail/vec3.hpp"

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

  ZIVIRAD_HD cuvect3f operator+(const cuvect3f& b) const { return detail::vect3_sum(*this, b); }
  ZIVIRAD_HD cuvect3f operator-(const cuvect3f& b) const { return detail::vect3_difference(*this, b); }
  ZIVIRAD_HD cuvect3f operator*(const float& s) const { return detail::vect3_scaled(*this, s); }
  ZIVIRAD_HD cuvect3f operator/(const float& s) const { return detail::vect3_divided(*this, s); }

  ZIVIRAD_HD cuvect3f& operator+=(const cuvect3f& b) { return detail::vect3_add_to(*this, b); }
  ZIVIRAD_HD cuvect3f& operator-=(const cuvect3f& b) { return detail::vect3_subtract_from(*this, b); }
  ZIVIRAD_HD cuvect3f& operator*=(const float& s) { return detail::vect3_scale_by(*this, s); }
  ZIVIRAD_HD cuvect3f& operator/=(const float& s) { return detail::vect3_divide_by(*this, s); }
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
  detail::mat3_rot_from_axisangle(axis, angle, out);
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
  ZIVIRAD_HD cumat3f operator*(const cumat3f& b) const { return detail::mat3_cols_product<false>(*this, b); }

  ZIVIRAD_HD cumat3f& operator+=(const cumat3f& b) { return detail::mat_add_to(*this, b); }
  ZIVIRAD_HD cumat3f& operator-=(const cumat3f& b) { return detail::mat_subtract_from(*this, b); }
  ZIVIRAD_HD cumat3f& operator*=(const float& s) { return detail::mat_scale_by(*this, s); }
  ZIVIRAD_HD cumat3f& operator/=(const float& s) { return detail::mat_divide_by(*this, s); }
  // M = M b; m *= m squares m.
  ZIVIRAD_HD cumat3f& operator*=(const cumat3f& b) { return detail::mat3_multiply_by<false>(*this, b); }

  // +0 + p1 + p2 + p3 - q1 - q2 - q3, the products regrouped and subtracted in
  // another order than mat3f_det's: the two may differ in the last bit.
  ZIVIRAD_HD float det() const { return detail::mat3_det_regrouped(dat); }
  ZIVIRAD_HD cumat3f transpose() const { return detail::mat3_cols_transposed(*this); }
  // All elements +infinity when det() is +0 or -0 (a NaN one is divided through).
  ZIVIRAD_HD cumat3f inverse() const { return detail::mat3_cols_inverse_by(*this, det(), finf); }
};

ZIVIRAD_HD inline cumat3f operator-(const cumat3f& a) { return detail::mat_negated(a); }

// The antisymmetric matrix H of v, H w = w x v; the layout of mat3f_hodgedual.
ZIVIRAD_HD inline cumat3f hodge_dual(const cuvect3f& v) { return detail::mat3_dual_of<cumat3f>(v); }
// The vector of the antisymmetric part of m.
ZIVIRAD_HD inline cuvect3f hodge_dual(const cumat3f& m) { return detail::mat3_axial_of<cuvect3f>(m); }
ZIVIRAD_HD inline cumat3f cumat3f_eye() { return cumat3f(1, 0, 0, 0, 1, 0, 0, 0, 1); }
ZIVIRAD_HD inline cumat3f cumat3f_zeros() { return cumat3f(); }

// The rotation of mat3f_rot_from_axisangle built with the class operations:
// element k is ((0 + H[k] s) - H2[k] c) + (H2[k] + I[k]), H2 = H H by the class product.
ZIVIRAD_HD inline cumat3f rotmat_from_axisangle(const cuvect3f& axis, const float& angle) {
  return detail::mat3_rotation_by_class_ops<cumat3f>(axis, angle);
}

static_assert(sizeof(cuvect3f) == 3 * sizeof(float) && std::is_trivially_copyable_v<cuvect3f>,
              "cuvect3f is three floats");
static_assert(sizeof(cumat3f) == 9 * sizeof(float) && std::is_trivially_copyable_v<cumat3f>, "cumat3f is nine floats");
static_assert(std::is_standard_layout_v<cuvect3f> && std::is_standard_layout_v<cumat3f>, "plain layouts");

// Host self-test: the steps of test_cudavect_logic1 in single precision; prints
// 47 lines. Draws nine rand() values.
void test_cudavectf_logic1();

}  // namespace zivirad
