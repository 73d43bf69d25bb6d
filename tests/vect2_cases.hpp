// Two-dimensional vector and matrix tests shared by the double and float
// modules. A test file defines the traits of its precision (types and the
// free functions under common names) and instantiates the suite with them.
#pragma once

#include "zivirad/zivirad.hpp"

#include "bits.hpp"
#include "device.hpp"
#include "vect_support.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

namespace vect2_tests {

using zivirad::test::same_bits;
using zivirad::test::same_elements;

// Kept as doubles so that one table of expected values serves both precisions.
const double dinf = zivirad::inf;
const double dnan = zivirad::nan;

// P appears only in nested types, so it can't be deduced and callers must write vec<P>(...). The
// doubles are rounded to P::real here, so 0.1 becomes the nearest value of the precision under
// test.
template <class P>
typename P::vec vec(double x, double y) {
  using R = typename P::real;
  return typename P::vec(static_cast<R>(x), static_cast<R>(y));
}

// From the four numbers in storage order.
template <class P>
typename P::mat mat(double a0, double a1, double a2, double a3) {
  typename P::mat m;
  const double s[4] = {a0, a1, a2, a3};
  // Fills dat directly rather than through operator() or at, so the matrices used as inputs don't
  // depend on the index mapping that other tests check.
  for (int k = 0; k < 4; ++k) m.dat[k] = static_cast<typename P::real>(s[k]);
  return m;
}

// Empty fixture: what varies comes from the type parameter, whose nested types and static
// functions the tests reach as P::real, P::norm and so on.
template <class P>
class Vect2 : public testing::Test {};
TYPED_TEST_SUITE_P(Vect2);

// Compares addresses, not values, so an accessor that returned an equal element from elsewhere
// would fail. Both the const and the non-const operator[] are covered, and the write through a[5]
// has to land in x and leave y alone.
TYPED_TEST_P(Vect2, IndexOneIsYEveryOtherIndexIsX) {
  auto a = vec<TypeParam>(3, 4);
  const auto& c = a;
  for (int i : {0, 2, -1, 5, INT_MAX, INT_MIN}) {
    EXPECT_EQ(&a[i], &a.x) << i;
    EXPECT_EQ(&c[i], &a.x) << i;
  }
  EXPECT_EQ(a[1], 4);
  EXPECT_EQ(&c[1], &a.y);
  a[5] = 9;
  EXPECT_EQ(a.x, 9);
  EXPECT_EQ(a.y, 4);
}

TYPED_TEST_P(Vect2, VectorArithmeticIsComponentWise) {
  using P = TypeParam;
  const auto a = vec<P>(1, -2);
  const auto b = vec<P>(3, -5);
  // Division by zero is passed through to the floating-point rules: 1/0 gives +infinity and 0/0
  // gives NaN.
  const auto sum = a + b, diff = a - b, scaled = a * 3, divided = a / 4, by_zero = vec<P>(1, 0) / 0;
  // The check reads two elements starting at x, so these tests rely on y lying directly after x.
  EXPECT_TRUE(same_elements(&sum.x, {4, -7}));
  EXPECT_TRUE(same_elements(&diff.x, {-2, 3}));
  EXPECT_TRUE(same_elements(&scaled.x, {3, -6}));
  EXPECT_TRUE(same_elements(&divided.x, {0.25, -0.5}));
  EXPECT_TRUE(same_elements(&by_zero.x, {dinf, dnan}));
}

TYPED_TEST_P(Vect2, LengthAndNormalisation) {
  using P = TypeParam;
  struct row {
    double x, y, norm, ux, uy;
  };
  // Each row gives a vector, its length and its unit vector. A length that is zero or NaN yields
  // the zero vector, while an infinite one is still divided by: inf/inf is NaN and 0/inf is 0.
  // That is also why the big row ends in zeros, its length having overflowed to infinity.
  const row rows[] = {
      {3, 4, 5, 0.6, 0.8},
      {-3, -4, 5, -0.6, -0.8},
      {0, 0, 0, 0, 0},
      {-0.0, -0.0, 0, 0, 0},  // the zero vector comes back as +0
      {dnan, 1, dnan, 0, 0},
      {dinf, 0, dinf, dnan, 0},
      {P::big, P::big, dinf, 0, 0},  // the squares overflow: no scaling
      {P::tiny, 0, 0, 0, 0},         // and underflow
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "(" << r.x << ", " << r.y << ")");
    const auto a = vec<P>(r.x, r.y);
    const auto n = P::norm(a);
    EXPECT_TRUE(same_elements(&n, {r.norm}));
    const auto u = P::normalize(a);
    EXPECT_TRUE(same_elements(&u.x, {r.ux, r.uy}));
  }
}

