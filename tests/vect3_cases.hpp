// Three-dimensional vector and matrix tests shared by the double and float
// modules. A test file defines the traits of its precision (types, the free
// functions and plain-array routines under common names, what the precision
// has or lacks) and instantiates the suite with them; the cases that hold in
// one precision only stay in its file and use the table runners below.
#pragma once

#include "zivirad/zivirad.hpp"

#include "bits.hpp"
#include "device.hpp"
#include "vect_support.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <type_traits>
#include <vector>

namespace vect3_tests {

using zivirad::test::same_value;

const double qnan = zivirad::nan;
const double inf = zivirad::inf;

template <class P>
typename P::vec vec(double x, double y, double z) {
  using R = typename P::real;
  return typename P::vec(static_cast<R>(x), static_cast<R>(y), static_cast<R>(z));
}

// The nine elements in storage order.
template <class P>
typename P::mat storage(std::initializer_list<double> v) {
  typename P::mat m;
  int k = 0;
  for (double x : v) m.dat[k++] = static_cast<typename P::real>(x);
  return m;
}

// A matrix given row by row.
template <class P>
typename P::mat rows(double a00, double a01, double a02, double a10, double a11, double a12, double a20, double a21,
                     double a22) {
  typename P::mat m;
  const double v[9] = {a00, a01, a02, a10, a11, a12, a20, a21, a22};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.dat[i + 3 * j] = static_cast<typename P::real>(v[3 * i + j]);
  return m;
}

template <class P>
typename P::mat all(double v) {
  return rows<P>(v, v, v, v, v, v, v, v, v);
}

template <class P>
typename P::mat eye() {
  return rows<P>(1, 0, 0, 0, 1, 0, 0, 0, 1);
}

template <class P>
typename P::mat general() {
  return rows<P>(1, 2, 3, 4, 5, 6, 7, 8, 10);  // det -3
}

// The first elements a, b, c, the rest 0.
template <class P>
typename P::mat first(double a, double b = 0, double c = 0) {
  return storage<P>({a, b, c, 0, 0, 0, 0, 0, 0});
}

// Bit for bit, except that any NaN matches any NaN.
template <class M>
void expect_same(const M& actual, const M& expected, int n = 9) {
  for (int k = 0; k < n; ++k) EXPECT_TRUE(same_value(actual.dat[k], expected.dat[k])) << "element " << k;
}

template <class V>
void expect_same_vec(const V& actual, const V& expected) {
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(same_value(actual[k], expected[k])) << "component " << k;
}

// ---- vector operations: a table run on the host and in a kernel ----

// The unary minus exists where P::vector_minus, the compound assignments
// where P::compound.
enum class vop {
  neg,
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

template <class P>
struct vcase {
  vop o;
  typename P::vec a, b;
  typename P::real s;
  typename P::vec expected;
};

template <class P>
vcase<P> vc(vop o, const double (&a)[3], const double (&b)[3], double s, const double (&e)[3]) {
  return {o, vec<P>(a[0], a[1], a[2]), vec<P>(b[0], b[1], b[2]), static_cast<typename P::real>(s),
          vec<P>(e[0], e[1], e[2])};
}

template <class P>
ZIVIRAD_HD typename P::vec eval(const vcase<P>& c) {
  typename P::vec v = c.a;
  switch (c.o) {
    case vop::neg:
      if constexpr (P::vector_minus) return -c.a;
      break;
    case vop::add: return c.a + c.b;
    case vop::sub: return c.a - c.b;
    case vop::scale: return c.a * c.s;
    case vop::div: return c.a / c.s;
    case vop::add_to:
      if constexpr (P::compound) v += c.b;
      return v;
    case vop::sub_from:
      if constexpr (P::compound) v -= c.b;
      return v;
    case vop::scale_by:
      if constexpr (P::compound) v *= c.s;
      return v;
    case vop::div_by:
      if constexpr (P::compound) v /= c.s;
      return v;
    // The operand refers into v itself and is read anew for each component.
    case vop::self_scale:
      if constexpr (P::compound) v *= v[0];
      return v;
    case vop::self_div:
      if constexpr (P::compound) v /= v[1];
      return v;
    case vop::self_add:
      if constexpr (P::compound) v += v;
      return v;
    case vop::self_sub:
      if constexpr (P::compound) v -= v;
      return v;
    case vop::cross: return P::cross(c.a, c.b);
    case vop::normalize: return P::normalize(c.a);
    case vop::proj: return P::proj(c.a, c.b);
  }
  return typename P::vec();
}

template <class P>
ZIVIRAD_KERNEL void vect_kf(const vcase<P>* cases, typename P::vec* out, typename P::real* scalars, int n) {
  const int i = static_cast<int>(threadIdx.x);
  if (i >= n) return;
  out[i] = eval(cases[i]);
  scalars[2 * i] = P::dot(cases[i].a, cases[i].b);
  scalars[2 * i + 1] = P::norm(cases[i].a);
}

// Each case against its expected value on the host, and the kernel's results,
// with the dot product and the length of its operands, against the host's.
template <class P>
void check_vectors(const std::vector<vcase<P>>& cases) {
  using R = typename P::real;
  zivirad::test::device_array<vcase<P>> dcases(cases);
  zivirad::test::device_array<typename P::vec> dout(cases.size());
  zivirad::test::device_array<R> dscalars(2 * cases.size());
  const int n = static_cast<int>(cases.size());
  zivirad::launch_kernel(vect_kf<P>, 1, n, dcases.get(), dout.get(), dscalars.get(), n);
  ASSERT_TRUE(zivirad::test::kernel_succeeded());
  const std::vector<typename P::vec> device = dout.to_host();
  const std::vector<R> scalars = dscalars.to_host();
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    const typename P::vec host = eval(cases[i]);
    expect_same_vec(host, cases[i].expected);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(zivirad::test::device_matches(device[i][k], host[k]));
    EXPECT_TRUE(zivirad::test::device_matches(scalars[2 * i], P::dot(cases[i].a, cases[i].b)));
    EXPECT_TRUE(zivirad::test::device_matches(scalars[2 * i + 1], P::norm(cases[i].a)));
  }
}

// ---- matrix functions: a table run on the host and in a kernel ----

// The class forms of the Hodge duals and the rotation builder exist where
// P::class_builders, the compound product where P::compound.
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

template <class P>
struct mcase {
  mop o;
  typename P::mat a, b;
  typename P::vec v;
  typename P::real s;
  int n;  // elements of the result: 2 for the two determinants, 3 vector, 9 matrix
  typename P::mat expected;
};

// Every result as nine numbers; scalars and vectors fill the first elements.
template <class P>
ZIVIRAD_HD typename P::mat eval(const mcase<P>& c) {
  typename P::mat r;
  typename P::mat m = c.a;  // the plain routines take non-const arrays
  typename P::mat b = c.b;
  typename P::vec v;
  switch (c.o) {
    case mop::det:
      r.dat[0] = c.a.det();
      r.dat[1] = P::det(m.dat);
      break;
    case mop::inverse: r = c.a.inverse(); break;
    case mop::inverse_plain:
      P::inverse(m.dat);
      r = m;
      break;
    case mop::mv: v = c.a * c.v; break;
    case mop::mv_plain: v = P::mult(m.dat, c.v); break;
    case mop::mm: r = c.a * c.b; break;
    case mop::mm_plain: P::mult(m.dat, b.dat, r.dat); break;
    case mop::mm_assign:
      if constexpr (P::compound) {
        r = c.a;
        r *= c.b;
      }
      break;
    case mop::hodge_of_vector:
      if constexpr (P::class_builders) r = P::hodge_dual(c.v);
      break;
    case mop::hodge_of_vector_plain: P::hodgedual(c.v, r.dat); break;
    case mop::hodge_of_matrix:
      if constexpr (P::class_builders) v = P::hodge_dual(c.a);
      break;
    case mop::hodge_of_matrix_plain: P::hodgedual(m.dat, v); break;
    case mop::rotmat:
      if constexpr (P::class_builders) r = P::rotmat(c.v, c.s);
      break;
    case mop::rot_plain: P::rot(c.v, c.s, r.dat); break;
  }
  if (c.n == 3)
    for (int k = 0; k < 3; ++k) r.dat[k] = v[k];
  return r;
}

template <class P>
ZIVIRAD_KERNEL void mat_kf(const mcase<P>* cases, typename P::mat* out, int n) {
  const int i = static_cast<int>(threadIdx.x);
  if (i < n) out[i] = eval(cases[i]);
}

template <class P>
void check_table(const std::vector<mcase<P>>& cases) {
  zivirad::test::device_array<mcase<P>> dcases(cases);
  zivirad::test::device_array<typename P::mat> dout(cases.size());
  const int n = static_cast<int>(cases.size());
  zivirad::launch_kernel(mat_kf<P>, 1, n, dcases.get(), dout.get(), n);
  ASSERT_TRUE(zivirad::test::kernel_succeeded());
  const std::vector<typename P::mat> device = dout.to_host();
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ", op " << static_cast<int>(cases[i].o));
    const typename P::mat host = eval(cases[i]);
    expect_same(host, cases[i].expected, cases[i].n);
    for (int k = 0; k < cases[i].n; ++k) EXPECT_TRUE(zivirad::test::device_matches(device[i].dat[k], host.dat[k]));
  }
}

