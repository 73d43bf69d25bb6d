// The float modules on their own: each header compiles without its double
// twin, and none declares the double types (an alias of a name already
// declared as a class would not compile).
#include "zivirad/cuvect2f.hpp"
#include "zivirad/cuvect3f.hpp"
#include "zivirad/cuvect4f.hpp"

namespace zivirad {
using cuvect2 = void;
using cumat2 = void;
using cuvect3 = void;
using cumat3 = void;
using cuvect4 = void;
using cumat4 = void;
}  // namespace zivirad

// Every shape's products, determinant, inverse and rotation, so that the
// bodies behind them are instantiated here.
float use_float_modules(float* m9, float* m4) {
  using namespace zivirad;
  const cumat2f a2;
  const cumat3f a3 = rotmat_from_axisangle(cuvect3f(0, 0, 1), 1.0f);
  const cumat4f a4;
  mat2f_mult(m4, m4, m4);
  mat3f_rot_from_axisangle(cuvect3f(1, 0, 0), 0.5f, m9);
  mat3f_inverse(m9);
  mat3f_mult(m9, m9, m9);
  const cuvect2f v2 = (a2 * a2).inverse() * cuvect2f(1, 2);
  const cuvect3f v3 = (a3 * a3).inverse() * cuvect3f_normalize(cuvect3f(1, 2, 3));
  const cuvect4f v4 = minverse(a4 * a4) * cuvect4f(1, 2, 3, 4);
  return v2.x + v3.x + v4.x + a4.det() + a3.det() + mat3f_det(m9) + cuvect4f_norm(v4);
}
