// Four-dimensional vector and matrix tests shared by the double and float
// modules. A test file defines the traits of its precision (types and the
// free functions under common names) and instantiates the suite with them.
#pragma once

#include "zivirad/zivirad.hpp"

#include "bits.hpp"
#include "device.hpp"
#include "vect_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace vect4_tests {

using zivirad::test::same_bits;
using zivirad::test::same_elements;

const double dinf = zivirad::inf;
const double dnan = zivirad::nan;

template <class P>
typename P::vec vec(double x, double y, double z, double w) {
  using R = typename P::real;
  return typename P::vec(static_cast<R>(x), static_cast<R>(y), static_cast<R>(z), static_cast<R>(w));
}

// From rows: rows[i][j] is element (i, j).
template <class P>
typename P::mat from_rows(const double (&rows)[4][4]) {
  typename P::mat m;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m.dat[i + 4 * j] = static_cast<typename P::real>(rows[i][j]);
  return m;
}

template <class P>
typename P::mat diag(double a, double b, double c, double d) {
  const double rows[4][4] = {{a, 0, 0, 0}, {0, b, 0, 0}, {0, 0, c, 0}, {0, 0, 0, d}};
  return from_rows<P>(rows);
}

using zivirad::test::uniform;

// Strictly diagonally dominant, so well conditioned.
template <class P>
typename P::mat well_conditioned(uniform& u) {
  typename P::mat m;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m.dat[i + 4 * j] = static_cast<typename P::real>(u() + (i == j ? 4.0 : 0.0));
  return m;
}

// Elements of magnitudes 2^-12 .. 2^12, so that the order of the sums shows.
template <class P>
typename P::mat wide_range(uniform& u) {
  typename P::mat m;
  for (int k = 0; k < 16; ++k) m.dat[k] = static_cast<typename P::real>(std::ldexp(u(), static_cast<int>(u() * 12)));
  return m;
}

// ---- independent references ----

// The determinant's 24 products generated from their rule: one factor per row,
// ordered by the column of the row-3 factor, then of the row-2 factor
// (ascending), then of the row-0 factor (descending), each with the sign of
// its permutation.
struct permutation {
  int col[4];  // col[i]: the column of row i's factor
  int sign;
};

inline std::vector<permutation> expansion_order() {
  std::vector<permutation> ps;
  int c[4] = {0, 1, 2, 3};
  do {
    int inversions = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) inversions += c[i] > c[j];
    ps.push_back({{c[0], c[1], c[2], c[3]}, inversions % 2 == 0 ? 1 : -1});
  } while (std::next_permutation(c, c + 4));
  std::sort(ps.begin(), ps.end(), [](const permutation& a, const permutation& b) {
    if (a.col[3] != b.col[3]) return a.col[3] < b.col[3];
    if (a.col[2] != b.col[2]) return a.col[2] < b.col[2];
    return a.col[0] > b.col[0];
  });
  return ps;
}

// The sum of the rule's products in its order, in T, rounded step by step.
template <class T>
T det_by_rule(const T* m) {
  T acc = 0;
  bool first = true;
  for (const permutation& p : expansion_order()) {
    T prod = m[0 + 4 * p.col[0]] * m[1 + 4 * p.col[1]];
    prod = prod * m[2 + 4 * p.col[2]];
    prod = prod * m[3 + 4 * p.col[3]];
    if (first) {
      acc = p.sign > 0 ? prod : -prod;
      first = false;
    } else {
      acc = p.sign > 0 ? acc + prod : acc - prod;
    }
  }
  return acc;
}

// Sum of the products' magnitudes: the scale of the determinant's rounding error.
template <class T>
long double det_magnitude(const T* m) {
  long double s = 0;
  for (const permutation& p : expansion_order()) {
    long double prod = 1;
    for (int i = 0; i < 4; ++i) prod *= std::fabs(static_cast<long double>(m[i + 4 * p.col[i]]));
    s += prod;
  }
  return s;
}

using ld4 = long double[4][4];