// det() in element 0, the plain routine in element 1.
template <class P>
mcase<P> det_case(const typename P::mat& m, double d_class, double d_plain) {
  return {mop::det, m, {}, {}, 0, 2, first<P>(d_class, d_plain)};
}

template <class P>
mcase<P> mat_case(mop o, const typename P::mat& m, const typename P::mat& r) {
  return {o, m, {}, {}, 0, 9, r};
}

template <class P>
mcase<P> rot_case(mop o, const typename P::vec& axis, double angle, const typename P::mat& r) {
  return {o, {}, {}, axis, static_cast<typename P::real>(angle), 9, r};
}

// ---- the suite ----

template <class P>
class Vect3 : public testing::Test {};
TYPED_TEST_SUITE_P(Vect3);

TYPED_TEST_P(Vect3, VectorOperations) {
  using P = TypeParam;
  const double r2 = P::r2;  // (a.u)u in place of (a.b)/(b.b) b shows in the last bit
  check_vectors<P>({
      vc<P>(vop::add, {1, -0.0, -0.0}, {2, -0.0, 0}, 0, {3, -0.0, 0}),
      vc<P>(vop::sub, {1, 0, 5}, {3, 0, 5}, 0, {-2, 0, 0}),
      vc<P>(vop::scale, {1, -2, 0}, {}, -0.5, {-0.5, 1, -0.0}),
      vc<P>(vop::div, {1, -2, 0}, {}, 0, {inf, -inf, qnan}),
      vc<P>(vop::cross, {1, 0, 0}, {0, 1, 0}, 0, {0, 0, 1}),
      vc<P>(vop::cross, {0, 1, 0}, {1, 0, 0}, 0, {0, 0, -1}),
      vc<P>(vop::cross, {2, 3, 4}, {5, 6, 7}, 0, {-3, 6, -3}),
      vc<P>(vop::cross, {1, 2, 3}, {1, 2, 3}, 0, {0, 0, 0}),
      vc<P>(vop::normalize, {0, 0, 0}, {}, 0, {0, 0, 0}),
      vc<P>(vop::normalize, {-0.0, -0.0, -0.0}, {}, 0, {0, 0, 0}),
      vc<P>(vop::normalize, {3, 0, 4}, {}, 0, {0.6, 0, 0.8}),
      vc<P>(vop::normalize, {0, -2, 0}, {}, 0, {0, -1, 0}),
      vc<P>(vop::normalize, {qnan, 0, 0}, {}, 0, {0, 0, 0}),
      vc<P>(vop::proj, {1, 2, 3}, {0, 0, 5}, 0, {0, 0, 3}),
      vc<P>(vop::proj, {1, 2, 3}, {0, 0, -5}, 0, {-0.0, -0.0, 3}),
      vc<P>(vop::proj, {1, 2, 3}, {0, 0, 0}, 0, {0, 0, 0}),
      vc<P>(vop::proj, {-P::big, 7, 0}, {0, 0, 0}, 0, {0, 0, 0}),
      vc<P>(vop::proj, {1, 1, 0}, {1, 1, 0}, 0, {r2, r2, 0}),
  });
}

