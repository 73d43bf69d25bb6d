// Module cuvect4f: four-component float vectors and 4x4 float matrices with a closed-form inverse.
#pragma once

#include "zivirad/constants.hpp"
#include "zivirad/detail/mat4.hpp"
#include "zivirad/detail/vec4.hpp"

#include <cstddef>
#include <type_traits>

namespace zivirad {

// The twins of cuvect4 and cumat4, computing in single precision.
struct cuvect4f {
  float x;
  float y;
  float z;
  float w;

  ZIVIRAD_HD cuvect4f() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
  ZIVIRAD_HD cuvect4f(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

  // Indices 0..3 are x, y, z, w; every other index is x.
  ZIVIRAD_HD float& operator[](int i) { return detail::vect4_element(*this, i); }
  ZIVIRAD_HD const float& operator[](int i) const { return detail::vect4_element(*this, i); }

  ZIVIRAD_HD cuvect4f operator+(cuvect4f b) const { return detail::vect4_sum(*this, b); }
  ZIVIRAD_HD cuvect4f operator-(cuvect4f b) const { return detail::vect4_difference(*this, b); }
  ZIVIRAD_HD cuvect4f operator*(float s) const { return detail::vect4_scaled(*this, s); }
  ZIVIRAD_HD cuvect4f operator/(float s) const { return detail::vect4_divided(*this, s); }
};

ZIVIRAD_HD inline cuvect4f operator-(cuvect4f a) { return detail::vect4_negated(a); }

ZIVIRAD_HD inline float cuvect4f_dot(cuvect4f a, cuvect4f b) { return detail::vect4_dot(a, b); }

// Unscaled: overflows and underflows wherever the squares do.
ZIVIRAD_HD inline float cuvect4f_norm(cuvect4f a) { return detail::vect4_norm(a); }

// The zero vector when the length is not positive (zero, underflow, NaN).
ZIVIRAD_HD inline cuvect4f cuvect4f_normalize(cuvect4f a) { return detail::vect4_normalize(a); }

// (a . u) u with u the unit vector along b.
ZIVIRAD_HD inline cuvect4f cuvect4f_proj(cuvect4f a, cuvect4f b) { return detail::vect4_proj(a, b); }

// Column-major: element (i, j) is dat[i + 4*j]. Outside 0..15 (flat) or 0..3
// (row, column) the accessors fall back to dat[0]: they never leave the object.
struct cumat4f {
  float dat[16];

  ZIVIRAD_HD cumat4f() : dat{} {}
  // Elements left unset, for a result that is written whole at once.
  ZIVIRAD_HD explicit cumat4f(detail::no_init) {}

  ZIVIRAD_HD float& operator[](int k) { return dat[detail::mat4_flat_index(k)]; }
  ZIVIRAD_HD float& operator()(int i, int j) { return dat[detail::mat4_index(i, j)]; }
  ZIVIRAD_HD float& at(int i, int j) { return dat[detail::mat4_index(i, j)]; }

  ZIVIRAD_HD cumat4f operator+(cumat4f b) const { return detail::mat_sum(*this, b); }
  ZIVIRAD_HD cumat4f operator-(cumat4f b) const { return detail::mat_difference(*this, b); }
  ZIVIRAD_HD cumat4f operator*(float s) const { return detail::mat_scaled(*this, s); }
  ZIVIRAD_HD cumat4f operator/(float s) const { return detail::mat_divided(*this, s); }

  // The sums start at +0, which turns a -0 result into +0.
  ZIVIRAD_HD cuvect4f operator*(cuvect4f v) const { return detail::mat4_cols_times(*this, v); }
  ZIVIRAD_HD cumat4f operator*(cumat4f b) const { return detail::mat4_cols_product(*this, b); }

  ZIVIRAD_HD float det() const { return detail::det4(dat); }

  ZIVIRAD_HD cumat4f transpose() const { return detail::mat4_transposed(*this); }

  // minverse of a copy; the object is unchanged.
  ZIVIRAD_HD cumat4f inverse() const;
};

// The inverse of a; the zero matrix when d*d <= 1e-30 for the determinant d
// (|d| up to about 1e-15, even if a is invertible) or d is NaN. d*d is formed in float and
// compared in double.
ZIVIRAD_HD inline cumat4f minverse(cumat4f a) { return detail::mat4_inverse(a); }

ZIVIRAD_HD inline cumat4f cumat4f::inverse() const { return minverse(*this); }

ZIVIRAD_HD inline cumat4f operator-(cumat4f a) { return detail::mat_negated(a); }

static_assert(sizeof(cuvect4f) == 4 * sizeof(float) && offsetof(cuvect4f, w) == 3 * sizeof(float), "cuvect4f layout");
static_assert(std::is_trivially_copyable<cuvect4f>::value && std::is_standard_layout<cuvect4f>::value,
              "cuvect4f must be copyable as bytes");
static_assert(sizeof(cumat4f) == 16 * sizeof(float), "cumat4f layout");
static_assert(std::is_trivially_copyable<cumat4f>::value && std::is_standard_layout<cumat4f>::value,
              "cumat4f must be copyable as bytes");

}  // namespace zivirad