TYPED_TEST_P(Vect2, CrossSignAndProjection) {
  using P = TypeParam;
  EXPECT_EQ(P::cross(vec<P>(1, 0), vec<P>(0, 1)), 1);
  // Swapping the factors flips the sign. The next pair is parallel, so the result is exactly
  // 2*(-6) - 3*(-4) = 0.
  EXPECT_EQ(P::cross(vec<P>(0, 1), vec<P>(1, 0)), -1);
  EXPECT_EQ(P::cross(vec<P>(2, 3), vec<P>(-4, -6)), 0);
  EXPECT_EQ(P::dot(vec<P>(2, 3), vec<P>(-4, 5)), 7);

  const auto p1 = P::proj(vec<P>(2, 3), vec<P>(5, 0));
  EXPECT_TRUE(same_elements(&p1.x, {2, 0}));
  // Here a.u = -3, so x is -3 * +0 = -0 and y is -3 * -1 = 3. The sign of the zero shows that the
  // unit vector is multiplied by the dot product.
  const auto p2 = P::proj(vec<P>(2, 3), vec<P>(0, -2));  // (a.u) u with u = (+0, -1)
  EXPECT_TRUE(same_elements(&p2.x, {-0.0, 3}));
  // (a . u) u with the rounded unit vector, not (a . b)/(b . b) b, which is exactly 1/2 here.
  using R = typename P::real;
  // Repeats the rounding steps: for b = (1, 1) the unit vector is (u, u), a.u is u, and each
  // component is u*u. That lies just under 1/2, so the EXPECT_LT below tells the two formulas
  // apart.
  const R u = R(1) / std::sqrt(R(2));
  const auto p3 = P::proj(vec<P>(1, 0), vec<P>(1, 1));
  EXPECT_TRUE(same_elements(&p3.x, {u * u, u * u}));
  EXPECT_LT(p3.x, 0.5);
  // Projecting onto the zero vector gives zero whatever a is. EXPECT_EQ treats -0 and +0 as equal,
  // so the sign of these zeros is left open.
  for (const auto& a : {vec<P>(2, 3), vec<P>(-1, -1), vec<P>(1e30, -1e-30), vec<P>(0, 0)}) {
    const auto p = P::proj(a, vec<P>(0, 0));
    EXPECT_EQ(p.x, 0) << a.x << ", " << a.y;
    EXPECT_EQ(p.y, 0) << a.x << ", " << a.y;
  }
}

// Zeros are included because computing 0 - x would turn +0 into +0, whereas a true sign flip gives
// -0.
TYPED_TEST_P(Vect2, UnaryMinusFlipsEverySign) {
  using P = TypeParam;
  const auto v = -vec<P>(0, 1);
  EXPECT_TRUE(same_elements(&v.x, {-0.0, -1}));
  const auto w = -vec<P>(-0.0, -2.5);
  EXPECT_TRUE(same_elements(&w.x, {0, 2.5}));
  const auto m = -mat<P>(0, -0.0, 1, -dinf);
  EXPECT_TRUE(same_elements(m.dat, {-0.0, 0, -1, dinf}));
}

TYPED_TEST_P(Vect2, MatrixElementsAreColumnMajor) {
  using P = TypeParam;
  typename P::mat m;
  EXPECT_TRUE(same_elements(m.dat, {0, 0, 0, 0}));
  // Element (i, j) sits at dat[i + 2*j], so (0, 1) lands in slot 2 and (1, 0) in slot 1.
  m(0, 1) = 7;
  m.at(1, 0) = 5;
  EXPECT_TRUE(same_elements(m.dat, {0, 5, 7, 0}));
  EXPECT_EQ(&m[1], &m(1, 0));
  EXPECT_EQ(&m[3], &m.at(1, 1));
  // Out of range, every accessor falls back to element (0, 0).
  for (int k : {-1, 4, 100, INT_MIN, INT_MAX}) EXPECT_EQ(&m[k], &m.dat[0]) << k;
  // Row and column have to be checked separately. (2, 0) and (-1, 1) would map to slots 2 and 1,
  // both inside the array, so a check of the combined index alone would let them through.
  const int pairs[][2] = {{2, 0}, {0, 2}, {-1, 1}, {1, -1}, {INT_MIN, 0}, {0, INT_MAX}};
  for (const auto& ij : pairs) {
    EXPECT_EQ(&m(ij[0], ij[1]), &m.dat[0]) << ij[0] << ", " << ij[1];
    EXPECT_EQ(&m.at(ij[0], ij[1]), &m.dat[0]) << ij[0] << ", " << ij[1];
  }
}