TYPED_TEST_P(Vect3, DotAndNorm) {
  using P = TypeParam;
  EXPECT_EQ(P::dot(vec<P>(1, 2, 3), vec<P>(4, -5, 6)), 12);
  EXPECT_EQ(P::norm(vec<P>(3, 0, 4)), 5);
  EXPECT_EQ(P::norm(vec<P>(2, 3, 6)), 7);
  // (x*y + ...) summed from the first product: -0 terms stay -0.
  EXPECT_TRUE(same_value(P::dot(vec<P>(-0.0, 0, -0.0), vec<P>(1, -1, 1)), static_cast<typename P::real>(-0.0)));
  // A cross product is orthogonal to both factors, exactly for small integers.
  const auto a = vec<P>(3, -1, 2), b = vec<P>(-4, 5, 1);
  const auto c = P::cross(a, b);
  EXPECT_EQ(P::dot(c, a), 0);
  EXPECT_EQ(P::dot(c, b), 0);
}

TYPED_TEST_P(Vect3, ComponentAccessFallsBackToX) {
  using P = TypeParam;
  auto v = vec<P>(1, 2, 3);
  const auto& cv = v;
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v[2], 3);
  EXPECT_EQ(cv[2], 3);
  EXPECT_EQ(vec<P>(1, 2, 3)[3], 1);
  for (int i : {3, 7, -1, 1000, INT_MIN}) {
    EXPECT_EQ(&v[i], &v.x) << i;
    EXPECT_EQ(&cv[i], &v.x) << i;
  }
  v[5] = 9;
  EXPECT_EQ(v.x, 9);
  EXPECT_EQ(v.y, 2);
  EXPECT_EQ(v.z, 3);
  v[-4] = 8;
  EXPECT_EQ(v.x, 8);
}

