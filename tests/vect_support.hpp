// Element-wise comparison of small vectors and matrices for the vector tests.
#pragma once

#include "bits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <random>
#include <type_traits>
#include <utility>

namespace zivirad::test {

// got[k] against the expected values, converted to T: the sign of zero must
// match, any NaN matches any NaN.
template <class T>
testing::AssertionResult same_elements(const T* got, std::initializer_list<double> expected) {
  std::size_t k = 0;
  for (double e : expected) {
    testing::AssertionResult r = same_value(got[k], static_cast<T>(e));
    if (!r) return r << " at element " << k;
    ++k;
  }
  return testing::AssertionSuccess();
}

// Every element of got against the same-sized host result, as device_matches does.
template <class T>
testing::AssertionResult device_elements_match(const T* device, const T* host, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    testing::AssertionResult r = device_matches(device[k], host[k]);
    if (!r) return r << " at element " << k;
  }
  return testing::AssertionSuccess();
}

// Whether Op<Args...> is a well-formed expression, for checking what a type
// deliberately lacks.
template <class, template <class...> class Op, class... Args>
struct detect : std::false_type {};
template <template <class...> class Op, class... Args>
struct detect<std::void_t<Op<Args...>>, Op, Args...> : std::true_type {};
template <template <class...> class Op, class... Args>
constexpr bool well_formed = detect<void, Op, Args...>::value;

template <class T>
using add_assign = decltype(std::declval<T&>() += std::declval<T>());
template <class T>
using sub_assign = decltype(std::declval<T&>() -= std::declval<T>());
template <class T, class S>
using mul_assign = decltype(std::declval<T&>() *= std::declval<S>());
template <class T, class S>
using div_assign = decltype(std::declval<T&>() /= std::declval<S>());
template <class T, class S>
using scalar_on_left = decltype(std::declval<S>() * std::declval<T>());

// No compound assignment and no scalar-on-the-left product for a vector or
// matrix type T with scalar S.
template <class T, class S>
constexpr bool plain_value_operators =
    !well_formed<add_assign, T> && !well_formed<sub_assign, T> && !well_formed<mul_assign, T, S> &&
    !well_formed<div_assign, T, S> && !well_formed<scalar_on_left, T, S>;

// A fixed sequence of values in [-1, 1), the same on every platform.
class uniform {
 public:
  explicit uniform(unsigned seed) : gen_(seed) {}
  double operator()() { return static_cast<double>(gen_()) / 2147483648.0 - 1.0; }

 private:
  std::mt19937 gen_;
};

// Turns the n x n column-major matrix m, filled with ordinary values, into
// case t of the inputs that compare the host's lane routines with the scalar
// ones: rows and columns scaled apart by up to 2^reach (products that
// overflow, underflow to denormals or to zero) in two cases of three; in one
// of three also one to three elements replaced by zeros, infinities, NaNs,
// denormals or extremes; every seventh case mostly signed zeros and ones.
template <int n, class R>
void harden_lane_case(R* m, uniform& u, int t, int reach) {
  using lim = std::numeric_limits<R>;
  if (t % 3 >= 1) {
    int row[n], col[n];
    for (int i = 0; i < n; ++i) {
      row[i] = static_cast<int>(u() * reach);
      col[i] = static_cast<int>(u() * reach);
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) m[i + n * j] = std::ldexp(m[i + n * j], row[i] + col[j]);
  }
  if (t % 7 == 6) {  // mostly signed zeros: sums of zeros only, and their sign
    for (int k = 0; k < n * n; ++k) {
      const double v = u();
      m[k] = v < -0.5 ? R(1) : v < 0 ? -R(0) : v < 0.5 ? R(0) : R(-1);
      if (u() < 0.5) m[k] = std::copysign(R(0), m[k]);
    }
    return;
  }
  if (t % 3 == 2) {
    const R edges[] = {R(0),
                       -R(0),
                       lim::infinity(),
                       -lim::infinity(),
                       lim::quiet_NaN(),
                       -lim::quiet_NaN(),
                       lim::denorm_min(),
                       -lim::denorm_min(),
                       lim::min(),
                       lim::max(),
                       R(1),
                       R(-1)};
    const int count = 1 + static_cast<int>((u() + 1) * 1.5);
    for (int e = 0; e < count; ++e) {
      const int k = static_cast<int>((u() + 1) * (n * n / 2)) % (n * n);
      m[k] = edges[static_cast<int>((u() + 1) * 6) % 12];
    }
  }
}

}  // namespace zivirad::test
