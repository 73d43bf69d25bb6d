// Module cuvect2f: two-component float vectors, 2x2 float matrices and routines on four-float arrays.
#pragma once

#include "zivirad/constants.hpp"
#include "zivirad/detail/mat2.hpp"
#include "zivirad/detail/vec2.hpp"

#include <cstddef>
#include <type_traits>

namespace zivirad {

// The twin of cuvect2, computing in single precision; the vector takes its
// operands by constant reference.
struct cuvect2f {
  float x;
  float y;

  ZIVIRAD_HD cuvect2f() : x(0.0f), y(0.0f) {}
  ZIVIRAD_HD cuvect2f(const float& x_, const float& y_) : x(x_), y(y_) {}

  // Index 1 is y; every other index, in range or not, is x.
  ZIVIRAD_HD float& operator[](const int& i) { return i == 1 ? y : x; }
  ZIVIRAD_HD const float& operator[](const int& i) const { return i == 1 ? y : x; }

  ZIVIRAD_HD cuvect2f operator+(const cuvect2f& b) const { return detail::vect2_sum(*this, b); }
  ZIVIRAD_HD cuvect2f operator-(const cuvect2f& b) const { return detail::vect2_difference(*this, b); }
  ZIVIRAD_HD cuvect2f operator*(const float& s) const { return detail::vect2_scaled(*this, s); }
  ZIVIRAD_HD cuvect2f operator/(const float& s) const { return detail::vect2_divided(*this, s); }
};

ZIVIRAD_HD inline cuvect2f operator-(cuvect2f a) { return detail::vect2_negated(a); }

ZIVIRAD_HD inline float cuvect2f_dot(const cuvect2f& a, const cuvect2f& b) { return detail::vect2_dot(a, b); }
// Signed area: positive when b lies counter-clockwise of a by less than half a turn.
ZIVIRAD_HD inline float cuvect2f_cross(const cuvect2f& a, const cuvect2f& b) { return detail::vect2_cross(a, b); }
// Unscaled: overflows and underflows wherever the squares do.
ZIVIRAD_HD inline float cuvect2f_norm(const cuvect2f& a) { return detail::vect2_norm(a); }
// The zero vector when the length is not positive (zero, underflow, NaN).
ZIVIRAD_HD inline cuvect2f cuvect2f_normalize(const cuvect2f& a) { return detail::vect2_normalize(a); }
// (a . u) u with u the unit vector along b.
ZIVIRAD_HD inline cuvect2f cuvect2f_proj(const cuvect2f& a, const cuvect2f& b) { return detail::vect2_proj(a, b); }

// Column-major: element (i, j) is dat[i + 2*j]. Outside 0..3 (flat) or 0..1
// (row, column) the accessors fall back to dat[0]: they never leave the object.
struct cumat2f {
  float dat[4];

  ZIVIRAD_HD cumat2f() : dat{0.0f, 0.0f, 0.0f, 0.0f} {}

  ZIVIRAD_HD float& operator[](int k) { return dat[detail::mat2_flat_index(k)]; }
  ZIVIRAD_HD float& operator()(int i, int j) { return dat[detail::mat2_index(i, j)]; }
  ZIVIRAD_HD float& at(int i, int j) { return dat[detail::mat2_index(i, j)]; }

  ZIVIRAD_HD cumat2f operator+(cumat2f b) const { return detail::mat_sum(*this, b); }
  ZIVIRAD_HD cumat2f operator-(cumat2f b) const { return detail::mat_difference(*this, b); }
  ZIVIRAD_HD cumat2f operator*(float s) const { return detail::mat_scaled(*this, s); }
  ZIVIRAD_HD cumat2f operator/(float s) const { return detail::mat_divided(*this, s); }

  // The sums start at +0, which turns a -0 result into +0.
  ZIVIRAD_HD cuvect2f operator*(cuvect2f v) const { return detail::mat2_cols_times(*this, v); }
  ZIVIRAD_HD cumat2f operator*(cumat2f b) const { return detail::mat2_cols_product(*this, b); }

  ZIVIRAD_HD float det() const { return detail::mat2_cols_det(*this); }
  ZIVIRAD_HD cumat2f transpose() const { return detail::mat2_transposed(*this); }
  // All four elements +infinity when the determinant is +0 or -0; a NaN
  // determinant is divided through.
  ZIVIRAD_HD cumat2f inverse() const { return detail::mat2_cols_inverse(*this); }
};

ZIVIRAD_HD inline cumat2f operator-(cumat2f a) { return detail::mat_negated(a); }

static_assert(sizeof(cuvect2f) == 2 * sizeof(float) && offsetof(cuvect2f, y) == sizeof(float), "cuvect2f layout");
static_assert(std::is_trivially_copyable<cuvect2f>::value && std::is_standard_layout<cuvect2f>::value,
              "cuvect2f must be copyable as bytes");
static_assert(sizeof(cumat2f) == 4 * sizeof(float), "cumat2f layout");
static_assert(std::is_trivially_copyable<cumat2f>::value && std::is_standard_layout<cumat2f>::value,
              "cumat2f must be copyable as bytes");

// Routines on four floats, the twins of the mat2_ routines: the products read
// the arrays row-major (element (i, j) at 2*i + j).

// No null check.
ZIVIRAD_HD inline void mat2f_copy(float* dst, const float* src) { detail::mat2_copy(dst, src); }

ZIVIRAD_HD inline void mat2f_transpose(float* m) { detail::mat2_transpose(m); }

// In place and unchecked: a zero determinant gives infinities and NaNs.
ZIVIRAD_HD inline void mat2f_inverse(float* m) { detail::mat2_inverse(m); }

// out = (c, s, -s, c): read row-major, the clockwise rotation by angle.
ZIVIRAD_HD inline void mat2f_rot_from_angle(float angle, float* out) { detail::mat2_rot_from_angle(angle, out); }

// out = A B, row-major. Nothing happens when a pointer is null; out may be a or b.
ZIVIRAD_HD inline void mat2f_mult(float* a, float* b, float* out) { detail::mat2_mult(a, b, out); }

// M v, row-major; no null check.
ZIVIRAD_HD inline cuvect2f mat2f_mult(float* m, const cuvect2f& v) { return detail::mat2_rows_times(m, v); }

// The module's self-test: it checks nothing and prints nothing.
void test_cuvect2f_1();

}  // namespace zivirad
