// Bit-exact comparison of floating-point values for tests.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace zivirad::test {

inline std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline std::uint32_t bits_of(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline double double_from_bits(std::uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

inline float float_from_bits(std::uint32_t b) {
  float x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

inline std::string describe(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g (0x%016" PRIX64 ")", x, bits_of(x));
  return buf;
}

inline std::string describe(float x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g (0x%08" PRIX32 ")", static_cast<double>(x), bits_of(x));
  return buf;
}

// Same bit pattern: +0 differs from -0, and NaNs must share their payload.
template <class T>
testing::AssertionResult same_bits(T actual, T expected) {
  if (bits_of(actual) == bits_of(expected)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "got " << describe(actual) << ", expected " << describe(expected);
}

// Same value and sign of zero; any NaN matches any NaN.
template <class T>
testing::AssertionResult same_value(T actual, T expected) {
  if (std::isnan(actual) && std::isnan(expected)) return testing::AssertionSuccess();
  return same_bits(actual, expected);
}

}  // namespace zivirad::test

#include "zivirad/config.hpp"

namespace zivirad::test {

// A device result against the host's: exact on the host backend; on a GPU,
// where products and sums fuse, within a few units in the last place.
template <class T>
testing::AssertionResult device_matches(T device, T host) {
#if ZIVIRAD_BACKEND_CUDA
  if (std::isnan(device) && std::isnan(host)) return testing::AssertionSuccess();
  if (device == host) return testing::AssertionSuccess();
  const T scale = std::fabs(host) > T(1) ? std::fabs(host) : T(1);
  if (std::fabs(device - host) <= 4 * std::numeric_limits<T>::epsilon() * scale) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "device " << describe(device) << ", host " << describe(host);
#else   // !ZIVIRAD_BACKEND_CUDA
  return same_value(device, host);
#endif  // ZIVIRAD_BACKEND_CUDA
}

}  // namespace zivirad::test
