// Double-precision 3-vectors and 3x3 matrices: exact results on the host, the
// same operations inside a kernel, and the module's self-test text.
#include "zivirad/zivirad.hpp"

#include "bits.hpp"
#include "capture.hpp"
#include "device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using zivirad::cumat3;
using zivirad::cuvect3;
using zivirad::test::device_array;
using zivirad::test::double_from_bits;
using zivirad::test::same_value;

// Operands as the module documents them: vectors by value, arrays as double*.
static_assert(std::is_same_v<decltype(&zivirad::cuvect3_dot), double (*)(cuvect3, cuvect3)>);
static_assert(std::is_same_v<decltype(&zivirad::cuvect3_cross), cuvect3 (*)(cuvect3, cuvect3)>);
static_assert(std::is_same_v<decltype(&zivirad::cuvect3_norm), double (*)(cuvect3)>);
static_assert(std::is_same_v<decltype(&zivirad::cuvect3_normalize), cuvect3 (*)(cuvect3)>);
static_assert(std::is_same_v<decltype(&zivirad::cuvect3_proj), cuvect3 (*)(cuvect3, cuvect3)>);
static_assert(std::is_same_v<decltype(&zivirad::mat3_transpose), void (*)(double*)>);
static_assert(std::is_same_v<decltype(&zivirad::mat3_copy), void (*)(double*, const double*)>);
static_assert(std::is_same_v<decltype(&zivirad::mat3_det), double (*)(double*)>);
static_assert(std::is_same_v<decltype(&zivirad::mat3_inverse), void (*)(double*)>);
static_assert(std::is_same_v<decltype(&zivirad::mat3_rot_from_axisangle), void (*)(cuvect3, double, double*)>);
[[maybe_unused]] constexpr cuvect3 (*mat3_mult_mv)(double*, cuvect3) = zivirad::mat3_mult;
[[maybe_unused]] constexpr void (*mat3_mult_mm)(double*, double*, double*) = zivirad::mat3_mult;
[[maybe_unused]] constexpr void (*mat3_hodgedual_vm)(cuvect3, double*) = zivirad::mat3_hodgedual;
[[maybe_unused]] constexpr void (*mat3_hodgedual_mv)(double*, cuvect3&) = zivirad::mat3_hodgedual;

const double qnan = zivirad::nan;
const double inf = zivirad::inf;

// A matrix given row by row.
cumat3 rows(double a00, double a01, double a02, double a10, double a11, double a12, double a20, double a21,
            double a22) {
  cumat3 m;
  const double v[9] = {a00, a01, a02, a10, a11, a12, a20, a21, a22};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.dat[i + 3 * j] = v[3 * i + j];
  return m;
}

cumat3 all(double v) { return rows(v, v, v, v, v, v, v, v, v); }

cumat3 storage(const std::vector<double>& v) {
  cumat3 m;
  for (int k = 0; k < 9; ++k) m.dat[k] = v[k];
  return m;
}

// Bit for bit, except that any NaN matches any NaN.
void expect_same(const cumat3& actual, const cumat3& expected, int n = 9) {
  for (int k = 0; k < n; ++k) EXPECT_TRUE(same_value(actual.dat[k], expected.dat[k])) << "element " << k;
}

void expect_same(const cuvect3& actual, const cuvect3& expected) {
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(same_value(actual[k], expected[k])) << "component " << k;
}

const cumat3 general = rows(1, 2, 3, 4, 5, 6, 7, 8, 10);  // det -3
// Summed left to right its determinant terms 2^53 + 4 + 1 - 2^53 - 2 - 2 come
// to +0, though the exact value is 1.
const cumat3 cancelling = rows(0x1p53, 2, 1, 1, 1, 1, 2, 1, 1);

// ---- vector functions: one table, run on the host and in a kernel ----

enum class vop { neg, add, sub, scale, div, cross, normalize, proj };

struct vcase {
  vop o;
  cuvect3 a, b;
  double s;
  cuvect3 expected;
};

ZIVIRAD_HD cuvect3 eval(const vcase& c) {
  switch (c.o) {
    case vop::neg: return -c.a;
    case vop::add: return c.a + c.b;
    case vop::sub: return c.a - c.b;
    case vop::scale: return c.a * c.s;
    case vop::div: return c.a / c.s;
    case vop::cross: return zivirad::cuvect3_cross(c.a, c.b);
    case vop::normalize: return zivirad::cuvect3_normalize(c.a);
    case vop::proj: return zivirad::cuvect3_proj(c.a, c.b);
  }
  return cuvect3();
}