TYPED_TEST_P(Vect3, ElementPlacementAndFallBacks) {
  using P = TypeParam;
  typename P::mat m;
  for (int k = 0; k < 9; ++k) EXPECT_TRUE(same_value(m.dat[k], static_cast<typename P::real>(0)));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = static_cast<typename P::real>(10 * i + j);
  expect_same(m, storage<P>({0, 10, 20, 1, 11, 21, 2, 12, 22}));
  EXPECT_EQ(m[3], 1);  // element (0, 1)
  EXPECT_EQ(&m.at(2, 1), &m(2, 1));
  EXPECT_EQ(&m[5], &m(2, 1));
  const auto& cm = m;
  EXPECT_EQ(cm(1, 2), 12);
  EXPECT_EQ(cm.at(2, 0), 20);
  EXPECT_EQ(cm.at(0, 2), 2);
  EXPECT_EQ(cm[8], 22);
  // Outside the ranges every access lands on element (0, 0).
  for (auto* p : {&m(3, 0), &m(0, -1), &m(-1, -1), &m.at(2, 5), &m.at(3, 3), &m[9], &m[-1]}) EXPECT_EQ(p, &m.dat[0]);
  for (const auto* p : {&cm(-1, 1), &cm(0, 3), &cm.at(-5, 1), &cm[100], &cm[INT_MIN]}) EXPECT_EQ(p, &m.dat[0]);
  m(1, 3) = 7;
  EXPECT_EQ(m(0, 0), 7);
  EXPECT_EQ(m(1, 2), 12);
  // Writing through each of them changes element (0, 0) alone.
  for (int k = 0; k < 5; ++k) {
    auto t = rows<P>(1, 2, 3, 4, 5, 6, 7, 8, 9);
    typename P::real* const targets[] = {&t(3, 0), &t(0, -1), &t.at(2, 5), &t[9], &t[-1]};
    *targets[k] = 7;
    expect_same(t, rows<P>(7, 2, 3, 4, 5, 6, 7, 8, 9));
  }
}