TYPED_TEST_P(Vect2, MatrixArithmeticAndTranspose) {
  using P = TypeParam;
  const auto a = mat<P>(1, 2, 3, 4);
  const auto b = mat<P>(5, 6, 7, -8);
  const auto sum = a + b, diff = a - b, scaled = a * 2, divided = a / 2, t = mat<P>(4, 2, 7, 6).transpose();
  EXPECT_TRUE(same_elements(sum.dat, {6, 8, 10, -4}));
  EXPECT_TRUE(same_elements(diff.dat, {-4, -4, -4, 12}));
  EXPECT_TRUE(same_elements(scaled.dat, {2, 4, 6, 8}));
  EXPECT_TRUE(same_elements(divided.dat, {0.5, 1, 1.5, 2}));
  EXPECT_TRUE(same_elements(t.dat, {4, 7, 2, 6}));  // rows (4, 7), (2, 6) become (4, 2), (7, 6)
}

TYPED_TEST_P(Vect2, DeterminantAndInverse) {
  using P = TypeParam;
  struct row {
    const char* what;
    double m[4];  // storage order
    double det;
    double inv[4];
  };
  // The class inverse returns +infinity in every element when the determinant is zero, and divides
  // otherwise, NaN included. For {4, 2, 7, 6} the determinant is 4*6 - 7*2 = 10, giving 6/10,
  // -2/10, -7/10, 4/10. For {-1, 0, 0, 0} the first product is -0; only a sum begun at +0 makes
  // the determinant +0. Off-diagonal zeros are negated before the division, hence -0 for the
  // identity but +0 when dividing by -16.
  const row rows[] = {
      {"identity", {1, 0, 0, 1}, 1, {1, -0.0, -0.0, 1}},
      {"zero", {0, 0, 0, 0}, 0, {dinf, dinf, dinf, dinf}},
      {"rows (4, 7), (2, 6)", {4, 2, 7, 6}, 10, {0.6, -0.2, -0.7, 0.4}},
      {"rows (1, 2), (2, 4)", {1, 2, 2, 4}, 0, {dinf, dinf, dinf, dinf}},
      {"-0 product, +0 start", {-1, 0, 0, 0}, 0, {dinf, dinf, dinf, dinf}},
      {"diagonal", {2, 0, 0, -8}, -16, {0.5, 0, 0, -0.125}},
      {"NaN element", {dnan, 0, 0, 1}, dnan, {dnan, dnan, dnan, dnan}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const auto m = mat<P>(r.m[0], r.m[1], r.m[2], r.m[3]);
    const auto d = m.det();
    EXPECT_TRUE(same_elements(&d, {r.det}));
    const auto inv = m.inverse();
    EXPECT_TRUE(same_elements(inv.dat, {r.inv[0], r.inv[1], r.inv[2], r.inv[3]}));
  }
}

TYPED_TEST_P(Vect2, ArrayRoutinesCopyTransposeInverse) {
  using P = TypeParam;
  using R = typename P::real;
  // Negative zero, NaN and infinity are included so that a copy which altered a sign or a special
  // value would show in the bit comparison.
  const R src[4] = {1, -0.0f, static_cast<R>(dnan), static_cast<R>(-dinf)};
  R dst[4] = {7, 7, 7, 7};
  P::copy(dst, src);
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(same_bits(dst[k], src[k])) << k;

  R t[4] = {1, 2, 3, 4};
  P::transpose(t);
  EXPECT_TRUE(same_elements(t, {1, 3, 2, 4}));

  struct row {
    R m[4];
    double inv[4];
  };
  // Unlike the class, the array routine divides by a zero determinant: {1, 2, 2, 4} gives 4/0,
  // -2/0, -2/0, 1/0. In the last row -1/-0 is +infinity, where a determinant of +0 would give
  // -infinity, and the other elements are 0/0.
  const row rows[] = {
      {{4, 7, 2, 6}, {0.6, -0.7, -0.2, 0.4}},
      {{1, 2, 2, 4}, {dinf, -dinf, -dinf, dinf}},  // unchecked
      {{0, 0, 0, -1}, {dinf, dnan, dnan, dnan}},   // d = 0*(-1) - 0*0 = -0: no +0 start
  };
  for (const row& r : rows) {
    // The inverse is written over its argument, so it works on a copy and the row stays intact for
    // the failure message.
    R m[4] = {r.m[0], r.m[1], r.m[2], r.m[3]};
    P::inverse(m);
    EXPECT_TRUE(same_elements(m, {r.inv[0], r.inv[1], r.inv[2], r.inv[3]}))
        << r.m[0] << " " << r.m[1] << " " << r.m[2] << " " << r.m[3];
  }
}

TYPED_TEST_P(Vect2, RowMajorProductAgainstClassProduct) {
  using P = TypeParam;
  using R = typename P::real;
  R a[4] = {1, 2, 3, 4};
  R b[4] = {5, 6, 7, 8};
  R out[4] = {};
  P::mult(a, b, out);
  EXPECT_TRUE(same_elements(out, {19, 22, 43, 50}));
  // The class multiplies column-major storage: the same arrays give a different
  // product, and the row-major A B is the column-major B A.
  const auto ca = mat<P>(1, 2, 3, 4), cb = mat<P>(5, 6, 7, 8);
  // Read by columns, ca has rows (1, 3), (2, 4) and cb has rows (5, 7), (6, 8), so the first
  // stored element is 1*5 + 3*6 = 23.
  EXPECT_TRUE(same_elements((ca * cb).dat, {23, 34, 31, 46}));
  EXPECT_TRUE(same_elements((cb * ca).dat, {19, 22, 43, 50}));

  // The output may be either factor, or both. If results were stored as they were computed, the 19
  // written to a[0] would spoil the next element: 19*6 + 2*8 = 130 instead of 22.
  P::mult(a, b, a);
  EXPECT_TRUE(same_elements(a, {19, 22, 43, 50}));
  R a2[4] = {1, 2, 3, 4};
  P::mult(a2, b, b);
  EXPECT_TRUE(same_elements(b, {19, 22, 43, 50}));
  R sq[4] = {1, 2, 3, 4};
  P::mult(sq, sq, sq);
  EXPECT_TRUE(same_elements(sq, {7, 10, 15, 22}));

  R m[4] = {1, 2, 3, 4};
  // The same four numbers give row sums (1+2, 3+4) here and column-major sums (1+3, 2+4) from the
  // class below.
  const auto mv = P::mult(m, vec<P>(1, 1));
  EXPECT_TRUE(same_elements(&mv.x, {3, 7}));
  const auto cv = ca * vec<P>(1, 1);
  EXPECT_TRUE(same_elements(&cv.x, {4, 6}));

  // Products of -0 only: the class sums start at +0, the array routines do not.
  R neg[4] = {-1, -1, -1, -1};
  // Each product is -1 * 0 = -0. Adding two of them keeps -0, but adding them to +0 gives +0, so
  // the sign reveals where a sum began.
  const auto zero = vec<P>(0, 0);
  const auto av = P::mult(neg, zero);
  EXPECT_TRUE(same_elements(&av.x, {-0.0, -0.0}));
  const auto kv = mat<P>(-1, -1, -1, -1) * zero;
  EXPECT_TRUE(same_elements(&kv.x, {0, 0}));
  R zeros[4] = {0, 0, 0, 0};
  P::mult(neg, zeros, out);
  EXPECT_TRUE(same_elements(out, {-0.0, -0.0, -0.0, -0.0}));
  EXPECT_TRUE(same_elements((mat<P>(-1, -1, -1, -1) * mat<P>(0, 0, 0, 0)).dat, {0, 0, 0, 0}));
}

TYPED_TEST_P(Vect2, RowMajorProductIgnoresNullPointers) {
  using P = TypeParam;
  using R = typename P::real;
  R a[4] = {1, 2, 3, 4};
  R b[4] = {5, 6, 7, 8};
  // Filled with 9 so that a call that wrote anything despite a null factor would be noticed.
  R out[4] = {9, 9, 9, 9};
  P::mult(nullptr, b, out);
  P::mult(a, nullptr, out);
  EXPECT_TRUE(same_elements(out, {9, 9, 9, 9}));
  P::mult(a, b, nullptr);
  P::mult(nullptr, nullptr, nullptr);
  EXPECT_TRUE(same_elements(a, {1, 2, 3, 4}));
  EXPECT_TRUE(same_elements(b, {5, 6, 7, 8}));
}

TYPED_TEST_P(Vect2, RotationFromAngle) {
  using P = TypeParam;
  using R = typename P::real;
  R out[4];
  P::rot(0, out);
  // The third element is the negated sine, so an angle of 0 leaves -0 there.
  EXPECT_TRUE(same_elements(out, {1, 0, -0.0, 1}));

  P::rot(P::half_pi, out);
  // The rounded half pi has a tiny but non-zero cosine. The value is checked once, then reused as
  // the expected diagonal so that the remaining comparisons can be exact.
  const R c = out[0];
  EXPECT_NEAR(c, std::cos(P::half_pi), 1e-20);
  EXPECT_LT(std::fabs(c), 1e-7);
  EXPECT_NE(c, 0);
  EXPECT_TRUE(same_elements(out, {c, 1, -1, c}));
  // Read row-major it turns clockwise, read as a cumat2 counter-clockwise.
  const auto cw = P::mult(out, vec<P>(1, 0));
  EXPECT_TRUE(same_elements(&cw.x, {c, -1}));
  const auto ccw = mat<P>(out[0], out[1], out[2], out[3]) * vec<P>(1, 0);
  EXPECT_TRUE(same_elements(&ccw.x, {c, 1}));

  P::rot(static_cast<R>(-0.5), out);
  EXPECT_NEAR(out[0], std::cos(R(-0.5)), 4 * std::numeric_limits<R>::epsilon());
  EXPECT_NEAR(out[1], std::sin(R(-0.5)), 4 * std::numeric_limits<R>::epsilon());
  // The tolerance above allows for differing sine and cosine results, but within one matrix the
  // repeated entries must agree bit for bit.
  EXPECT_TRUE(same_bits(out[2], static_cast<R>(-out[1])));
  EXPECT_TRUE(same_bits(out[3], out[0]));
}

// ---- every operation inside a kernel, against the host ----

template <class P>
struct io_case {
  // One set of operands: s is used to scale and divide both a and A, and angle goes to P::rot.
  typename P::vec a, b;
  typename P::mat A, B;
  typename P::real s, angle;
};

// Capacity of the result array. run_ops stores 89 numbers at present, so adding operations may
// require raising it.
constexpr int n_results = 96;

template <class P>
struct results {
  typename P::real r[n_results];
  // Number of values offered, which can exceed n_results; slots from n on are left unset.
  int n;
};

// Appends numbers to a results record, flattening vectors and matrices into consecutive slots so
// that host and device can be compared element by element.
template <class P>
struct sink {
  results<P>* out;
  ZIVIRAD_HD void put(typename P::real x) {
    if (out->n < n_results) out->r[out->n] = x;
    // Counts even when the value was dropped, so an overflow is caught by the ASSERT_LE in
    // DeviceMatchesHost instead of passing as a shorter list.
    ++out->n;
  }
  ZIVIRAD_HD void put(const typename P::vec& v) {
    put(v.x);
    put(v.y);
  }
  ZIVIRAD_HD void put(const typename P::mat& m) {
    for (int k = 0; k < 4; ++k) put(m.dat[k]);
  }
  ZIVIRAD_HD void put4(const typename P::real* m) {
    for (int k = 0; k < 4; ++k) put(m[k]);
  }
};

// Runs the operations on one case and records them in a fixed order. The same body is used on host
// and device, so a slot number means the same operation on both. DeviceMatchesHost reads slots 0,
// 1 and 10 to 12 by number, so inserting anything before those means renumbering its checks.
template <class P>
ZIVIRAD_HD void run_ops(const io_case<P>& c, results<P>* res) {
  using R = typename P::real;
  // The record arrives uninitialised on the host, so the count must be set before the first put.
  res->n = 0;
  sink<P> o{res};
  // Local copies are mutable, so a[i] uses the non-const accessor, and the array routines get
  // storage outside the const case.
  typename P::vec a = c.a;
  typename P::mat A = c.A, B = c.B;
  o.put(a + c.b);
  o.put(a - c.b);
  o.put(a * c.s);
  o.put(a / c.s);
  o.put(-a);
  o.put(a[-1]);
  o.put(a[1]);
  o.put(a[2]);
  o.put(P::dot(a, c.b));
  o.put(P::cross(a, c.b));
  o.put(P::norm(a));
  o.put(P::normalize(a));
  o.put(P::proj(a, c.b));
  o.put(A + B);
  o.put(A - B);
  o.put(A * c.s);
  o.put(A / c.s);
  o.put(A * a);
  o.put(A * B);
  o.put(A.det());
  o.put(A.transpose());
  o.put(A.inverse());
  o.put(-A);
  o.put(A(0, 1));
  o.put(A.at(1, 0));
  o.put(A[-1]);
  o.put(A(0, 2));
  R m[4], n[4], out[4] = {-7, -7, -7, -7};
  P::copy(m, A.dat);
  P::copy(n, B.dat);
  o.put4(m);
  P::transpose(m);
  o.put4(m);
  // Works on the transposed copy, and m keeps this inverse as the left factor of the in-place
  // product further down.
  P::inverse(m);
  o.put4(m);
  P::rot(c.angle, out);
  o.put4(out);
  P::mult(A.dat, n, out);
  o.put4(out);
  P::mult(m, n, m);
  o.put4(m);
  // Must leave out alone, so the next put4 records the product of A.dat and n a second time.
  P::mult(nullptr, n, out);
  o.put4(out);
  o.put(P::mult(n, a));
}

// Each thread handles the case with its own index and writes only that record; threads beyond n do
// nothing.
template <class P>
ZIVIRAD_KERNEL void run_ops_kf(const io_case<P>* cases, results<P>* out, int n) {
  const int i = static_cast<int>(threadIdx.x);
  if (i < n) run_ops<P>(cases[i], &out[i]);
}

TYPED_TEST_P(Vect2, DeviceMatchesHost) {
  using P = TypeParam;
  using R = typename P::real;
  // The first case has plain values. The second brings NaN, a zero vector to project onto, a
  // singular matrix and division by 0. The third adds infinity and negative zeros, and the fourth
  // uses fractions whose results are rounded.
  const std::vector<io_case<P>> cases = {
      {vec<P>(3, 4), vec<P>(0, 1), mat<P>(4, 2, 7, 6), mat<P>(5, 6, 7, 8), 2, static_cast<R>(P::half_pi)},
      {vec<P>(dnan, 1), vec<P>(0, 0), mat<P>(1, 2, 2, 4), mat<P>(1, 0, 0, 1), 0, 0},
      {vec<P>(dinf, -0.0), vec<P>(-2, 5), mat<P>(-1, 0, 0, 0), mat<P>(0, 0, 0, -1), -0.0f, -1},
      {vec<P>(0.1, -0.3), vec<P>(1.5, 2.25), mat<P>(0.7, -1.1, 0.3, 2.9), mat<P>(-3, 0.5, 0.25, 1e-3), 3, 2.5},
  };
  zivirad::test::device_array<io_case<P>> dcases(cases);
  zivirad::test::device_array<results<P>> dout(cases.size());
  zivirad::launch_kernel(run_ops_kf<P>, 1, static_cast<int>(cases.size()), dcases.get(), dout.get(),
                         static_cast<int>(cases.size()));
  // Stops the test before any output is read back, since the results mean nothing if the kernel
  // failed.
  ASSERT_TRUE(zivirad::test::kernel_succeeded());
  const std::vector<results<P>> device = dout.to_host();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    results<P> host;
    run_ops<P>(cases[i], &host);
    // Has to come before the element comparison, which reads host.n slots and would run past the
    // array if more had been counted.
    ASSERT_LE(host.n, n_results);
    ASSERT_EQ(device[i].n, host.n);
    EXPECT_TRUE(zivirad::test::device_elements_match(device[i].r, host.r, static_cast<std::size_t>(host.n)));
  }
  // Spot checks that the kernel ran the operations it claims to.
  const results<P>& d0 = device[0];
  EXPECT_EQ(d0.r[0], 3);  // (3, 4) + (0, 1)
  EXPECT_EQ(d0.r[1], 5);
  EXPECT_EQ(d0.r[10], 3);  // a[-1]
  EXPECT_EQ(d0.r[11], 4);  // a[1]
  EXPECT_EQ(d0.r[12], 3);  // a[2]
}

// Every TYPED_TEST_P of the suite has to be listed here, so a new test must be added to this list
// as well.
REGISTER_TYPED_TEST_SUITE_P(Vect2, IndexOneIsYEveryOtherIndexIsX, VectorArithmeticIsComponentWise,
                            LengthAndNormalisation, CrossSignAndProjection, UnaryMinusFlipsEverySign,
                            MatrixElementsAreColumnMajor, MatrixArithmeticAndTranspose, DeterminantAndInverse,
                            ArrayRoutinesCopyTransposeInverse, RowMajorProductAgainstClassProduct,
                            RowMajorProductIgnoresNullPointers, RotationFromAngle, DeviceMatchesHost);

}  // namespace vect2_tests