ZIVIRAD_KERNEL void vect_kf(const vcase* cases, cuvect3* out, double* scalars, int n) {
  const int i = static_cast<int>(threadIdx.x);
  if (i >= n) return;
  out[i] = eval(cases[i]);
  scalars[2 * i] = zivirad::cuvect3_dot(cases[i].a, cases[i].b);
  scalars[2 * i + 1] = zivirad::cuvect3_norm(cases[i].a);
}

TEST(Cuvect3, VectorFunctions) {
  const double r2 = 0.9999999999999998;  // (a.u)u in place of (a.b)/(b.b) b shows in the last bit
  const std::vector<vcase> cases = {
      {vop::neg, {0, 1, -2}, {}, 0, {-0.0, -1, 2}},
      {vop::neg, {-0.0, qnan, -inf}, {}, 0, {0, qnan, inf}},
      {vop::add, {1, -0.0, -0.0}, {2, -0.0, 0}, 0, {3, -0.0, 0}},
      {vop::sub, {1, 0, 5}, {3, 0, 5}, 0, {-2, 0, 0}},
      {vop::scale, {1, -2, 0}, {}, -0.5, {-0.5, 1, -0.0}},
      {vop::div, {1, -2, 0}, {}, 0, {inf, -inf, qnan}},
      {vop::cross, {1, 0, 0}, {0, 1, 0}, 0, {0, 0, 1}},
      {vop::cross, {0, 1, 0}, {1, 0, 0}, 0, {0, 0, -1}},
      {vop::cross, {2, 3, 4}, {5, 6, 7}, 0, {-3, 6, -3}},
      {vop::cross, {1, 2, 3}, {1, 2, 3}, 0, {0, 0, 0}},
      {vop::normalize, {0, 0, 0}, {}, 0, {0, 0, 0}},
      {vop::normalize, {-0.0, -0.0, -0.0}, {}, 0, {0, 0, 0}},
      {vop::normalize, {3, 0, 4}, {}, 0, {0.6, 0, 0.8}},
      {vop::normalize, {0, -2, 0}, {}, 0, {0, -1, 0}},
      {vop::normalize, {qnan, 0, 0}, {}, 0, {0, 0, 0}},
      {vop::proj, {1, 2, 3}, {0, 0, 5}, 0, {0, 0, 3}},
      {vop::proj, {1, 2, 3}, {0, 0, -5}, 0, {-0.0, -0.0, 3}},
      {vop::proj, {1, 2, 3}, {0, 0, 0}, 0, {0, 0, 0}},
      {vop::proj, {-1e300, 7, 0}, {0, 0, 0}, 0, {0, 0, 0}},
      {vop::proj, {1, 1, 0}, {1, 1, 0}, 0, {r2, r2, 0}},
  };
  device_array<vcase> dcases(cases);
  device_array<cuvect3> dout(cases.size());
  device_array<double> dscalars(2 * cases.size());
  const int n = static_cast<int>(cases.size());
  zivirad::launch_kernel(vect_kf, 1, n, dcases.get(), dout.get(), dscalars.get(), n);
  ASSERT_TRUE(zivirad::test::kernel_succeeded());
  const std::vector<cuvect3> device = dout.to_host();
  const std::vector<double> scalars = dscalars.to_host();
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    const cuvect3 host = eval(cases[i]);
    expect_same(host, cases[i].expected);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(zivirad::test::device_matches(device[i][k], host[k]));
    EXPECT_TRUE(zivirad::test::device_matches(scalars[2 * i], zivirad::cuvect3_dot(cases[i].a, cases[i].b)));
    EXPECT_TRUE(zivirad::test::device_matches(scalars[2 * i + 1], zivirad::cuvect3_norm(cases[i].a)));
  }
}