TYPED_TEST_P(Vect3, ElementwiseOperatorsAndTranspose) {
  using P = TypeParam;
  using R = typename P::real;
  const auto a = rows<P>(1, -0.0, 0, 2, 3, -4, 5, 6, 7);
  const auto b = all<P>(0.5);
  expect_same(a + b, rows<P>(1.5, 0.5, 0.5, 2.5, 3.5, -3.5, 5.5, 6.5, 7.5));
  expect_same(a - b, rows<P>(0.5, -0.5, -0.5, 1.5, 2.5, -4.5, 4.5, 5.5, 6.5));
  expect_same(a * R(-2), rows<P>(-2, 0, -0.0, -4, -6, 8, -10, -12, -14));
  expect_same(a / R(0), rows<P>(inf, qnan, qnan, inf, inf, -inf, inf, inf, inf));
  expect_same(-a, rows<P>(-1, 0, -0.0, -2, -3, 4, -5, -6, -7));
  expect_same(a.transpose(), rows<P>(1, 2, 5, -0.0, 3, 6, 0, -4, 7));
  typename P::mat p;
  P::copy(p.dat, a.dat);
  P::transpose(p.dat);
  expect_same(p, a.transpose());
}

TYPED_TEST_P(Vect3, Determinants) {
  using P = TypeParam;
  check_table<P>({
      det_case<P>(eye<P>(), 1, 1),
      det_case<P>(rows<P>(2, 0, 0, 0, 3, 0, 0, 0, 4), 24, 24),
      det_case<P>(typename P::mat(), 0, 0),
      det_case<P>(all<P>(-0.0), 0, 0),  // every product is -0; the sum from +0 stays +0
      det_case<P>(all<P>(1), 0, 0),
      det_case<P>(general<P>(), -3, -3),
      det_case<P>(general<P>().transpose(), -3, -3),
      det_case<P>(rows<P>(0, 1, 0, 1, 0, 0, 0, 0, 1), -1, -1),
      det_case<P>(rows<P>(qnan, 0, 0, 0, 1, 0, 0, 0, 1), qnan, qnan),
  });
}

TYPED_TEST_P(Vect3, Inverses) {
  using P = TypeParam;
  // The odd cofactors are negated minors, -(0 - 0) = -0.
  const auto eye_inverse = storage<P>({1, -0.0, 0, -0.0, 1, -0.0, 0, -0.0, 1});
  const auto general_inverse = rows<P>(-2.0 / 3, -4.0 / 3, 1, -2.0 / 3, 11.0 / 3, -2, 1, -2, 1);
  check_table<P>({
      mat_case<P>(mop::inverse, eye<P>(), eye_inverse),
      mat_case<P>(mop::inverse_plain, eye<P>(), eye_inverse),
      mat_case<P>(mop::inverse, rows<P>(2, 0, 0, 0, 4, 0, 0, 0, 0.5),
                  storage<P>({0.5, -0.0, 0, -0.0, 0.25, -0.0, 0, -0.0, 2})),
      mat_case<P>(mop::inverse, general<P>(), general_inverse),
      mat_case<P>(mop::inverse_plain, general<P>(), general_inverse),
      mat_case<P>(mop::inverse, rows<P>(0, 1, 0, 0, 0, 1, 1, 0, 0), storage<P>({0, 1, 0, -0.0, 0, 1, 1, -0.0, 0})),
      // A zero determinant: all +infinity from the class, 0/0 and x/0 from the plain routine.
      mat_case<P>(mop::inverse, all<P>(1), all<P>(inf)),
      mat_case<P>(mop::inverse, typename P::mat(), all<P>(inf)),
      mat_case<P>(mop::inverse_plain, all<P>(1), all<P>(qnan)),
      mat_case<P>(mop::inverse_plain, rows<P>(1, 0, 0, 0, 1, 0, 0, 0, 0),
                  storage<P>({qnan, qnan, qnan, qnan, qnan, qnan, qnan, qnan, inf})),
      // A NaN determinant is divided through.
      mat_case<P>(mop::inverse, rows<P>(qnan, 0, 0, 0, 1, 0, 0, 0, 1), all<P>(qnan)),
  });
}

TYPED_TEST_P(Vect3, InverseUndoesTheMatrix) {
  using P = TypeParam;
  const auto rot = P::rotation(vec<P>(1, 2, 3), 0.7);
  const auto id = eye<P>();
  for (const auto& m : {general<P>(), rot, rows<P>(0.3, -7, 2, 1e-3, 5, 0.25, 9, 8, -6)}) {
    const auto p = m.inverse() * m;
    const auto q = m * m.inverse();
    for (int k = 0; k < 9; ++k) {
      EXPECT_NEAR(p.dat[k], id.dat[k], P::inverse_tolerance) << k;
      EXPECT_NEAR(q.dat[k], id.dat[k], P::inverse_tolerance) << k;
    }
  }
  const auto ri = rot.inverse();
  const auto rt = rot.transpose();
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(ri.dat[k], rt.dat[k], P::rotation_tolerance) << k;
}

