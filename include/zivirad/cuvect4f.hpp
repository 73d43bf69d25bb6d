// Module cuvect4f: four-component float vectors and 4x4 float matrices with a closed-form inverse.
#pragma once

#include "zivirad/constants.hpp"
#include "zivirad/cuvect4.hpp"  // the shared 4x4 logic in detail

#include <math.h>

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
  ZIVIRAD_HD float& operator[](int i) { return i == 1 ? y : i == 2 ? z : i == 3 ? w : x; }
  ZIVIRAD_HD const float& operator[](int i) const { return i == 1 ? y : i == 2 ? z : i == 3 ? w : x; }

  ZIVIRAD_HD cuvect4f operator+(cuvect4f b) const { return cuvect4f(x + b.x, y + b.y, z + b.z, w + b.w); }
  ZIVIRAD_HD cuvect4f operator-(cuvect4f b) const { return cuvect4f(x - b.x, y - b.y, z - b.z, w - b.w); }
  ZIVIRAD_HD cuvect4f operator*(float s) const { return cuvect4f(x * s, y * s, z * s, w * s); }
  ZIVIRAD_HD cuvect4f operator/(float s) const { return cuvect4f(x / s, y / s, z / s, w / s); }
};

ZIVIRAD_HD inline cuvect4f operator-(cuvect4f a) { return cuvect4f(-a.x, -a.y, -a.z, -a.w); }

ZIVIRAD_HD inline float cuvect4f_dot(cuvect4f a, cuvect4f b) {
  return ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w;
}

// Unscaled: overflows and underflows wherever the squares do.
ZIVIRAD_HD inline float cuvect4f_norm(cuvect4f a) { return ::sqrtf(cuvect4f_dot(a, a)); }

// The zero vector when the length is not positive (zero, underflow, NaN).
ZIVIRAD_HD inline cuvect4f cuvect4f_normalize(cuvect4f a) {
  const float n = cuvect4f_norm(a);
  if (n > 0) return cuvect4f(a.x / n, a.y / n, a.z / n, a.w / n);
  return cuvect4f();
}

// (a . u) u with u the unit vector along b.
ZIVIRAD_HD inline cuvect4f cuvect4f_proj(cuvect4f a, cuvect4f b) {
  const cuvect4f u = cuvect4f_normalize(b);
  const float d = cuvect4f_dot(a, u);
  return cuvect4f(u.x * d, u.y * d, u.z * d, u.w * d);
}

// Column-major: element (i, j) is dat[i + 4*j]. Outside 0..15 (flat) or 0..3
// (row, column) the accessors fall back to dat[0]: they never leave the object.
struct cumat4f {
  float dat[16];

  ZIVIRAD_HD cumat4f() : dat{} {}
  // Elements left unset, for a result that is written whole at once.
  ZIVIRAD_HD explicit cumat4f(detail::no_init) {}

  ZIVIRAD_HD float& operator[](int k) { return dat[static_cast<unsigned>(k) < 16u ? k : 0]; }
  ZIVIRAD_HD float& operator()(int i, int j) {
    return dat[static_cast<unsigned>(i) < 4u && static_cast<unsigned>(j) < 4u ? i + 4 * j : 0];
  }
  ZIVIRAD_HD float& at(int i, int j) { return operator()(i, j); }

  ZIVIRAD_HD cumat4f operator+(cumat4f b) const {
    cumat4f r;
    for (int k = 0; k < 16; ++k) r.dat[k] = dat[k] + b.dat[k];
    return r;
  }
  ZIVIRAD_HD cumat4f operator-(cumat4f b) const {
    cumat4f r;
    for (int k = 0; k < 16; ++k) r.dat[k] = dat[k] - b.dat[k];
    return r;
  }
  ZIVIRAD_HD cumat4f operator*(float s) const {
    cumat4f r;
    for (int k = 0; k < 16; ++k) r.dat[k] = dat[k] * s;
    return r;
  }
  ZIVIRAD_HD cumat4f operator/(float s) const {
    cumat4f r;
    for (int k = 0; k < 16; ++k) r.dat[k] = dat[k] / s;
    return r;
  }

  // The sums start at +0, which turns a -0 result into +0.
  ZIVIRAD_HD cuvect4f operator*(cuvect4f v) const { return detail::mat4_cols_times(*this, v); }
  ZIVIRAD_HD cumat4f operator*(cumat4f b) const { return detail::mat4_cols_product(*this, b); }

  ZIVIRAD_HD float det() const { return detail::det4(dat); }

  ZIVIRAD_HD cumat4f transpose() const {
    cumat4f r;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) r.dat[i + 4 * j] = dat[j + 4 * i];
    return r;
  }

  // minverse of a copy; the object is unchanged.
  ZIVIRAD_HD cumat4f inverse() const;
};

// The inverse of a; the zero matrix when d*d <= 1e-30 for the determinant d
// (|d| up to about 1e-15, even if a is invertible) or d is NaN. d*d is formed in float and
// compared in double.
ZIVIRAD_HD inline cumat4f minverse(cumat4f a) {
  cumat4f r{detail::no_init{}};
  if (!detail::inverse4(a.dat, r.dat)) r = cumat4f();
  return r;
}

ZIVIRAD_HD inline cumat4f cumat4f::inverse() const { return minverse(*this); }

ZIVIRAD_HD inline cumat4f operator-(cumat4f a) {
  cumat4f r;
  for (int k = 0; k < 16; ++k) r.dat[k] = -a.dat[k];
  return r;
}

static_assert(sizeof(cuvect4f) == 4 * sizeof(float) && offsetof(cuvect4f, w) == 3 * sizeof(float), "cuvect4f layout");
static_assert(std::is_trivially_copyable<cuvect4f>::value && std::is_standard_layout<cuvect4f>::value,
              "cuvect4f must be copyable as bytes");
static_assert(sizeof(cumat4f) == 16 * sizeof(float), "cumat4f layout");
static_assert(std::is_trivially_copyable<cumat4f>::value && std::is_standard_layout<cumat4f>::value,
              "cumat4f must be copyable as bytes");

}  // namespace zivirad