inline long double det3(const long double (&a)[3][3]) {
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// The minor of a without row r and column c.
inline long double minor3(const ld4& a, int r, int c) {
  long double s[3][3];
  for (int i = 0, si = 0; i < 4; ++i) {
    if (i == r) continue;
    for (int j = 0, sj = 0; j < 4; ++j) {
      if (j == c) continue;
      s[si][sj++] = a[i][j];
    }
    ++si;
  }
  return det3(s);
}

template <class T>
void to_rows(const T* m, ld4& a) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) a[i][j] = m[i + 4 * j];
}

// Cofactor expansion along row 0, in long double.
template <class T>
long double det_by_minors(const T* m) {
  ld4 a;
  to_rows(m, a);
  long double d = 0;
  for (int j = 0; j < 4; ++j) d += (j % 2 == 0 ? 1 : -1) * a[0][j] * minor3(a, 0, j);
  return d;
}

// inverse(i, j) = cofactor(j, i) / det, in long double; column-major like the types.
template <class T>
void inverse_by_minors(const T* m, long double* inv) {
  ld4 a;
  to_rows(m, a);
  const long double d = det_by_minors(m);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) inv[i + 4 * j] = ((i + j) % 2 == 0 ? 1 : -1) * minor3(a, j, i) / d;
}

template <class P>
class Vect4 : public testing::Test {};
TYPED_TEST_SUITE_P(Vect4);

TYPED_TEST_P(Vect4, IndexOutsideZeroToThreeIsX) {
  auto a = vec<TypeParam>(1, 2, 3, 4);
  const auto& c = a;
  EXPECT_EQ(&a[0], &a.x);
  EXPECT_EQ(&a[1], &a.y);
  EXPECT_EQ(&a[2], &a.z);
  EXPECT_EQ(&a[3], &a.w);
  EXPECT_EQ(&c[3], &a.w);
  for (int i : {4, -1, 7, INT_MAX, INT_MIN}) {
    EXPECT_EQ(&a[i], &a.x) << i;
    EXPECT_EQ(&c[i], &a.x) << i;
  }
  a[4] = 9;
  EXPECT_TRUE(same_elements(&a.x, {9, 2, 3, 4}));
}

TYPED_TEST_P(Vect4, VectorArithmeticIsComponentWise) {
  using P = TypeParam;
  const auto a = vec<P>(1, -2, 3, 0.5);
  const auto b = vec<P>(3, -5, -3, 2);
  const auto sum = a + b, diff = a - b, scaled = a * 3, divided = a / 4, by_zero = vec<P>(1, 0, -1, 0) / 0;
  EXPECT_TRUE(same_elements(&sum.x, {4, -7, 0, 2.5}));
  EXPECT_TRUE(same_elements(&diff.x, {-2, 3, 6, -1.5}));
  EXPECT_TRUE(same_elements(&scaled.x, {3, -6, 9, 1.5}));
  EXPECT_TRUE(same_elements(&divided.x, {0.25, -0.5, 0.75, 0.125}));
  EXPECT_TRUE(same_elements(&by_zero.x, {dinf, dnan, -dinf, dnan}));
}