TYPED_TEST_P(Vect3, Products) {
  using P = TypeParam;
  const auto swap12 = rows<P>(1, 0, 0, 0, 0, 1, 0, 1, 0);
  const auto g = general<P>();
  auto mv = [](mop o, const typename P::mat& m, const typename P::vec& v, const typename P::mat& r) {
    return mcase<P>{o, m, {}, v, 0, 3, r};
  };
  auto mm = [](mop o, const typename P::mat& a, const typename P::mat& b, const typename P::mat& r) {
    return mcase<P>{o, a, b, {}, 0, 9, r};
  };
  check_table<P>({
      mv(mop::mv, g, vec<P>(1, -1, 2), first<P>(5, 11, 19)),
      mv(mop::mv_plain, g, vec<P>(1, -1, 2), first<P>(5, 11, 19)),
      // -0 products summed from +0 give +0.
      mv(mop::mv_plain, all<P>(-1), vec<P>(0, 0, 0), typename P::mat()),
      mm(mop::mm_plain, all<P>(-1), typename P::mat(), typename P::mat()),
      mv(mop::mv, eye<P>(), vec<P>(qnan, 1, 2), all<P>(qnan)),  // 0 * NaN reaches every row
      // Right factor swaps columns, left factor swaps rows.
      mm(mop::mm, g, swap12, rows<P>(1, 3, 2, 4, 6, 5, 7, 10, 8)),
      mm(mop::mm_plain, g, swap12, rows<P>(1, 3, 2, 4, 6, 5, 7, 10, 8)),
      mm(mop::mm, swap12, g, rows<P>(1, 2, 3, 7, 8, 10, 4, 5, 6)),
      mm(mop::mm_plain, swap12, g, rows<P>(1, 2, 3, 7, 8, 10, 4, 5, 6)),
  });
}

TYPED_TEST_P(Vect3, PlainProductMayWriteOverEitherFactor) {
  using P = TypeParam;
  auto a = rows<P>(1, -2, 3, 0.5, 5, -6, 7, 8, 0.25);
  auto b = rows<P>(-1, 4, 2, 3, 0, 1, 2, -5, 9);
  typename P::mat separate;
  P::mult(a.dat, b.dat, separate.dat);
  auto into_a = a;
  P::mult(into_a.dat, b.dat, into_a.dat);
  auto into_b = b;
  P::mult(a.dat, into_b.dat, into_b.dat);
  auto squared = a;
  P::mult(squared.dat, squared.dat, squared.dat);
  expect_same(separate, rows<P>(-1, -11, 27, 2.5, 32, -48, 17.5, 26.75, 24.25));
  expect_same(into_a, separate);
  expect_same(into_b, separate);
  expect_same(squared, a * a);
  expect_same(a * b, separate);
}

TYPED_TEST_P(Vect3, HodgeDuals) {
  using P = TypeParam;
  const auto h123 = storage<P>({0, -3, 2, 3, 0, -1, -2, 1, 0});
  auto of_vector = [](const typename P::vec& v, const typename P::mat& r) {
    return mcase<P>{mop::hodge_of_vector_plain, {}, {}, v, 0, 9, r};
  };
  auto of_matrix = [](const typename P::mat& m, const typename P::mat& r) {
    return mcase<P>{mop::hodge_of_matrix_plain, m, {}, {}, 0, 3, r};
  };
  check_table<P>({
      of_vector(vec<P>(1, 2, 3), h123),
      of_vector(vec<P>(0, 0, 0), storage<P>({0, -0.0, 0, 0, 0, -0.0, -0.0, 0, 0})),
      of_matrix(h123, first<P>(1, 2, 3)),
      // Only the antisymmetric part counts.
      of_matrix(general<P>(), first<P>(-1, 2, -1)),
      of_matrix(eye<P>(), typename P::mat()),
  });
  // H w = w x v.
  const auto v = vec<P>(0.5, -2, 3);
  typename P::mat h;
  P::hodgedual(v, h.dat);
  for (const auto& w : {vec<P>(1, 0, 0), vec<P>(0, 1, 0), vec<P>(-3, 7, 0.25), vec<P>(2, 2, -9)}) {
    const auto hw = P::mult(h.dat, w);
    const auto wv = P::cross(w, v);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(hw[k], wv[k]) << k;
  }
}

