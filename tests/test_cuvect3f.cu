// Single-precision 3-vectors and 3x3 matrices: exact results on the host, the
// same operations inside a kernel, and the module's self-test text.
#include "zivirad/zivirad.hpp"

#include "bits.hpp"
#include "capture.hpp"
#include "device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using zivirad::cumat3f;
using zivirad::cuvect3f;
using zivirad::test::device_array;
using zivirad::test::float_from_bits;
using zivirad::test::same_value;

// Operands as the module documents them: vectors by constant reference except
// the rotation's axis and angle, arrays as float*; no unary minus for the vector.
static_assert(std::is_same_v<decltype(&zivirad::cuvect3f_dot), float (*)(const cuvect3f&, const cuvect3f&)>);
static_assert(std::is_same_v<decltype(&zivirad::cuvect3f_cross), cuvect3f (*)(const cuvect3f&, const cuvect3f&)>);
static_assert(std::is_same_v<decltype(&zivirad::cuvect3f_norm), float (*)(const cuvect3f&)>);
static_assert(std::is_same_v<decltype(&zivirad::cuvect3f_normalize), cuvect3f (*)(const cuvect3f&)>);
static_assert(std::is_same_v<decltype(&zivirad::cuvect3f_proj), cuvect3f (*)(const cuvect3f&, const cuvect3f&)>);
static_assert(std::is_same_v<decltype(&zivirad::mat3f_transpose), void (*)(float*)>);
static_assert(std::is_same_v<decltype(&zivirad::mat3f_copy), void (*)(float*, const float*)>);
static_assert(std::is_same_v<decltype(&zivirad::mat3f_det), float (*)(float*)>);
static_assert(std::is_same_v<decltype(&zivirad::mat3f_inverse), void (*)(float*)>);
static_assert(std::is_same_v<decltype(&zivirad::mat3f_rot_from_axisangle), void (*)(cuvect3f, float, float*)>);
static_assert(std::is_same_v<decltype(&zivirad::rotmat_from_axisangle), cumat3f (*)(const cuvect3f&, const float&)>);
[[maybe_unused]] constexpr cuvect3f (*mat3f_mult_mv)(float*, const cuvect3f&) = zivirad::mat3f_mult;
[[maybe_unused]] constexpr void (*mat3f_mult_mm)(float*, float*, float*) = zivirad::mat3f_mult;
[[maybe_unused]] constexpr void (*mat3f_hodgedual_vm)(const cuvect3f&, float*) = zivirad::mat3f_hodgedual;
[[maybe_unused]] constexpr void (*mat3f_hodgedual_mv)(float*, cuvect3f&) = zivirad::mat3f_hodgedual;
[[maybe_unused]] constexpr cumat3f (*hodge_dual_vm)(const cuvect3f&) = zivirad::hodge_dual;
[[maybe_unused]] constexpr cuvect3f (*hodge_dual_mv)(const cumat3f&) = zivirad::hodge_dual;

template <class T, class = void>
struct has_unary_minus : std::false_type {};
template <class T>
struct has_unary_minus<T, std::void_t<decltype(-std::declval<const T&>())>> : std::true_type {};
static_assert(!has_unary_minus<cuvect3f>::value && has_unary_minus<cumat3f>::value);

const float qnan = zivirad::fnan;
const float inf = zivirad::finf;
const float p24 = 0x1p24f;

cumat3f all(float v) { return cumat3f(v, v, v, v, v, v, v, v, v); }

cumat3f storage(const std::vector<float>& v) {
  cumat3f m;
  for (int k = 0; k < 9; ++k) m.dat[k] = v[k];
  return m;
}

cumat3f storage_bits(const std::vector<std::uint32_t>& b) {
  cumat3f m;
  for (int k = 0; k < 9; ++k) m.dat[k] = float_from_bits(b[k]);
  return m;
}

// Bit for bit, except that any NaN matches any NaN.
void expect_same(const cumat3f& actual, const cumat3f& expected, int n = 9) {
  for (int k = 0; k < n; ++k) EXPECT_TRUE(same_value(actual.dat[k], expected.dat[k])) << "element " << k;
}

void expect_same(const cuvect3f& actual, const cuvect3f& expected) {
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(same_value(actual[k], expected[k])) << "component " << k;
}

