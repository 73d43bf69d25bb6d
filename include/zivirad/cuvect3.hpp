// Module cuvect3: double-precision 3-vectors and 3x3 matrices, and routines on plain arrays of nine doubles.
#pragma once

#include "zivirad/constants.hpp"
#include "zivirad/detail/mat3.hpp"
#include "zivirad/detail/vec3.hpp"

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

  ZIVIRAD_HD cuvect3 operator+(cuvect3 b) const { return detail::vect3_sum(*this, b); }
  ZIVIRAD_HD cuvect3 operator-(cuvect3 b) const { return detail::vect3_difference(*this, b); }
  ZIVIRAD_HD cuvect3 operator*(double s) const { return detail::vect3_scaled(*this, s); }
  ZIVIRAD_HD cuvect3 operator/(double s) const { return detail::vect3_divided(*this, s); }
};

// Flips every sign: +0 becomes -0.
ZIVIRAD_HD inline cuvect3 operator-(cuvect3 a) { return detail::vect3_negated(a); }

ZIVIRAD_HD inline double cuvect3_dot(cuvect3 a, cuvect3 b) { return detail::vect3_dot(a, b); }

ZIVIRAD_HD inline cuvect3 cuvect3_cross(cuvect3 a, cuvect3 b) { return detail::vect3_cross(a, b); }

ZIVIRAD_HD inline double cuvect3_norm(cuvect3 a) { return detail::vect3_norm(a); }

// The zero vector when the length is not positive (zero, NaN).
ZIVIRAD_HD inline cuvect3 cuvect3_normalize(cuvect3 a) { return detail::vect3_normalize(a); }

// (a . u) u with u the unit vector along b; zero when b has no length.
ZIVIRAD_HD inline cuvect3 cuvect3_proj(cuvect3 a, cuvect3 b) { return detail::vect3_proj(a, b); }

// Plain arrays of nine doubles, column-major: element (i, j) at m[i + 3 * j].
// Every product sum starts from +0, so an all -0 sum comes out +0.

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
  ZIVIRAD_HD cumat3 operator*(cumat3 b) const { return detail::mat3_cols_product_inline<true>(*this, b); }

  ZIVIRAD_HD double det() const { return detail::mat3_det(dat); }

  ZIVIRAD_HD cumat3 transpose() const { return detail::mat3_cols_transposed(*this); }

  // All elements +infinity when the determinant is +0 or -0 (a NaN one is divided through).
  ZIVIRAD_HD cumat3 inverse() const { return detail::mat3_cols_inverse_or(*this, inf); }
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