TYPED_TEST_P(Vect3, RotationFromAxisAndAngle) {
  using P = TypeParam;
  const double c = P::quarter_turn_cos;  // the cosine of the angle, about 0
  const auto quarter_turn = storage<P>({c, -1, 0, 1, c, 0, 0, 0, 1});
  check_table<P>({
      rot_case<P>(mop::rot_plain, vec<P>(0, 0, 1), P::quarter_turn, quarter_turn),
      rot_case<P>(mop::rot_plain, vec<P>(0, 0, 2), P::quarter_turn, quarter_turn),
      rot_case<P>(mop::rot_plain, vec<P>(0, 0, 0), 1.25, eye<P>()),
      rot_case<P>(mop::rot_plain, vec<P>(0, 0, 0), -3, eye<P>()),
      rot_case<P>(mop::rot_plain, vec<P>(1, 2, 3), P::rotation_fixture_angle, P::rotation_fixture_plain()),
  });
  // Applied with the library's product it turns by -angle: x goes to -y.
  typename P::mat r;
  P::rot(vec<P>(0, 0, 1), static_cast<typename P::real>(P::quarter_turn), r.dat);
  const auto turned = P::mult(r.dat, vec<P>(1, 0, 0));
  EXPECT_NEAR(turned.x, 0, P::quarter_turn_tolerance);
  EXPECT_EQ(turned.y, -1);
  EXPECT_EQ(turned.z, 0);
}