const cumat3f eye(1, 0, 0, 0, 1, 0, 0, 0, 1);
const cumat3f general(1, 2, 3, 4, 5, 6, 7, 8, 10);  // det -3
// The two determinant orders part here: mat3f_det rounds 2^25 - 1 back to 2^25
// twice before it subtracts 2^25 and gets +0; det() subtracts 2^25 first and gets -2.
const cumat3f two_orders(1, 1, 1, 1, 0x1p25f, 1, 1, 1, 1);

// ---- vector operations: one table, run on the host and in a kernel ----

enum class vop {
  add,
  sub,
  scale,
  div,
  add_to,
  sub_from,
  scale_by,
  div_by,
  self_scale,
  self_div,
  self_add,
  self_sub,
  cross,
  normalize,
  proj
};

struct vcase {
  vop o;
  cuvect3f a, b;
  float s;
  cuvect3f expected;
};

ZIVIRAD_HD cuvect3f eval(const vcase& c) {
  cuvect3f v = c.a;
  switch (c.o) {
    case vop::add: return c.a + c.b;
    case vop::sub: return c.a - c.b;
    case vop::scale: return c.a * c.s;
    case vop::div: return c.a / c.s;
    case vop::add_to: v += c.b; return v;
    case vop::sub_from: v -= c.b; return v;
    case vop::scale_by: v *= c.s; return v;
    case vop::div_by: v /= c.s; return v;
    // The operand refers into v itself and is read anew for each component.
    case vop::self_scale: v *= v[0]; return v;
    case vop::self_div: v /= v[1]; return v;
    case vop::self_add: v += v; return v;
    case vop::self_sub: v -= v; return v;
    case vop::cross: return zivirad::cuvect3f_cross(c.a, c.b);
    case vop::normalize: return zivirad::cuvect3f_normalize(c.a);
    case vop::proj: return zivirad::cuvect3f_proj(c.a, c.b);
  }
  return cuvect3f();
}

ZIVIRAD_KERNEL void vect_kf(const vcase* cases, cuvect3f* out, float* scalars, int n) {
  const int i = static_cast<int>(threadIdx.x);
  if (i >= n) return;
  out[i] = eval(cases[i]);
  scalars[2 * i] = zivirad::cuvect3f_dot(cases[i].a, cases[i].b);
  scalars[2 * i + 1] = zivirad::cuvect3f_norm(cases[i].a);
}

TEST(Cuvect3f, VectorOperations) {
  const float r2 = float_from_bits(0x3F7FFFFFu);  // (a.u)u, one ulp below 1
  const std::vector<vcase> cases = {
      {vop::add, {1, -0.0f, -0.0f}, {2, -0.0f, 0}, 0, {3, -0.0f, 0}},
      {vop::sub, {1, 0, 5}, {3, 0, 5}, 0, {-2, 0, 0}},
      {vop::scale, {1, -2, 0}, {}, -0.5f, {-0.5f, 1, -0.0f}},
      {vop::div, {1, -2, 0}, {}, 0, {inf, -inf, qnan}},
      {vop::add_to, {1, 2, 3}, {0.5f, -2, 4}, 0, {1.5f, 0, 7}},
      {vop::sub_from, {1, 2, 3}, {0.5f, -2, 4}, 0, {0.5f, 4, -1}},
      {vop::scale_by, {1, 2, 3}, {}, -2, {-2, -4, -6}},
      {vop::div_by, {1, 2, 3}, {}, 4, {0.25f, 0.5f, 0.75f}},
      {vop::self_scale, {2, 3, 4}, {}, 0, {4, 12, 16}},
      {vop::self_div, {2, 3, 4}, {}, 0, {2.0f / 3.0f, 1, 4}},
      {vop::self_add, {2, -3, 0.5f}, {}, 0, {4, -6, 1}},
      {vop::self_sub, {2, -3, qnan}, {}, 0, {0, 0, qnan}},
      {vop::cross, {1, 0, 0}, {0, 1, 0}, 0, {0, 0, 1}},
      {vop::cross, {0, 1, 0}, {1, 0, 0}, 0, {0, 0, -1}},
      {vop::cross, {2, 3, 4}, {5, 6, 7}, 0, {-3, 6, -3}},
      {vop::normalize, {0, 0, 0}, {}, 0, {0, 0, 0}},
      {vop::normalize, {-0.0f, -0.0f, -0.0f}, {}, 0, {0, 0, 0}},
      {vop::normalize, {3, 0, 4}, {}, 0, {0.6f, 0, 0.8f}},
      {vop::normalize, {qnan, 0, 0}, {}, 0, {0, 0, 0}},
      {vop::proj, {1, 2, 3}, {0, 0, 5}, 0, {0, 0, 3}},
      {vop::proj, {1, 2, 3}, {0, 0, -5}, 0, {-0.0f, -0.0f, 3}},
      {vop::proj, {1, 2, 3}, {0, 0, 0}, 0, {0, 0, 0}},
      {vop::proj, {1, 1, 0}, {1, 1, 0}, 0, {r2, r2, 0}},
  };
  device_array<vcase> dcases(cases);
  device_array<cuvect3f> dout(cases.size());
  device_array<float> dscalars(2 * cases.size());
  const int n = static_cast<int>(cases.size());
  zivirad::launch_kernel(vect_kf, 1, n, dcases.get(), dout.get(), dscalars.get(), n);
  ASSERT_TRUE(zivirad::test::kernel_succeeded());
  const std::vector<cuvect3f> device = dout.to_host();
  const std::vector<float> scalars = dscalars.to_host();
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    const cuvect3f host = eval(cases[i]);
    expect_same(host, cases[i].expected);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(zivirad::test::device_matches(device[i][k], host[k]));
    EXPECT_TRUE(zivirad::test::device_matches(scalars[2 * i], zivirad::cuvect3f_dot(cases[i].a, cases[i].b)));
    EXPECT_TRUE(zivirad::test::device_matches(scalars[2 * i + 1], zivirad::cuvect3f_norm(cases[i].a)));
  }
}