TEST(Cuvect3, DotAndNorm) {
  EXPECT_EQ(zivirad::cuvect3_dot({1, 2, 3}, {4, -5, 6}), 12);
  EXPECT_EQ(zivirad::cuvect3_norm({3, 0, 4}), 5);
  EXPECT_EQ(zivirad::cuvect3_norm({2, 3, 6}), 7);
  // (x*y + ...) summed from the first product: -0 terms stay -0.
  EXPECT_TRUE(same_value(zivirad::cuvect3_dot({-0.0, 0, -0.0}, {1, -1, 1}), -0.0));
  // A cross product is orthogonal to both factors, exactly for small integers.
  const cuvect3 a(3, -1, 2), b(-4, 5, 1);
  const cuvect3 c = zivirad::cuvect3_cross(a, b);
  EXPECT_EQ(zivirad::cuvect3_dot(c, a), 0);
  EXPECT_EQ(zivirad::cuvect3_dot(c, b), 0);
}

TEST(Cuvect3, ComponentAccessFallsBackToX) {
  cuvect3 v(1, 2, 3);
  const cuvect3& cv = v;
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v[2], 3);
  for (int i : {3, 7, -1, -2147483647 - 1}) {
    EXPECT_EQ(&v[i], &v.x) << i;
    EXPECT_EQ(&cv[i], &v.x) << i;
  }
  v[5] = 9;
  EXPECT_EQ(v.x, 9);
  EXPECT_EQ(v.y, 2);
  EXPECT_EQ(v.z, 3);
}

// ---- matrices ----

TEST(Cumat3, ElementPlacementAndFallBacks) {
  cumat3 m;
  for (int k = 0; k < 9; ++k) EXPECT_TRUE(same_value(m.dat[k], 0.0));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = 10 * i + j;
  const std::vector<double> placed = {0, 10, 20, 1, 11, 21, 2, 12, 22};
  expect_same(m, storage(placed));
  EXPECT_EQ(m[3], 1);  // element (0, 1)
  EXPECT_EQ(&m.at(2, 1), &m(2, 1));
  EXPECT_EQ(&m[5], &m(2, 1));
  const cumat3& cm = m;
  EXPECT_EQ(cm(1, 2), 12);
  EXPECT_EQ(cm.at(2, 0), 20);
  // Outside the ranges every access lands on element (0, 0).
  EXPECT_EQ(&m(3, 0), &m.dat[0]);
  EXPECT_EQ(&m(0, -1), &m.dat[0]);
  EXPECT_EQ(&m.at(2, 5), &m.dat[0]);
  EXPECT_EQ(&m[9], &m.dat[0]);
  EXPECT_EQ(&m[-1], &m.dat[0]);
  EXPECT_EQ(&cm(-1, 1), &m.dat[0]);
  EXPECT_EQ(&cm[100], &m.dat[0]);
  m(1, 3) = 7;
  EXPECT_EQ(m(0, 0), 7);
  EXPECT_EQ(m(1, 2), 12);
}

TEST(Cumat3, ElementwiseOperatorsAndUnaryMinus) {
  const cumat3 a = rows(1, -0.0, 0, 2, 3, -4, 5, 6, 7);
  const cumat3 b = all(0.5);
  expect_same(a + b, rows(1.5, 0.5, 0.5, 2.5, 3.5, -3.5, 5.5, 6.5, 7.5));
  expect_same(a - b, rows(0.5, -0.5, -0.5, 1.5, 2.5, -4.5, 4.5, 5.5, 6.5));
  expect_same(a * -2.0, rows(-2, 0, -0.0, -4, -6, 8, -10, -12, -14));
  expect_same(a / 0.0, rows(inf, qnan, qnan, inf, inf, -inf, inf, inf, inf));
  expect_same(-a, rows(-1, 0, -0.0, -2, -3, 4, -5, -6, -7));
  expect_same(a.transpose(), rows(1, 2, 5, -0.0, 3, 6, 0, -4, 7));
  double p[9];
  zivirad::mat3_copy(p, a.dat);
  zivirad::mat3_transpose(p);
  expect_same(storage({p, p + 9}), a.transpose());
}

// ---- matrix functions: one table, run on the host and in a kernel ----

enum class mop { det, inverse, inverse_plain, mv, mv_plain, mm, mm_plain, hodge_of_vector, hodge_of_matrix, rot };

struct mcase {
  mop o;
  cumat3 a, b;
  cuvect3 v;
  double s;
  int n;  // elements of the result: 1 scalar, 3 vector, 9 matrix
  cumat3 expected;
};

