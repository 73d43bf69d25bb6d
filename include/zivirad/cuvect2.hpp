// Module cuvect2: two-component double vectors, 2x2 double matrices and routines on four-double arrays.
#pragma once

#include "zivirad/constants.hpp"
#include "zivirad/detail/mat2.hpp"
#include "zivirad/detail/vec2.hpp"

#include <cstddef>
#include <type_traits>

namespace zivirad {

struct cuvect2 {
  double x;
  double y;

  ZIVIRAD_HD cuvect2() : x(0.0), y(0.0) {}
  ZIVIRAD_HD cuvect2(double x_, double y_) : x(x_), y(y_) {}

  // Index 1 is y; every other index, in range or not, is x.
  ZIVIRAD_HD double& operator[](int i) { return i == 1 ? y : x; }
  ZIVIRAD_HD const double& operator[](int i) const { return i == 1 ? y : x; }

  ZIVIRAD_HD cuvect2 operator+(cuvect2 b) const { return detail::vect2_sum(*this, b); }
  ZIVIRAD_HD cuvect2 operator-(cuvect2 b) const { return detail::vect2_difference(*this, b); }
  ZIVIRAD_HD cuvect2 operator*(double s) const { return detail::vect2_scaled(*this, s); }
  ZIVIRAD_HD cuvect2 operator/(double s) const { return detail::vect2_divided(*this, s); }
};

ZIVIRAD_HD inline cuvect2 operator-(cuvect2 a) { return detail::vect2_negated(a); }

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