TEST(Cuvect3f, DotNormAndComponentAccess) {
  EXPECT_EQ(zivirad::cuvect3f_dot({1, 2, 3}, {4, -5, 6}), 12);
  EXPECT_EQ(zivirad::cuvect3f_norm({2, 3, 6}), 7);
  cuvect3f v(1, 2, 3);
  const cuvect3f& cv = v;
  EXPECT_EQ(cuvect3f(1, 2, 3)[3], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(cv[2], 3);
  for (int i : {3, -1, 1000}) {
    EXPECT_EQ(&v[i], &v.x) << i;
    EXPECT_EQ(&cv[i], &v.x) << i;
  }
  v[-4] = 8;
  EXPECT_EQ(v.x, 8);
  // Compound assignments return the object itself.
  cuvect3f w(1, 1, 1);
  (w += cuvect3f(1, 2, 3)) *= 2;
  expect_same(w, {4, 6, 8});
  EXPECT_EQ(&(w /= 2), &w);
  EXPECT_EQ(&(w -= w), &w);
}

// ---- matrices ----

TEST(Cumat3f, RowByRowConstructorAndElementAccess) {
  cumat3f m(1, 2, 3, 4, 5, 6, 7, 8, 9);
  expect_same(m, storage({1, 4, 7, 2, 5, 8, 3, 6, 9}));
  EXPECT_EQ(m(0, 1), 2);
  EXPECT_EQ(m(1, 0), 4);
  EXPECT_EQ(m.at(2, 1), 8);
  EXPECT_EQ(m[5], 8);
  EXPECT_EQ(m.data(), &m.dat[0]);
  EXPECT_EQ(m.data()[1], 4);
  const cumat3f& cm = m;
  EXPECT_EQ(cm.data(), &m.dat[0]);
  EXPECT_EQ(cm(2, 2), 9);
  EXPECT_EQ(cm.at(0, 2), 3);
  EXPECT_EQ(cm[8], 9);
  expect_same(cumat3f(), storage({0, 0, 0, 0, 0, 0, 0, 0, 0}));
  expect_same(zivirad::cumat3f_zeros(), cumat3f());
  expect_same(zivirad::cumat3f_eye(), storage({1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(Cumat3f, OutOfRangeAccessAddressesTheFirstElement) {
  cumat3f m(1, 2, 3, 4, 5, 6, 7, 8, 9);
  const cumat3f& cm = m;
  for (float* p : {&m(3, 0), &m(0, -1), &m(-1, -1), &m.at(2, 5), &m.at(3, 3), &m[9], &m[-1]}) EXPECT_EQ(p, &m.dat[0]);
  for (const float* p : {&cm(0, 3), &cm.at(-5, 1), &cm[-2147483647 - 1]}) EXPECT_EQ(p, &m.dat[0]);
  for (int k = 0; k < 5; ++k) {
    cumat3f t(1, 2, 3, 4, 5, 6, 7, 8, 9);
    float* const targets[] = {&t(3, 0), &t(0, -1), &t.at(2, 5), &t[9], &t[-1]};
    *targets[k] = 7;
    expect_same(t, cumat3f(7, 2, 3, 4, 5, 6, 7, 8, 9));
  }
}

TEST(Cumat3f, ElementwiseOperatorsAndTranspose) {
  const cumat3f a(1, -0.0f, 0, 2, 3, -4, 5, 6, 7);
  const cumat3f b = all(0.5f);
  expect_same(a + b, cumat3f(1.5f, 0.5f, 0.5f, 2.5f, 3.5f, -3.5f, 5.5f, 6.5f, 7.5f));
  expect_same(a - b, cumat3f(0.5f, -0.5f, -0.5f, 1.5f, 2.5f, -4.5f, 4.5f, 5.5f, 6.5f));
  expect_same(a * -2.0f, cumat3f(-2, 0, -0.0f, -4, -6, 8, -10, -12, -14));
  expect_same(a / 0.0f, cumat3f(inf, qnan, qnan, inf, inf, -inf, inf, inf, inf));
  expect_same(-a, cumat3f(-1, 0, -0.0f, -2, -3, 4, -5, -6, -7));
  expect_same(a.transpose(), cumat3f(1, 2, 5, -0.0f, 3, 6, 0, -4, 7));
  float p[9];
  zivirad::mat3f_copy(p, a.data());
  zivirad::mat3f_transpose(p);
  expect_same(storage({p, p + 9}), a.transpose());
}

TEST(Cumat3f, CompoundAssignments) {
  const cumat3f a(1, -2, 3, 0.5f, 5, -6, 7, 8, 0.25f);
  const cumat3f b(-1, 4, 2, 3, 0, 1, 2, -5, 9);
  cumat3f m = a;
  m += b;
  expect_same(m, a + b);
  m -= b;
  expect_same(m, a + b - b);
  m = a;
  m *= 2.0f;
  expect_same(m, a * 2.0f);
  m /= 4.0f;
  expect_same(m, a * 2.0f / 4.0f);
  m = a;
  m *= b;  // b on the right
  expect_same(m, a * b);
  expect_same(m, cumat3f(-1, -11, 27, 2.5f, 32, -48, 17.5f, 26.75f, 24.25f));
  m = a;
  m *= m;  // all of m read before the first write
  expect_same(m, a * a);
  m = a;
  EXPECT_EQ(&(m += a), &m);
  EXPECT_EQ(&(m *= m), &m);
  // Operands that refer into the object see the elements already updated.
  m = a;
  m += m;
  expect_same(m, a * 2.0f);
  m = cumat3f(3, 1, 2, 1, 1, 1, 1, 1, 1);
  m *= m[0];  // dat[0] becomes 9, then the rest are scaled by 9
  expect_same(m, cumat3f(9, 9, 18, 9, 9, 9, 9, 9, 9));
  m = cumat3f(2, 4, 6, 8, 10, 12, 14, 16, 18);
  m /= m(1, 1);  // dat[0..3] by 10, dat[4] becomes 1, dat[5..8] by 1
  expect_same(m, storage({0.2f, 0.8f, 1.4f, 0.4f, 1, 16, 6, 12, 18}));
}

// ---- matrix functions: one table, run on the host and in a kernel ----

enum class mop {
  det,
  inverse,
  inverse_plain,
  mv,
  mv_plain,
  mm,
  mm_plain,
  mm_assign,
  hodge_of_vector,
  hodge_of_vector_plain,
  hodge_of_matrix,
  hodge_of_matrix_plain,
  rotmat,
  rot_plain
};

struct mcase {
  mop o;
  cumat3f a, b;
  cuvect3f v;
  float s;
  int n;  // elements of the result: 2 for the two determinants, 3 vector, 9 matrix
  cumat3f expected;
};

// Every result as nine floats; scalars and vectors fill the first elements.
ZIVIRAD_HD cumat3f eval(const mcase& c) {
  cumat3f r;
  cumat3f m = c.a;  // the plain routines take non-const arrays
  cumat3f b = c.b;
  cuvect3f v;
  switch (c.o) {
    case mop::det:
      r.dat[0] = c.a.det();
      r.dat[1] = zivirad::mat3f_det(m.data());
      break;
    case mop::inverse: r = c.a.inverse(); break;
    case mop::inverse_plain:
      zivirad::mat3f_inverse(m.data());
      r = m;
      break;
    case mop::mv: v = c.a * c.v; break;
    case mop::mv_plain: v = zivirad::mat3f_mult(m.data(), c.v); break;
    case mop::mm: r = c.a * c.b; break;
    case mop::mm_plain: zivirad::mat3f_mult(m.data(), b.data(), r.data()); break;
    case mop::mm_assign:
      r = c.a;
      r *= c.b;
      break;
    case mop::hodge_of_vector: r = zivirad::hodge_dual(c.v); break;
    case mop::hodge_of_vector_plain: zivirad::mat3f_hodgedual(c.v, r.data()); break;
    case mop::hodge_of_matrix: v = zivirad::hodge_dual(c.a); break;
    case mop::hodge_of_matrix_plain: zivirad::mat3f_hodgedual(m.data(), v); break;
    case mop::rotmat: r = zivirad::rotmat_from_axisangle(c.v, c.s); break;
    case mop::rot_plain: zivirad::mat3f_rot_from_axisangle(c.v, c.s, r.data()); break;
  }
  if (c.n == 3)
    for (int k = 0; k < 3; ++k) r.dat[k] = v[k];
  return r;
}

ZIVIRAD_KERNEL void mat_kf(const mcase* cases, cumat3f* out, int n) {
  const int i = static_cast<int>(threadIdx.x);
  if (i < n) out[i] = eval(cases[i]);
}

void check_table(const std::vector<mcase>& cases) {
  device_array<mcase> dcases(cases);
  device_array<cumat3f> dout(cases.size());
  const int n = static_cast<int>(cases.size());
  zivirad::launch_kernel(mat_kf, 1, n, dcases.get(), dout.get(), n);
  ASSERT_TRUE(zivirad::test::kernel_succeeded());
  const std::vector<cumat3f> device = dout.to_host();
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ", op " << static_cast<int>(cases[i].o));
    const cumat3f host = eval(cases[i]);
    expect_same(host, cases[i].expected, cases[i].n);
    for (int k = 0; k < cases[i].n; ++k) EXPECT_TRUE(zivirad::test::device_matches(device[i].dat[k], host.dat[k]));
  }
}

cumat3f first(float a, float b = 0, float c = 0) { return storage({a, b, c, 0, 0, 0, 0, 0, 0}); }

TEST(Cumat3f, Determinants) {
  // det() in element 0, mat3f_det in element 1.
  auto det = [](const cumat3f& m, float d_class, float d_plain) {
    return mcase{mop::det, m, {}, {}, 0, 2, first(d_class, d_plain)};
  };
  check_table({
      det(eye, 1, 1),
      det(cumat3f(2, 0, 0, 0, 3, 0, 0, 0, 4), 24, 24),
      det(cumat3f(), 0, 0),
      det(all(-0.0f), 0, 0),
      det(all(1), 0, 0),
      det(general, -3, -3),
      det(cumat3f(0, 1, 0, 1, 0, 0, 0, 0, 1), -1, -1),
      det(two_orders, -2, 0),
      det(cumat3f(p24, 1, 1, 3, 0.5f, 2, 3, 2, 2), -50331648, -50331640),  // exactly -50331643.5
      det(cumat3f(qnan, 0, 0, 0, 1, 0, 0, 0, 1), qnan, qnan),
  });
}

TEST(Cumat3f, Inverses) {
  auto inv = [](const cumat3f& m, const cumat3f& r) { return mcase{mop::inverse, m, {}, {}, 0, 9, r}; };
  auto inv_plain = [](const cumat3f& m, const cumat3f& r) { return mcase{mop::inverse_plain, m, {}, {}, 0, 9, r}; };
  // The odd cofactors are negated minors, -(0 - 0) = -0.
  const cumat3f eye_inverse = storage({1, -0.0f, 0, -0.0f, 1, -0.0f, 0, -0.0f, 1});
  const cumat3f general_inverse(-2.0f / 3, -4.0f / 3, 1, -2.0f / 3, 11.0f / 3, -2, 1, -2, 1);
  check_table({
      inv(eye, eye_inverse),
      inv_plain(eye, eye_inverse),
      inv(cumat3f(2, 0, 0, 0, 4, 0, 0, 0, 0.5f), storage({0.5f, -0.0f, 0, -0.0f, 0.25f, -0.0f, 0, -0.0f, 2})),
      inv(general, general_inverse),
      inv_plain(general, general_inverse),
      inv(all(1), all(inf)),
      inv(cumat3f(), all(inf)),
      inv_plain(all(1), all(qnan)),
      // det() is -2 where mat3f_det is +0: one inverse is finite, the other is not.
      inv(two_orders, storage({-p24, 0, p24, 0, -0.0f, 0, p24, 0, -p24})),
      inv_plain(two_orders, storage({inf, qnan, -inf, qnan, qnan, qnan, -inf, qnan, inf})),
      inv(cumat3f(qnan, 0, 0, 0, 1, 0, 0, 0, 1), all(qnan)),
  });
}

TEST(Cumat3f, InverseUndoesTheMatrix) {
  const cumat3f rot = zivirad::rotmat_from_axisangle({1, 2, 3}, 0.7f);
  for (const cumat3f& m : {general, rot, cumat3f(0.3f, -7, 2, 1e-3f, 5, 0.25f, 9, 8, -6)}) {
    const cumat3f p = m.inverse() * m;
    const cumat3f q = m * m.inverse();
    for (int k = 0; k < 9; ++k) {
      EXPECT_NEAR(p.dat[k], eye.dat[k], 5e-6f) << k;
      EXPECT_NEAR(q.dat[k], eye.dat[k], 5e-6f) << k;
    }
  }
  const cumat3f ri = rot.inverse();
  const cumat3f rt = rot.transpose();
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(ri.dat[k], rt.dat[k], 1e-6f) << k;
}

TEST(Cumat3f, Products) {
  const cumat3f swap12(1, 0, 0, 0, 0, 1, 0, 1, 0);
  const cumat3f minus_zeros = all(-0.0f);
  check_table({
      {mop::mv, general, {}, {1, -1, 2}, 0, 3, first(5, 11, 19)},
      {mop::mv_plain, general, {}, {1, -1, 2}, 0, 3, first(5, 11, 19)},
      // -0 products: the class sums keep -0, the plain sums start from +0.
      {mop::mv, all(-1), {}, {0, 0, 0}, 0, 3, first(-0.0f, -0.0f, -0.0f)},
      {mop::mv_plain, all(-1), {}, {0, 0, 0}, 0, 3, cumat3f()},
      {mop::mm, all(-1), cumat3f(), {}, 0, 9, minus_zeros},
      {mop::mm_assign, all(-1), cumat3f(), {}, 0, 9, minus_zeros},
      {mop::mm_plain, all(-1), cumat3f(), {}, 0, 9, cumat3f()},
      // Right factor swaps columns, left factor swaps rows.
      {mop::mm, general, swap12, {}, 0, 9, cumat3f(1, 3, 2, 4, 6, 5, 7, 10, 8)},
      {mop::mm_assign, general, swap12, {}, 0, 9, cumat3f(1, 3, 2, 4, 6, 5, 7, 10, 8)},
      {mop::mm_plain, general, swap12, {}, 0, 9, cumat3f(1, 3, 2, 4, 6, 5, 7, 10, 8)},
      {mop::mm, swap12, general, {}, 0, 9, cumat3f(1, 2, 3, 7, 8, 10, 4, 5, 6)},
      {mop::mm_plain, swap12, general, {}, 0, 9, cumat3f(1, 2, 3, 7, 8, 10, 4, 5, 6)},
  });
}

TEST(Cumat3f, PlainProductMayWriteOverEitherFactor) {
  cumat3f a(1, -2, 3, 0.5f, 5, -6, 7, 8, 0.25f);
  cumat3f b(-1, 4, 2, 3, 0, 1, 2, -5, 9);
  cumat3f separate;
  zivirad::mat3f_mult(a.data(), b.data(), separate.data());
  cumat3f into_a = a;
  zivirad::mat3f_mult(into_a.data(), b.data(), into_a.data());
  cumat3f into_b = b;
  zivirad::mat3f_mult(a.data(), into_b.data(), into_b.data());
  cumat3f squared = a;
  zivirad::mat3f_mult(squared.data(), squared.data(), squared.data());
  expect_same(separate, cumat3f(-1, -11, 27, 2.5f, 32, -48, 17.5f, 26.75f, 24.25f));
  expect_same(into_a, separate);
  expect_same(into_b, separate);
  expect_same(squared, a * a);
}

TEST(Cumat3f, HodgeDuals) {
  const cumat3f h123 = storage({0, -3, 2, 3, 0, -1, -2, 1, 0});
  check_table({
      {mop::hodge_of_vector, {}, {}, {1, 2, 3}, 0, 9, h123},
      {mop::hodge_of_vector_plain, {}, {}, {1, 2, 3}, 0, 9, h123},
      {mop::hodge_of_vector, {}, {}, {0, 0, 0}, 0, 9, storage({0, -0.0f, 0, 0, 0, -0.0f, -0.0f, 0, 0})},
      {mop::hodge_of_matrix, h123, {}, {}, 0, 3, first(1, 2, 3)},
      {mop::hodge_of_matrix_plain, h123, {}, {}, 0, 3, first(1, 2, 3)},
      // Only the antisymmetric part counts.
      {mop::hodge_of_matrix, general, {}, {}, 0, 3, first(-1, 2, -1)},
      {mop::hodge_of_matrix_plain, general, {}, {}, 0, 3, first(-1, 2, -1)},
  });
  // H w = w x v.
  const cuvect3f v(0.5f, -2, 3);
  const cumat3f h = zivirad::hodge_dual(v);
  for (const cuvect3f w : {cuvect3f(1, 0, 0), cuvect3f(-3, 7, 0.25f), cuvect3f(2, 2, -9)}) {
    const cuvect3f hw = h * w;
    const cuvect3f wv = zivirad::cuvect3f_cross(w, v);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(hw[k], wv[k]) << k;
  }
}

TEST(Cumat3f, RotationBuilders) {
  const float c = float_from_bits(0xB33BBD2Eu);  // cosf of the float pi / 2, about -4.4e-8
  const cumat3f quarter_turn = storage({c, -1, 0, 1, c, 0, 0, 0, 1});
  auto rot = [](mop o, cuvect3f axis, float angle, const cumat3f& r) { return mcase{o, {}, {}, axis, angle, 9, r}; };
  check_table({
      rot(mop::rotmat, {0, 0, 1}, zivirad::pif / 2, quarter_turn),
      rot(mop::rot_plain, {0, 0, 1}, zivirad::pif / 2, quarter_turn),
      rot(mop::rotmat, {0, 0, 2}, zivirad::pif / 2, quarter_turn),
      rot(mop::rot_plain, {0, 0, 2}, zivirad::pif / 2, quarter_turn),
      rot(mop::rotmat, {0, 0, 0}, 1.25f, eye),
      rot(mop::rot_plain, {0, 0, 0}, -3, eye),
      // The two orders of evaluation part in elements 2, 6 and 7.
      rot(mop::rotmat, {1, 2, 3}, 2,
          storage_bits({0xBEA146D0u, 0xBF06D94Bu, 0x3F4A1CAAu, 0x3F6E6E09u, 0xBC3CF640u, 0x3EBA511Cu, 0xBE3AF63Au,
                        0x3F5995ABu, 0x3EFD0C26u})),
      rot(mop::rot_plain, {1, 2, 3}, 2,
          storage_bits({0xBEA146D0u, 0xBF06D94Bu, 0x3F4A1CABu, 0x3F6E6E09u, 0xBC3CF640u, 0x3EBA511Cu, 0xBE3AF639u,
                        0x3F5995AAu, 0x3EFD0C26u})),
  });
  // Applied with the library's products it turns by -angle: x goes to -y.
  const cumat3f r = zivirad::rotmat_from_axisangle({0, 0, 1}, zivirad::pif / 2);
  const cuvect3f turned = r * cuvect3f(1, 0, 0);
  EXPECT_NEAR(turned.x, 0, 1e-7f);
  EXPECT_EQ(turned.y, -1);
  EXPECT_EQ(turned.z, 0);
  // The two builders agree to rounding, and leave the axis in place.
  for (const float angle : {0.1f, 1.0f, 2.5f, -4.0f}) {
    const cuvect3f axis(-1, 0.5f, 2);
    const cumat3f a = zivirad::rotmat_from_axisangle(axis, angle);
    cumat3f b;
    zivirad::mat3f_rot_from_axisangle(axis, angle, b.data());
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(a.dat[k], b.dat[k], 2e-7f) << angle << " " << k;
    const cuvect3f n = a * zivirad::cuvect3f_normalize(axis);
    const cuvect3f u = zivirad::cuvect3f_normalize(axis);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[k], u[k], 5e-7f) << angle << " " << k;
  }
}

TEST(Cumat3f, CopyIsAscendingAndIgnoresNullPointers) {
  cumat3f dst = all(-1);
  zivirad::mat3f_copy(nullptr, general.data());
  zivirad::mat3f_copy(dst.data(), nullptr);
  zivirad::mat3f_copy(nullptr, nullptr);
  expect_same(dst, all(-1));
  zivirad::mat3f_copy(dst.data(), general.data());
  expect_same(dst, general);
  // Element by element from 0 up: copying one place up repeats the first element.
  float run[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  zivirad::mat3f_copy(run + 1, run);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(run[k], 1) << k;
}

// ---- the self-test ----

const char* const banner = "3 dim vector and matrix functional tests on host side\n";

// The first nine draws of the C library's generator in its initial state.
const char* const first_draws =
    "ma[0,0] = 0.840\nma[0,1] = 0.394\nma[0,2] = 0.783\n"
    "ma[1,0] = 0.798\nma[1,1] = 0.912\nma[1,2] = 0.198\n"
    "ma[2,0] = 0.335\nma[2,1] = 0.768\nma[2,2] = 0.278\n"
    "mb[0,0] = 0.383\nmb[0,1] = 1.857\nmb[0,2] = -2.401\n"
    "mb[1,0] = -0.587\nmb[1,1] = -0.110\nmb[1,2] = 1.734\n"
    "mb[2,0] = 1.162\nmb[2,1] = -1.937\nmb[2,2] = 1.703\n"
    "mc[0,0] = 1.000\nmc[0,1] = 0.000\nmc[0,2] = -0.000\n"
    "mc[1,0] = 0.000\nmc[1,1] = 1.000\nmc[1,2] = 0.000\n"
    "mc[2,0] = 0.000\nmc[2,1] = 0.000\nmc[2,2] = 1.000\n";

// The next nine, which the float test draws after the double one.
const char* const next_draws =
    "ma[0,0] = 0.554\nma[0,1] = 0.477\nma[0,2] = 0.629\n"
    "ma[1,0] = 0.365\nma[1,1] = 0.513\nma[1,2] = 0.952\n"
    "ma[2,0] = 0.916\nma[2,1] = 0.636\nma[2,2] = 0.717\n"
    "mb[0,0] = -23.083\nmb[0,1] = 5.583\nmb[0,2] = 12.825\n"
    "mb[1,0] = 59.465\nmb[1,1] = -17.409\nmb[1,2] = -29.024\n"
    "mb[2,0] = -23.218\nmb[2,1] = 8.297\nmb[2,2] = 10.735\n"
    "mc[0,0] = 1.000\nmc[0,1] = -0.000\nmc[0,2] = -0.000\n"
    "mc[1,0] = 0.000\nmc[1,1] = 1.000\nmc[1,2] = -0.000\n"
    "mc[2,0] = 0.000\nmc[2,1] = 0.000\nmc[2,2] = 1.000\n";

const char* const fixed_lines =
    "a[0] = 1.000, b[0] = 1.000\na[1] = 1.000, b[1] = 1.000\na[2] = 1.000, b[2] = 1.000\n"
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

TEST(Cuvect3fSelfTest, PrintsFortySevenLinesFromTheInitialGenerator) {
  std::srand(1);
  const std::string out = zivirad::test::capture_stdout(zivirad::test_cudavectf_logic1);
  EXPECT_EQ(out, std::string(banner) + first_draws + fixed_lines);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 47);
  // Exactly nine draws: the next value is the tenth of the sequence.
  EXPECT_EQ(std::rand(), 1189641421);
  std::srand(1);
  EXPECT_EQ(zivirad::test::capture_stdout(zivirad::test_cudavectf_logic1), out);
}

TEST(Cuvect3fSelfTest, AfterTheDoubleTestItDrawsTheNextNineNumbers) {
  std::srand(1);
  const std::string out = zivirad::test::capture_stdout([] {
    zivirad::test_cudavect_logic1();
    zivirad::test_cudavectf_logic1();
  });
  const std::string single = std::string(banner) + next_draws + fixed_lines;
  ASSERT_GT(out.size(), single.size());
  EXPECT_EQ(out.substr(out.size() - single.size()), single);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 94);
}

}  // namespace