// Every result as nine doubles; scalars and vectors fill the first elements.
ZIVIRAD_HD cumat3 eval(const mcase& c) {
  cumat3 r;
  cumat3 m = c.a;  // the plain routines take non-const arrays
  cumat3 b = c.b;
  cuvect3 v;
  switch (c.o) {
    case mop::det:
      r.dat[0] = c.a.det();
      r.dat[1] = zivirad::mat3_det(m.dat);
      break;
    case mop::inverse: r = c.a.inverse(); break;
    case mop::inverse_plain:
      zivirad::mat3_inverse(m.dat);
      r = m;
      break;
    case mop::mv: v = c.a * c.v; break;
    case mop::mv_plain: v = zivirad::mat3_mult(m.dat, c.v); break;
    case mop::mm: r = c.a * c.b; break;
    case mop::mm_plain: zivirad::mat3_mult(m.dat, b.dat, r.dat); break;
    case mop::hodge_of_vector: zivirad::mat3_hodgedual(c.v, r.dat); break;
    case mop::hodge_of_matrix: zivirad::mat3_hodgedual(m.dat, v); break;
    case mop::rot: zivirad::mat3_rot_from_axisangle(c.v, c.s, r.dat); break;
  }
  if (c.n == 3)
    for (int k = 0; k < 3; ++k) r.dat[k] = v[k];
  return r;
}

ZIVIRAD_KERNEL void mat_kf(const mcase* cases, cumat3* out, int n) {
  const int i = static_cast<int>(threadIdx.x);
  if (i < n) out[i] = eval(cases[i]);
}

void check_table(const std::vector<mcase>& cases) {
  device_array<mcase> dcases(cases);
  device_array<cumat3> dout(cases.size());
  const int n = static_cast<int>(cases.size());
  zivirad::launch_kernel(mat_kf, 1, n, dcases.get(), dout.get(), n);
  ASSERT_TRUE(zivirad::test::kernel_succeeded());
  const std::vector<cumat3> device = dout.to_host();
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ", op " << static_cast<int>(cases[i].o));
    const cumat3 host = eval(cases[i]);
    expect_same(host, cases[i].expected, cases[i].n);
    for (int k = 0; k < cases[i].n; ++k) EXPECT_TRUE(zivirad::test::device_matches(device[i].dat[k], host.dat[k]));
  }
}

const cumat3 eye = rows(1, 0, 0, 0, 1, 0, 0, 0, 1);

TEST(Cumat3, Determinants) {
  // Both forms side by side: det() in element 0, mat3_det in element 1.
  auto det = [](const cumat3& m, double d) {
    return mcase{mop::det, m, {}, {}, 0, 2, storage({d, d, 0, 0, 0, 0, 0, 0, 0})};
  };
  check_table({
      det(eye, 1),
      det(rows(2, 0, 0, 0, 3, 0, 0, 0, 4), 24),
      det(cumat3(), 0),
      det(all(-0.0), 0),  // every product is -0; the sum from +0 stays +0
      det(all(1), 0),
      det(general, -3),
      det(general.transpose(), -3),
      det(rows(0, 1, 0, 1, 0, 0, 0, 0, 1), -1),
      det(cancelling, 0),                                      // left to right, rounding to even at 2^53
      det(rows(3, 2, -2, 0.5, -1, 2, 0x3p51, -2, 2), 0x3p52),  // exactly 3 * 2^52 + 6
      det(rows(qnan, 0, 0, 0, 1, 0, 0, 0, 1), qnan),
  });
}

