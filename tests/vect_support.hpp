// Element-wise comparison of small vectors and matrices for the vector tests.
#pragma once

#include "bits.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>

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

}  // namespace zivirad::test