TYPED_TEST_P(Vect3, CopyIsAscendingAndIgnoresNullPointers) {
  using P = TypeParam;
  using R = typename P::real;
  const auto src = general<P>();
  auto dst = all<P>(-1);
  P::copy(nullptr, src.dat);
  P::copy(dst.dat, nullptr);
  P::copy(nullptr, nullptr);
  expect_same(dst, all<P>(-1));
  expect_same(src, general<P>());
  P::copy(dst.dat, src.dat);
  expect_same(dst, general<P>());
  // Element by element from 0 up: copying one place up repeats the first element.
  R run[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  P::copy(run + 1, run);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(run[k], 1) << k;
}

// Matrices for comparing the host's lane routines with the scalar ones:
// random ones, diagonally heavy, made hard by harden_lane_case.
template <class P>
typename P::mat lane_case(zivirad::test::uniform& u, int t) {
  using R = typename P::real;
  typename P::mat m;
  for (int k = 0; k < 9; ++k) m.dat[k] = static_cast<R>(u() + (k % 4 == 0 ? 2.0 : 0.0));
  zivirad::test::harden_lane_case<3>(m.dat, u, t, std::numeric_limits<R>::max_exponent / 2);
  return m;
}

// Every product and inverse, through the public routines and each lane body
// the host may pick (forced in turn), gives the bits of the scalar routines
// that follow the documented order (device code runs those). A NaN matches
// any NaN. The bodies also run with the result over the first factor.
TYPED_TEST_P(Vect3, LaneRoutinesGiveTheScalarBits) {
  using P = TypeParam;
  using R = typename P::real;
  using M = typename P::mat;
  namespace scalar = zivirad::detail::scalar;
  using body = void (*)(const R*, const R*, R*);
  std::vector<body> plain, cls;  // sums from +0, and without it
#if ZIVIRAD_HOST_LANES
  namespace lanes = zivirad::detail::lanes;
  if constexpr (std::is_same_v<R, double>) {
    plain.push_back(lanes::mat3_product_sse2<true>);
    cls.push_back(lanes::mat3_product_sse2<false>);
#if ZIVIRAD_HOST_AVX
    if (lanes::have_avx()) {
      plain.push_back(lanes::mat3_product_avx<true>);
      cls.push_back(lanes::mat3_product_avx<false>);
    }
#endif
  }
#if ZIVIRAD_HOST_AVX
  if constexpr (std::is_same_v<R, float>)
    if (lanes::have_avx512()) {
      plain.push_back(lanes::mat3_product_avx512<true>);
      cls.push_back(lanes::mat3_product_avx512<false>);
    }
#endif
#endif
  zivirad::test::uniform g(2468);
  int divided = 0;
  for (int t = 0; t < 3000; ++t) {
    SCOPED_TRACE(testing::Message() << "case " << t);
    M a = lane_case<P>(g, t), b = lane_case<P>(g, t + 1);
    M with_zero, without_zero, got;
    scalar::mat3_product<true>(a.dat, b.dat, with_zero.dat);
    scalar::mat3_product<false>(a.dat, b.dat, without_zero.dat);
    P::mult(a.dat, b.dat, got.dat);
    {
      SCOPED_TRACE("plain product");
      expect_same(got, with_zero);
    }
    // The double class product starts from +0, the float one does not.
    {
      SCOPED_TRACE("class product");
      expect_same(a * b, std::is_same_v<R, double> ? with_zero : without_zero);
    }
    for (int zero = 0; zero < 2; ++zero) {
      const std::vector<body>& bodies = zero ? plain : cls;
      for (std::size_t k = 0; k < bodies.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "body " << k << (zero ? " from +0" : " without +0"));
        bodies[k](a.dat, b.dat, got.dat);
        expect_same(got, zero ? with_zero : without_zero);
        got = a;
        bodies[k](got.dat, b.dat, got.dat);
        expect_same(got, zero ? with_zero : without_zero);
      }
    }

    M want;
    scalar::mat3_adjugate_over(a.dat, P::det(a.dat), want.dat);
    got = a;
    P::inverse(got.dat);
    {
      SCOPED_TRACE("plain inverse");
      expect_same(got, want);
    }
    const R d = a.det();
    if (d == 0)
      want = all<P>(inf);
    else
      scalar::mat3_adjugate_over(a.dat, d, want.dat);
    divided += d != 0 && std::isfinite(want.dat[0]);
    {
      SCOPED_TRACE("class inverse");
      expect_same(a.inverse(), want);
    }
#if ZIVIRAD_HOST_AVX
    if constexpr (std::is_same_v<R, double>)
      if (zivirad::detail::lanes::have_avx()) {
        SCOPED_TRACE("inverse body");
        namespace lanes = zivirad::detail::lanes;
        // Unchecked, in place as mat3_inverse calls it.
        scalar::mat3_adjugate_over(a.dat, d, want.dat);
        got = a;
        EXPECT_TRUE(lanes::mat3_inverse_avx<false>(got.dat, got.dat));
        expect_same(got, want);
        // Checked: nothing written for a zero determinant.
        got = all<P>(7);
        EXPECT_EQ(lanes::mat3_inverse_avx<true>(a.dat, got.dat), d != 0);
        expect_same(got, d == 0 ? all<P>(7) : want);
      }
#endif
#if ZIVIRAD_HOST_AVX
    if constexpr (std::is_same_v<R, float>)
      if (zivirad::detail::lanes::have_avx512()) {
        SCOPED_TRACE("inverse body");
        scalar::mat3_adjugate_over(a.dat, d, want.dat);
        zivirad::detail::lanes::mat3_adjugate_over_avx512(a.dat, d, got.dat);
        expect_same(got, want);
      }
#endif
    if (this->HasFailure()) return;
  }
  EXPECT_GT(divided, 1000);  // the inverses' arithmetic ran, not only the zero check
}

REGISTER_TYPED_TEST_SUITE_P(Vect3, VectorOperations, DotAndNorm, ComponentAccessFallsBackToX,
                            ElementPlacementAndFallBacks, ElementwiseOperatorsAndTranspose, Determinants, Inverses,
                            InverseUndoesTheMatrix, Products, PlainProductMayWriteOverEitherFactor, HodgeDuals,
                            RotationFromAxisAndAngle, CopyIsAscendingAndIgnoresNullPointers,
                            LaneRoutinesGiveTheScalarBits);

}  // namespace vect3_tests