TYPED_TEST_P(Vect4, LengthNormalisationAndProjection) {
  using P = TypeParam;
  struct row {
    double v[4];
    double norm;
    double u[4];
  };
  const row rows[] = {
      {{1, 2, 2, 4}, 5, {0.2, 0.4, 0.4, 0.8}},
      {{0, 0, 3, 4}, 5, {0, 0, 0.6, 0.8}},
      {{0, 0, 0, 0}, 0, {0, 0, 0, 0}},
      {{-0.0, -0.0, -0.0, -0.0}, 0, {0, 0, 0, 0}},  // the zero vector comes back as +0
      {{dnan, 0, 0, 0}, dnan, {0, 0, 0, 0}},
      {{0, 0, 0, dinf}, dinf, {0, 0, 0, dnan}},
      {{0, P::big, 0, P::big}, dinf, {0, 0, 0, 0}},  // the squares overflow: no scaling
      {{P::tiny, 0, 0, 0}, 0, {0, 0, 0, 0}},         // and underflow
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "(" << r.v[0] << ", " << r.v[1] << ", " << r.v[2] << ", " << r.v[3] << ")");
    const auto a = vec<P>(r.v[0], r.v[1], r.v[2], r.v[3]);
    const auto n = P::norm(a);
    EXPECT_TRUE(same_elements(&n, {r.norm}));
    const auto u = P::normalize(a);
    EXPECT_TRUE(same_elements(&u.x, {r.u[0], r.u[1], r.u[2], r.u[3]}));
  }

  // Summed left to right, ((big + 1) + 1) - big loses both ones (pairwise
  // sums would give 1, right to left 2).
  EXPECT_EQ(P::dot(vec<P>(P::big2, 1, 1, -P::big2), vec<P>(1, 1, 1, 1)), 0);
  EXPECT_EQ(P::dot(vec<P>(1, 2, 3, 4), vec<P>(-4, 3, 2, -1)), 4);

  const auto p = P::proj(vec<P>(1, 2, 3, 4), vec<P>(0, 0, 0, 2));
  EXPECT_TRUE(same_elements(&p.x, {0, 0, 0, 4}));
  // (a . u) u with the rounded unit vector, not (a . b)/(b . b) b, which is exactly 1/2 here.
  using R = typename P::real;
  const R h = R(1) / std::sqrt(R(2));
  const auto p2 = P::proj(vec<P>(0, 1, 0, 0), vec<P>(0, 1, 0, 1));
  EXPECT_TRUE(same_elements(&p2.x, {0, h * h, 0, h * h}));
  EXPECT_LT(p2.y, 0.5);
  for (const auto& a : {vec<P>(1, 2, 3, 4), vec<P>(-1, -1, -1, -1), vec<P>(1e30, -1e-30, 0, 5)}) {
    const auto z = P::proj(a, vec<P>(0, 0, 0, 0));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(z[k], 0) << k;
  }
}

TYPED_TEST_P(Vect4, UnaryMinusFlipsEverySign) {
  using P = TypeParam;
  const auto v = -vec<P>(0, 1, -0.0, -2);
  EXPECT_TRUE(same_elements(&v.x, {-0.0, -1, 0, 2}));
  typename P::mat m;
  m.dat[5] = 3;
  m.dat[15] = static_cast<typename P::real>(-dinf);
  const auto n = -m;
  for (int k = 0; k < 16; ++k) {
    const double e = k == 5 ? -3 : k == 15 ? dinf : -0.0;
    EXPECT_TRUE(same_elements(&n.dat[k], {e})) << k;
  }
}

TYPED_TEST_P(Vect4, MatrixElementsAreColumnMajor) {
  using P = TypeParam;
  typename P::mat m;
  for (int k = 0; k < 16; ++k) EXPECT_TRUE(same_elements(&m.dat[k], {0})) << k;
  m(1, 2) = 7;
  m.at(3, 0) = 5;
  EXPECT_EQ(m.dat[9], 7);
  EXPECT_EQ(m.dat[3], 5);
  EXPECT_EQ(&m[4], &m(0, 1));
  EXPECT_EQ(&m[14], &m.at(2, 3));
  // Out of range, every accessor falls back to element (0, 0).
  for (int k : {-1, 16, 100, INT_MIN, INT_MAX}) EXPECT_EQ(&m[k], &m.dat[0]) << k;
  const int pairs[][2] = {{4, 0}, {0, 4}, {-1, 1}, {1, -1}, {INT_MIN, 0}, {0, INT_MAX}};
  for (const auto& ij : pairs) {
    EXPECT_EQ(&m(ij[0], ij[1]), &m.dat[0]) << ij[0] << ", " << ij[1];
    EXPECT_EQ(&m.at(ij[0], ij[1]), &m.dat[0]) << ij[0] << ", " << ij[1];
  }

  typename P::mat k;
  for (int i = 0; i < 16; ++i) k.dat[i] = static_cast<typename P::real>(i);
  const auto col0 = k * vec<P>(1, 0, 0, 0);
  EXPECT_TRUE(same_elements(&col0.x, {0, 1, 2, 3}));
  auto t = k.transpose();
  const auto row0 = t * vec<P>(1, 0, 0, 0);
  EXPECT_TRUE(same_elements(&row0.x, {0, 4, 8, 12}));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(t(i, j), k(j, i));
}