TEST(Cumat3, Inverses) {
  auto inv = [](const cumat3& m, const cumat3& r) { return mcase{mop::inverse, m, {}, {}, 0, 9, r}; };
  auto inv_plain = [](const cumat3& m, const cumat3& r) { return mcase{mop::inverse_plain, m, {}, {}, 0, 9, r}; };
  // The odd cofactors are negated minors, -(0 - 0) = -0.
  const cumat3 eye_inverse = storage({1, -0.0, 0, -0.0, 1, -0.0, 0, -0.0, 1});
  const cumat3 general_inverse = rows(-2.0 / 3, -4.0 / 3, 1, -2.0 / 3, 11.0 / 3, -2, 1, -2, 1);
  const cumat3 permutation = rows(0, 1, 0, 0, 0, 1, 1, 0, 0);
  check_table({
      inv(eye, eye_inverse),
      inv_plain(eye, eye_inverse),
      inv(rows(2, 0, 0, 0, 4, 0, 0, 0, 0.5), storage({0.5, -0.0, 0, -0.0, 0.25, -0.0, 0, -0.0, 2})),
      inv(general, general_inverse),
      inv_plain(general, general_inverse),
      inv(permutation, storage({0, 1, 0, -0.0, 0, 1, 1, -0.0, 0})),
      // A zero determinant: all +infinity from the class, 0/0 and x/0 from the plain routine.
      inv(all(1), all(inf)),
      inv(cumat3(), all(inf)),
      inv(cancelling, all(inf)),
      inv_plain(all(1), all(qnan)),
      inv_plain(rows(1, 0, 0, 0, 1, 0, 0, 0, 0), storage({qnan, qnan, qnan, qnan, qnan, qnan, qnan, qnan, inf})),
      // A NaN determinant is divided through.
      inv(rows(qnan, 0, 0, 0, 1, 0, 0, 0, 1), all(qnan)),
  });
}

TEST(Cumat3, InverseUndoesTheMatrix) {
  double r[9];
  zivirad::mat3_rot_from_axisangle({1, 2, 3}, 0.7, r);
  const cumat3 rot = storage({r, r + 9});
  for (const cumat3& m : {general, rot, rows(0.3, -7, 2, 1e-3, 5, 0.25, 9, 8, -6)}) {
    const cumat3 p = m.inverse() * m;
    const cumat3 q = m * m.inverse();
    for (int k = 0; k < 9; ++k) {
      EXPECT_NEAR(p.dat[k], eye.dat[k], 1e-13) << k;
      EXPECT_NEAR(q.dat[k], eye.dat[k], 1e-13) << k;
    }
  }
  const cumat3 ri = rot.inverse();
  const cumat3 rt = rot.transpose();
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(ri.dat[k], rt.dat[k], 1e-15) << k;
}

TEST(Cumat3, Products) {
  const cumat3 swap12 = rows(1, 0, 0, 0, 0, 1, 0, 1, 0);
  check_table({
      {mop::mv, general, {}, {1, -1, 2}, 0, 3, storage({5, 11, 19, 0, 0, 0, 0, 0, 0})},
      {mop::mv_plain, general, {}, {1, -1, 2}, 0, 3, storage({5, 11, 19, 0, 0, 0, 0, 0, 0})},
      // -0 products summed from +0 give +0.
      {mop::mv, all(-1), {}, {0, 0, 0}, 0, 3, cumat3()},
      {mop::mv_plain, all(-1), {}, {0, 0, 0}, 0, 3, cumat3()},
      {mop::mv, eye, {}, {qnan, 1, 2}, 0, 3, all(qnan)},  // 0 * NaN reaches every row
      // Right factor swaps columns, left factor swaps rows.
      {mop::mm, general, swap12, {}, 0, 9, rows(1, 3, 2, 4, 6, 5, 7, 10, 8)},
      {mop::mm_plain, general, swap12, {}, 0, 9, rows(1, 3, 2, 4, 6, 5, 7, 10, 8)},
      {mop::mm, swap12, general, {}, 0, 9, rows(1, 2, 3, 7, 8, 10, 4, 5, 6)},
      {mop::mm_plain, swap12, general, {}, 0, 9, rows(1, 2, 3, 7, 8, 10, 4, 5, 6)},
      {mop::mm, all(-1), cumat3(), {}, 0, 9, cumat3()},
      {mop::mm_plain, all(-1), cumat3(), {}, 0, 9, cumat3()},
  });
}

TEST(Cumat3, PlainProductMayWriteOverEitherFactor) {
  cumat3 a = rows(1, -2, 3, 0.5, 5, -6, 7, 8, 0.25);
  cumat3 b = rows(-1, 4, 2, 3, 0, 1, 2, -5, 9);
  cumat3 separate;
  zivirad::mat3_mult(a.dat, b.dat, separate.dat);
  cumat3 into_a = a;
  zivirad::mat3_mult(into_a.dat, b.dat, into_a.dat);
  cumat3 into_b = b;
  zivirad::mat3_mult(a.dat, into_b.dat, into_b.dat);
  cumat3 squared = a;
  zivirad::mat3_mult(squared.dat, squared.dat, squared.dat);
  expect_same(into_a, separate);
  expect_same(into_b, separate);
  expect_same(squared, a * a);
  expect_same(a * b, separate);
  expect_same(separate, rows(-1, -11, 27, 2.5, 32, -48, 17.5, 26.75, 24.25));
}

