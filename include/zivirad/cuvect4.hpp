// Module cuvect4: four-component double vectors and 4x4 double matrices with a closed-form inverse.
#pragma once

#include "zivirad/constants.hpp"
#include "zivirad/detail/mat4.hpp"
#include "zivirad/detail/vec4.hpp"

#include <cstddef>
#include <type_traits>

namespace zivirad {

struct cuvect4 {
  double x;
  double y;
  double z;
  double w;

  ZIVIRAD_HD cuvect4() : x(0.0), y(0.0), z(0.0), w(0.0) {}
  ZIVIRAD_HD cuvect4(double x_, double y_, double z_, double w_) : x(x_), y(y_), z(z_), w(w_) {}

  // Indices 0..3 are x, y, z, w; every other index is x.
  ZIVIRAD_HD double& operator[](int i) { return detail::vect4_element(*this, i); }
  ZIVIRAD_HD const double& operator[](int i) const { return detail::vect4_element(*this, i); }

  ZIVIRAD_HD cuvect4 operator+(cuvect4 b) const { return detail::vect4_sum(*this, b); }
  ZIVIRAD_HD cuvect4 operator-(cuvect4 b) const { return detail::vect4_difference(*this, b); }
  ZIVIRAD_HD cuvect4 operator*(double s) const { return detail::vect4_scaled(*this, s); }
  ZIVIRAD_HD cuvect4 operator/(double s) const { return detail::vect4_divided(*this, s); }
};

ZIVIRAD_HD inline cuvect4 operator-(cuvect4 a) { return detail::vect4_negated(a); }

ZIVIRAD_HD inline double cuvect4_dot(cuvect4 a, cuvect4 b) { return detail::vect4_dot(a, b); }

// Unscaled: overflows and underflows wherever the squares do.
ZIVIRAD_HD inline double cuvect4_norm(cuvect4 a) { return detail::vect4_norm(a); }

// The zero vector when the length is not positive (zero, underflow, NaN).
ZIVIRAD_HD inline cuvect4 cuvect4_normalize(cuvect4 a) { return detail::vect4_normalize(a); }

// (a . u) u with u the unit vector along b.
ZIVIRAD_HD inline cuvect4 cuvect4_proj(cuvect4 a, cuvect4 b) { return detail::vect4_proj(a, b); }

// Column-major: element (i, j) is dat[i + 4*j]. Outside 0..15 (flat) or 0..3
// (row, column) the accessors fall back to dat[0]: they never leave the object.
struct cumat4 {
  double dat[16];

  ZIVIRAD_HD cumat4() : dat{} {}
  // Elements left unset, for a result that is written whole at once.
  ZIVIRAD_HD explicit cumat4(detail::no_init) {}

  ZIVIRAD_HD double& operator[](int k) { return dat[detail::mat4_flat_index(k)]; }
  ZIVIRAD_HD double& operator()(int i, int j) { return dat[detail::mat4_index(i, j)]; }
  ZIVIRAD_HD double& at(int i, int j) { return dat[detail::mat4_index(i, j)]; }

  ZIVIRAD_HD cumat4 operator+(cumat4 b) const { return detail::mat_sum(*this, b); }
  ZIVIRAD_HD cumat4 operator-(cumat4 b) const { return detail::mat_difference(*this, b); }
  ZIVIRAD_HD cumat4 operator*(double s) const { return detail::mat_scaled(*this, s); }
  ZIVIRAD_HD cumat4 operator/(double s) const { return detail::mat_divided(*this, s); }

  // The sums start at +0, which turns a -0 result into +0.
  ZIVIRAD_HD cuvect4 operator*(cuvect4 v) const { return detail::mat4_cols_times(*this, v); }
  ZIVIRAD_HD cumat4 operator*(cumat4 b) const { return detail::mat4_cols_product(*this, b); }

  ZIVIRAD_HD double det() const { return detail::det4(dat); }

  ZIVIRAD_HD cumat4 transpose() const { return detail::mat4_transposed(*this); }

  // minverse of a copy; the object is unchanged.
  ZIVIRAD_HD cumat4 inverse() const;
};

// The inverse of a; the zero matrix when d*d <= 1e-30 for the determinant d
// (|d| up to about 1e-15, even if a is invertible) or d is NaN.
ZIVIRAD_HD inline cumat4 minverse(cumat4 a) { return detail::mat4_inverse(a); }

ZIVIRAD_HD inline cumat4 cumat4::inverse() const { return minverse(*this); }

ZIVIRAD_HD inline cumat4 operator-(cumat4 a) { return detail::mat_negated(a); }

static_assert(sizeof(cuvect4) == 4 * sizeof(double) && offsetof(cuvect4, w) == 3 * sizeof(double), "cuvect4 layout");
static_assert(std::is_trivially_copyable<cuvect4>::value && std::is_standard_layout<cuvect4>::value,
              "cuvect4 must be copyable as bytes");
static_assert(sizeof(cumat4) == 16 * sizeof(double), "cumat4 layout");
static_assert(std::is_trivially_copyable<cumat4>::value && std::is_standard_layout<cumat4>::value,
              "cumat4 must be copyable as bytes");

}  // namespace zivirad