TYPED_TEST_P(Vect4, MatrixArithmeticAndProducts) {
  using P = TypeParam;
  using R = typename P::real;
  uniform u(11);
  typename P::mat a, b;
  for (int k = 0; k < 16; ++k) {  // small integers: every product and sum is exact
    a.dat[k] = static_cast<R>(std::floor(u() * 8));
    b.dat[k] = static_cast<R>(std::floor(u() * 8));
  }
  const auto sum = a + b, diff = a - b, scaled = a * 2, divided = a / 4;
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(sum.dat[k], a.dat[k] + b.dat[k]);
    EXPECT_EQ(diff.dat[k], a.dat[k] - b.dat[k]);
    EXPECT_EQ(scaled.dat[k], a.dat[k] * 2);
    EXPECT_EQ(divided.dat[k], a.dat[k] / 4);
  }
  const auto v = vec<P>(1, -2, 3, 5);
  auto ab = a * b;
  const auto av = a * v;
  for (int i = 0; i < 4; ++i) {
    long double r = 0;
    for (int k = 0; k < 4; ++k) r += static_cast<long double>(a(i, k)) * v[k];
    EXPECT_EQ(av[i], r) << i;
    for (int j = 0; j < 4; ++j) {
      long double c = 0;
      for (int k = 0; k < 4; ++k) c += static_cast<long double>(a(i, k)) * b(k, j);
      EXPECT_EQ(ab(i, j), c) << i << ", " << j;
    }
  }
  // Summed left to right, ((big + 1) + 1) - big loses both ones (pairwise
  // sums would give 1, right to left 2).
  typename P::mat order;
  order(0, 0) = static_cast<R>(P::big2);
  order(0, 1) = 1;
  order(0, 2) = 1;
  order(0, 3) = static_cast<R>(-P::big2);
  const auto ones_column = from_rows<P>({{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}});
  EXPECT_EQ((order * vec<P>(1, 1, 1, 1)).x, 0);
  EXPECT_EQ((order * ones_column)(0, 0), 0);

  // Products of -0 only: the sums start at +0.
  typename P::mat neg =
      diag<P>(-1, -1, -1, -1) - from_rows<P>({{0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 0, 1}, {1, 1, 1, 0}});
  const auto z = neg * vec<P>(0, 0, 0, 0);
  EXPECT_TRUE(same_elements(&z.x, {0, 0, 0, 0}));
  const auto zm = neg * typename P::mat();
  for (int k = 0; k < 16; ++k) EXPECT_TRUE(same_elements(&zm.dat[k], {0})) << k;
}

TYPED_TEST_P(Vect4, DeterminantCases) {
  using P = TypeParam;
  EXPECT_EQ(diag<P>(1, 1, 1, 1).det(), 1);
  EXPECT_EQ(diag<P>(2, 3, 4, 5).det(), 120);
  const auto zero = typename P::mat().det();
  EXPECT_TRUE(same_elements(&zero, {0}));
  const double ones[4][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  EXPECT_EQ(from_rows<P>(ones).det(), 0);

  // Small integers: the expansion is exact, so exchanges negate it exactly.
  const double r[4][4] = {{2, -1, 0, 3}, {1, 4, -2, 0}, {0, 5, 1, -1}, {3, 0, 2, 1}};
  const auto d = from_rows<P>(r).det();
  EXPECT_EQ(d, det_by_minors(from_rows<P>(r).dat));
  EXPECT_NE(d, 0);
  for (int i = 0; i < 4; ++i)
    for (int k = i + 1; k < 4; ++k) {
      double rows[4][4], cols[4][4];
      for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
          rows[a][b] = r[a == i ? k : a == k ? i : a][b];
          cols[a][b] = r[a][b == i ? k : b == k ? i : b];
        }
      EXPECT_EQ(from_rows<P>(rows).det(), -d) << "rows " << i << ", " << k;
      EXPECT_EQ(from_rows<P>(cols).det(), -d) << "columns " << i << ", " << k;
    }
}