TEST(Cumat3, HodgeDuals) {
  const cumat3 h123 = storage({0, -3, 2, 3, 0, -1, -2, 1, 0});
  check_table({
      {mop::hodge_of_vector, {}, {}, {1, 2, 3}, 0, 9, h123},
      {mop::hodge_of_vector, {}, {}, {0, 0, 0}, 0, 9, storage({0, -0.0, 0, 0, 0, -0.0, -0.0, 0, 0})},
      {mop::hodge_of_matrix, h123, {}, {}, 0, 3, storage({1, 2, 3, 0, 0, 0, 0, 0, 0})},
      // Only the antisymmetric part counts.
      {mop::hodge_of_matrix, general, {}, {}, 0, 3, storage({-1, 2, -1, 0, 0, 0, 0, 0, 0})},
      {mop::hodge_of_matrix, eye, {}, {}, 0, 3, cumat3()},
  });
  // H w = w x v.
  const cuvect3 v(0.5, -2, 3);
  double h[9];
  zivirad::mat3_hodgedual(v, h);
  for (const cuvect3 w : {cuvect3(1, 0, 0), cuvect3(0, 1, 0), cuvect3(-3, 7, 0.25), cuvect3(2, 2, -9)}) {
    const cuvect3 hw = zivirad::mat3_mult(h, w);
    const cuvect3 wv = zivirad::cuvect3_cross(w, v);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(hw[k], wv[k]) << k;
  }
}

TEST(Cumat3, RotationFromAxisAndAngle) {
  const double c = std::cos(M_PI / 2);  // about 6e-17
  const cumat3 quarter_turn = storage({c, -1, 0, 1, c, 0, 0, 0, 1});
  auto rot = [](cuvect3 axis, double angle, const cumat3& r) { return mcase{mop::rot, {}, {}, axis, angle, 9, r}; };
  check_table({
      rot({0, 0, 1}, M_PI / 2, quarter_turn),
      rot({0, 0, 2}, M_PI / 2, quarter_turn),
      rot({0, 0, 0}, 1.25, eye),
      rot({0, 0, 0}, -3, eye),
      rot({1, 2, 3}, 0.7,
          storage({double_from_bits(0x3FE9033028268008u), double_from_bits(0xBFDEE8503A7EC44Au),
                   double_from_bits(0x3FD9436AB6E582D7u), double_from_bits(0x3FE19A8F735AEBFBu),
                   double_from_bits(0x3FEA9FFDA8BB2769u), double_from_bits(0xBFB246C7622DF220u),
                   double_from_bits(0xBFD2D034B492E554u), double_from_bits(0x3FD1781DDD30B78Cu),
                   double_from_bits(0x3FED4FFED45D93B4u)})),
  });
  // Applied with the library's product it turns by -angle: x goes to -y.
  double r[9];
  zivirad::mat3_rot_from_axisangle({0, 0, 1}, M_PI / 2, r);
  const cuvect3 turned = zivirad::mat3_mult(r, {1, 0, 0});
  EXPECT_NEAR(turned.x, 0, 1e-15);
  EXPECT_EQ(turned.y, -1);
  EXPECT_EQ(turned.z, 0);
  // The caller's axis is taken by value and stays as it was.
  cuvect3 axis(0, 3, 4);
  zivirad::mat3_rot_from_axisangle(axis, 0.5, r);
  expect_same(axis, {0, 3, 4});
  // Rotating the axis itself leaves it in place.
  const cuvect3 n = zivirad::mat3_mult(r, zivirad::cuvect3_normalize(axis));
  EXPECT_NEAR(n.y, 0.6, 1e-15);
  EXPECT_NEAR(n.z, 0.8, 1e-15);
}

