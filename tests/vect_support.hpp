// Element-wise comparison of small vectors and matrices for the vector tests.
#pragma once

#include "bits.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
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

}  // namespace zivirad::test