TYPED_TEST_P(Vect4, DeterminantFollowsTheExpansionOrder) {
  using P = TypeParam;
  using R = typename P::real;
  uniform u(2024);
  for (int t = 0; t < 400; ++t) {
    const auto m = t % 4 != 0 ? wide_range<P>(u) : well_conditioned<P>(u);
    SCOPED_TRACE(testing::Message() << "matrix " << t);
    const R d = m.det();
    EXPECT_TRUE(same_bits(d, det_by_rule(m.dat)));
    const long double tol = 32 * std::numeric_limits<R>::epsilon() * det_magnitude(m.dat);
    EXPECT_LE(std::fabs(d - det_by_minors(m.dat)), tol);
  }
}

TYPED_TEST_P(Vect4, InverseCases) {
  using P = TypeParam;
  using R = typename P::real;
  const R eps = std::numeric_limits<R>::epsilon();

  struct row {
    const char* what;
    typename P::mat m;
    double diagonal[4];
  };
  const row invertible[] = {
      {"diag(2, 4, 5, 0.5)", diag<P>(2, 4, 5, 0.5), {0.5, 0.25, 0.2, 2}},
      {"diag(1e-7, 1e-7, 1, 1): d*d about 1e-28", diag<P>(1e-7, 1e-7, 1, 1), {1e7, 1e7, 1, 1}},
      {"diag(2e-15, 1, 1, 1): d*d about 4e-30", diag<P>(2e-15, 1, 1, 1), {5e14, 1, 1, 1}},
      {"diag(-1e20, 1, 1, 1)", diag<P>(-1e20, 1, 1, 1), {-1e-20, 1, 1, 1}},
      {"d just above the tolerance", diag<P>(P::invertible_edge, 1, 1, 1), {1 / P::invertible_edge, 1, 1, 1}},
  };
  for (const row& r : invertible) {
    SCOPED_TRACE(r.what);
    const auto inv = P::minverse(r.m);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        const R got = inv.dat[i + 4 * j];
        if (i == j) {
          EXPECT_NEAR(got, r.diagonal[i], 4 * eps * std::fabs(r.diagonal[i])) << i;
        } else {
          EXPECT_EQ(got, 0) << i << ", " << j;
        }
      }
  }

  const double swap01[4][4] = {{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const auto p = from_rows<P>(swap01);
  EXPECT_EQ(p.det(), -1);
  const auto pinv = P::minverse(p);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(pinv.dat[k], p.dat[k]) << k;

  const double ones[4][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  typename P::mat with_nan = diag<P>(1, 2, 3, 4);
  with_nan(2, 1) = static_cast<R>(dnan);
  const row singular[] = {
      {"zero matrix", typename P::mat(), {}},
      {"all ones", from_rows<P>(ones), {}},
      {"a NaN element", with_nan, {}},
      {"diag(1e-8, 1e-8, 1, 1): d*d about 1e-32", diag<P>(1e-8, 1e-8, 1, 1), {}},
      {"diag(5e-16, 1, 1, 1): d*d about 2.5e-31", diag<P>(5e-16, 1, 1, 1), {}},
      {"d at the tolerance", diag<P>(P::singular_edge, 1, 1, 1), {}},
  };
  for (const row& r : singular) {
    SCOPED_TRACE(r.what);
    const auto inv = P::minverse(r.m);
    for (int k = 0; k < 16; ++k) EXPECT_TRUE(same_elements(&inv.dat[k], {0})) << k;
  }
}

// The expected bits of the traits' fixture were computed outside the library,
// one IEEE operation at a time in the stated orders: numerators left to right,
// products left to right, each divided by d.
TYPED_TEST_P(Vect4, InverseOfTheFixtureBitForBit) {
  using P = TypeParam;
  using R = typename P::real;
  const auto m = from_rows<P>(P::fixture_rows);
  EXPECT_TRUE(same_bits(m.det(), static_cast<R>(P::fixture_det)));
  const auto inv = P::minverse(m);
  const auto member = m.inverse();
  for (int k = 0; k < 16; ++k) {
    EXPECT_TRUE(same_bits(inv.dat[k], static_cast<R>(P::fixture_inverse[k]))) << k;
    EXPECT_TRUE(same_bits(member.dat[k], inv.dat[k])) << k;
  }
}

TYPED_TEST_P(Vect4, InverseMatchesAdjugateByMinors) {
  using P = TypeParam;
  using R = typename P::real;
  const R eps = std::numeric_limits<R>::epsilon();
  uniform u(7);
  for (int t = 0; t < 12; ++t) {
    SCOPED_TRACE(testing::Message() << "matrix " << t);
    auto m = well_conditioned<P>(u);
    const auto copy = m;
    const auto inv = m.inverse();
    for (int k = 0; k < 16; ++k) {
      ASSERT_TRUE(same_bits(m.dat[k], copy.dat[k]));  // the object is unchanged
      EXPECT_TRUE(same_bits(inv.dat[k], P::minverse(m).dat[k])) << k;
    }

    long double ref[16];
    inverse_by_minors(m.dat, ref);
    long double scale = 0;
    for (long double x : ref) scale = std::max(scale, std::fabs(x));
    for (int k = 0; k < 16; ++k) EXPECT_LE(std::fabs(inv.dat[k] - ref[k]), 64 * eps * scale) << k;

    auto id = m * inv;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(id(i, j), i == j ? 1 : 0, 64 * eps) << i << ", " << j;
  }
}

// ---- every operation inside a kernel, against the host ----

template <class P>
struct io_case {
  typename P::vec a, b;
  typename P::mat A, B;
  typename P::real s;
};

constexpr int n_results = 192;

template <class P>
struct results {
  typename P::real r[n_results];
  int n;
};

template <class P>
struct sink {
  results<P>* out;
  ZIVIRAD_HD void put(typename P::real x) {
    if (out->n < n_results) out->r[out->n] = x;
    ++out->n;
  }
  ZIVIRAD_HD void put(const typename P::vec& v) {
    put(v.x);
    put(v.y);
    put(v.z);
    put(v.w);
  }
  ZIVIRAD_HD void put(const typename P::mat& m) {
    for (int k = 0; k < 16; ++k) put(m.dat[k]);
  }
};

template <class P>
ZIVIRAD_HD void run_ops(const io_case<P>& c, results<P>* res) {
  res->n = 0;
  sink<P> o{res};
  typename P::vec a = c.a;
  typename P::mat A = c.A, B = c.B;
  o.put(a + c.b);
  o.put(a - c.b);
  o.put(a * c.s);
  o.put(a / c.s);
  o.put(-a);
  o.put(a[3]);
  o.put(a[4]);
  o.put(a[-1]);
  o.put(P::dot(a, c.b));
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
  o.put(P::minverse(B));
  o.put(-A);
  o.put(A(1, 2));
  o.put(A.at(3, 0));
  o.put(A[16]);
  o.put(A(4, 0));
}

// Matrices for comparing the host's lane routines with the scalar ones:
// well conditioned, rows and columns scaled apart (products that overflow,
// underflow to denormals or to zero, determinants on both sides of the
// singularity test), a few elements replaced by zeros, infinities, NaNs and
// denormals, and matrices of signed zeros and ones.
template <class P>
typename P::mat lane_case(uniform& u, int t) {
  typename P::mat m = well_conditioned<P>(u);
  zivirad::test::harden_lane_case<4>(m.dat, u, t, std::numeric_limits<typename P::real>::max_exponent / 3);
  return m;
}

// Every lane routine of the host gives the bits of the scalar routine that
// follows the documented order one element at a time (device code runs that).
// A NaN matches any NaN: where two NaNs meet in a product, which one comes out
// depends on the operand order the compiler picks, in scalar code too.
TYPED_TEST_P(Vect4, LaneRoutinesGiveTheScalarBits) {
  using P = TypeParam;
  using R = typename P::real;
  namespace scalar = zivirad::detail::scalar;
  uniform u(4321);
  int inverted = 0;
  for (int t = 0; t < 3000; ++t) {
    SCOPED_TRACE(testing::Message() << "case " << t);
    const typename P::mat a = lane_case<P>(u, t), b = lane_case<P>(u, t + 1);
#if ZIVIRAD_HOST_LANES
    ASSERT_TRUE(zivirad::test::same_value(zivirad::detail::lanes::det4(a.dat), scalar::det4(a.dat)));
#endif

    const typename P::mat inv = P::minverse(a);
    R expected[16] = {};
    const bool written = scalar::inverse4(a.dat, expected);
    for (int k = 0; k < 16; ++k)
      ASSERT_TRUE(zivirad::test::same_value(inv.dat[k], expected[k])) << "inverse element " << k;
    inverted += expected[0] != 0;
#if ZIVIRAD_HOST_LANES
    // Each body the host may pick, whichever this CPU runs by default.
    using inverse_body = bool (*)(const R*, R*);
    std::vector<inverse_body> bodies = {zivirad::detail::lanes::inverse4_sse2<R>};
#if ZIVIRAD_HOST_AVX
    if (zivirad::detail::lanes::have_avx()) bodies.push_back(zivirad::detail::lanes::inverse4_avx<R>);
    if (zivirad::detail::lanes::have_avx512()) bodies.push_back(zivirad::detail::lanes::inverse4_avx512);
    // The way to the AVX2 and SSE2 bodies where the CPU lacks AVX-512.
    bodies.push_back([](const R* m, R* r) {
      const auto v = zivirad::detail::lanes::load_mat4(m);
      if constexpr (std::is_same_v<R, float>)
        return zivirad::detail::lanes::inverse4_from_columns(v.v[0], v.v[1], v.v[2], v.v[3], r);
      else
        return zivirad::detail::lanes::inverse4_from_columns(v.v[0], v.v[1], v.v[2], v.v[3], v.v[4], v.v[5], v.v[6],
                                                             v.v[7], r);
    });
#endif
    for (std::size_t b = 0; b < bodies.size(); ++b) {
      R got[16] = {};
      ASSERT_EQ(bodies[b](a.dat, got), written) << "inverse body " << b;
      for (int k = 0; k < 16; ++k)
        ASSERT_TRUE(zivirad::test::same_value(got[k], expected[k])) << "inverse body " << b << " element " << k;
    }
#endif

    const typename P::mat ab = a * b;
    scalar::mat4_product(a.dat, b.dat, expected);
    for (int k = 0; k < 16; ++k)
      ASSERT_TRUE(zivirad::test::same_value(ab.dat[k], expected[k])) << "product element " << k;
#if ZIVIRAD_HOST_LANES
    using product_body = void (*)(const R*, const R*, R*);
    std::vector<product_body> products = {zivirad::detail::lanes::mat4_product_sse2<R>};
#if ZIVIRAD_HOST_AVX
    if (zivirad::detail::lanes::have_avx512()) products.push_back(zivirad::detail::lanes::mat4_product_avx512<R>);
#endif
    for (std::size_t p = 0; p < products.size(); ++p) {
      R got[16];
      products[p](a.dat, b.dat, got);
      for (int k = 0; k < 16; ++k)
        ASSERT_TRUE(zivirad::test::same_value(got[k], expected[k])) << "product body " << p << " element " << k;
    }
#endif

    const typename P::vec v(b.dat[0], b.dat[5], b.dat[10], b.dat[15]);
    const typename P::vec av = a * v;
    const R w[4] = {v.x, v.y, v.z, v.w};
    scalar::mat4_times(a.dat, w, expected);
    const R got[4] = {av.x, av.y, av.z, av.w};
    for (int k = 0; k < 4; ++k)
      ASSERT_TRUE(zivirad::test::same_value(got[k], expected[k])) << "matrix-vector element " << k;
  }
  EXPECT_GT(inverted, 1000);  // the inverse's arithmetic ran, not only its singular path
}

// Threads inverting at once each get the scalar bits: whatever a body keeps
// between its stores and loads is its thread's own.
TYPED_TEST_P(Vect4, InverseOnSeveralThreadsGivesTheScalarBits) {
  using P = TypeParam;
  using R = typename P::real;
  constexpr int threads = 4;
  int wrong[threads] = {};
  std::vector<std::thread> pool;
  for (int h = 0; h < threads; ++h)
    pool.emplace_back([h, &wrong] {
      uniform u(100 + h);
      for (int t = 0; t < 20000; ++t) {
        const typename P::mat a = lane_case<P>(u, t);
        const typename P::mat inv = P::minverse(a);
        R expected[16] = {};
        zivirad::detail::scalar::inverse4(a.dat, expected);
        for (int k = 0; k < 16; ++k) wrong[h] += !zivirad::test::same_value(inv.dat[k], expected[k]);
      }
    });
  for (std::thread& t : pool) t.join();
  for (int h = 0; h < threads; ++h) EXPECT_EQ(wrong[h], 0) << "thread " << h;
}

template <class P>
ZIVIRAD_KERNEL void run_ops_kf(const io_case<P>* cases, results<P>* out, int n) {
  const int i = static_cast<int>(threadIdx.x);
  if (i < n) run_ops<P>(cases[i], &out[i]);
}

TYPED_TEST_P(Vect4, DeviceMatchesHost) {
  using P = TypeParam;
  uniform u(99);
  const double ones[4][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  typename P::mat with_nan = diag<P>(1, 2, 3, 4);
  with_nan(0, 3) = static_cast<typename P::real>(dnan);
  std::vector<io_case<P>> cases = {
      {vec<P>(1, 2, 2, 4), vec<P>(0, 0, 0, 2), well_conditioned<P>(u), well_conditioned<P>(u), 2},
      {vec<P>(dnan, 0, 0, 0), vec<P>(0, 0, 0, 0), from_rows<P>(ones), with_nan, 0},
      {vec<P>(0, 0, 3, 4), vec<P>(-1, 2, -3, 4), diag<P>(1e-7, 1e-7, 1, 1), diag<P>(1e-8, 1e-8, 1, 1), -0.0},
      {vec<P>(0.1, -0.2, 0.3, dinf), vec<P>(1, 1, 1, 1), wide_range<P>(u), well_conditioned<P>(u), 0.5},
  };
  zivirad::test::device_array<io_case<P>> dcases(cases);
  zivirad::test::device_array<results<P>> dout(cases.size());
  zivirad::launch_kernel(run_ops_kf<P>, 1, static_cast<int>(cases.size()), dcases.get(), dout.get(),
                         static_cast<int>(cases.size()));
  ASSERT_TRUE(zivirad::test::kernel_succeeded());
  const std::vector<results<P>> device = dout.to_host();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    results<P> host;
    run_ops<P>(cases[i], &host);
    ASSERT_LE(host.n, n_results);
    ASSERT_EQ(device[i].n, host.n);
    EXPECT_TRUE(zivirad::test::device_elements_match(device[i].r, host.r, static_cast<std::size_t>(host.n)));
  }
  // Spot checks that the kernel ran the operations it claims to.
  EXPECT_EQ(device[0].r[20], 4);  // a[3]
  EXPECT_EQ(device[0].r[21], 1);  // a[4]
  EXPECT_EQ(device[0].r[24], 5);  // norm
}

REGISTER_TYPED_TEST_SUITE_P(Vect4, IndexOutsideZeroToThreeIsX, VectorArithmeticIsComponentWise,
                            LengthNormalisationAndProjection, UnaryMinusFlipsEverySign, MatrixElementsAreColumnMajor,
                            MatrixArithmeticAndProducts, DeterminantCases, DeterminantFollowsTheExpansionOrder,
                            InverseCases, InverseOfTheFixtureBitForBit, InverseMatchesAdjugateByMinors,
                            LaneRoutinesGiveTheScalarBits, InverseOnSeveralThreadsGivesTheScalarBits,
                            DeviceMatchesHost);

}  // namespace vect4_tests