TEST(Cumat3, CopyIsAscendingAndIgnoresNullPointers) {
  const cumat3 src = general;
  cumat3 dst = all(-1);
  zivirad::mat3_copy(nullptr, src.dat);
  zivirad::mat3_copy(dst.dat, nullptr);
  zivirad::mat3_copy(nullptr, nullptr);
  expect_same(dst, all(-1));
  expect_same(src, general);
  zivirad::mat3_copy(dst.dat, src.dat);
  expect_same(dst, general);
  // Element by element from 0 up: copying one place up repeats the first element.
  double run[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  zivirad::mat3_copy(run + 1, run);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(run[k], 1) << k;
}

// ---- the self-test ----

// The 31 lines that follow from the first nine draws of the C library's
// generator in its initial state.
const char* const random_block =
    "3 dim vector and matrix functional tests on host side\n"
    "ma[0,0] = 0.840\nma[0,1] = 0.394\nma[0,2] = 0.783\n"
    "ma[1,0] = 0.798\nma[1,1] = 0.912\nma[1,2] = 0.198\n"
    "ma[2,0] = 0.335\nma[2,1] = 0.768\nma[2,2] = 0.278\n"
    "mb[0,0] = 0.383\nmb[0,1] = 1.857\nmb[0,2] = -2.401\n"
    "mb[1,0] = -0.587\nmb[1,1] = -0.110\nmb[1,2] = 1.734\n"
    "mb[2,0] = 1.162\nmb[2,1] = -1.937\nmb[2,2] = 1.703\n"
    "mc[0,0] = 1.000\nmc[0,1] = -0.000\nmc[0,2] = 0.000\n"
    "mc[1,0] = -0.000\nmc[1,1] = 1.000\nmc[1,2] = 0.000\n"
    "mc[2,0] = -0.000\nmc[2,1] = -0.000\nmc[2,2] = 1.000\n"
    "a[0] = 1.000, b[0] = 1.000\na[1] = 1.000, b[1] = 1.000\na[2] = 1.000, b[2] = 1.000\n";

const char* const fixed_block =
    "a[0] = 1.000, b[0] = 0.000, c[0] = 1.000\n"
    "a[1] = 0.000, b[1] = 1.000, c[1] = 1.000\n"
    "a[2] = 1.000, b[2] = -1.000, c[2] = 0.000\n"
    "a[0] = 1.000, b[0] = 0.000, c[0] = 0.500\n"
    "a[1] = 0.000, b[1] = 1.000, c[1] = 0.500\n"
    "a[2] = 1.000, b[2] = -1.000, c[2] = 0.000\n"
    "a[0] = 1.000, b[0] = 0.000, c[0] = -1.000\n"
    "a[1] = 0.000, b[1] = 1.000, c[1] = 1.000\n"
    "a[2] = 1.000, b[2] = -1.000, c[2] = 1.000\n"
    "c dot a = 0.000, c dot b = 0.000\n"
    "norm(a)=1.414, norm(b)=1.414, norm(c)=1.732\n"
    "a[0] = 0.707, b[0] = 0.000, c[0] = -0.577\n"
    "a[1] = 0.000, b[1] = 0.707, c[1] = 0.577\n"
    "a[2] = 0.707, b[2] = -0.707, c[2] = 0.577\n"
    "c dot a = 0.000, c dot b = 0.000\n"
    "norm(a)=1.000, norm(b)=1.000, norm(c)=1.000\n";

TEST(Cuvect3SelfTest, PrintsFortySevenLinesFromTheInitialGenerator) {
  std::srand(1);
  const std::string out = zivirad::test::capture_stdout(zivirad::test_cudavect_logic1);
  EXPECT_EQ(out, std::string(random_block) + fixed_block);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 47);
  // Exactly nine draws: the next value is the tenth of the sequence.
  EXPECT_EQ(std::rand(), 1189641421);
  std::srand(1);
  EXPECT_EQ(zivirad::test::capture_stdout(zivirad::test_cudavect_logic1), out);
}

TEST(Cuvect3SelfTest, LinesAfterTheMatricesDoNotDependOnTheGenerator) {
  std::srand(12345);
  const std::string out = zivirad::test::capture_stdout(zivirad::test_cudavect_logic1);
  ASSERT_GT(out.size(), std::string(fixed_block).size());
  EXPECT_EQ(out.substr(out.size() - std::string(fixed_block).size()), fixed_block);
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "3 dim vector and matrix functional tests on host side\n");
}

}  // namespace
