// The namespace constants: exact bits on the host and in device code.
#include "zivirad/zivirad.hpp"

#include "bits.hpp"
#include "device.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <string>

namespace {

using zivirad::test::bits_of;
using zivirad::test::device_array;

struct constant_values {
  int defnblocks, defnthreads, defcputhreads;
  double nan, inf, pi;
  float fnan, finf, pif;
};

ZIVIRAD_HD constant_values read_constants() {
  return {zivirad::davad_defnblocks,
          zivirad::davad_defnthreads,
          zivirad::davad_defcputhreads,
          zivirad::nan,
          zivirad::inf,
          zivirad::pi,
          zivirad::fnan,
          zivirad::finf,
          zivirad::pif};
}

ZIVIRAD_KERNEL void read_constants_kf(constant_values* out) { *out = read_constants(); }

void expect_documented(const constant_values& c) {
  EXPECT_EQ(c.defnblocks, 256);
  EXPECT_EQ(c.defnthreads, 512);
  EXPECT_EQ(c.defcputhreads, 8);
  EXPECT_EQ(bits_of(c.nan), 0x7FF8000000000000u);
  EXPECT_EQ(bits_of(c.inf), 0x7FF0000000000000u);
  EXPECT_EQ(bits_of(c.pi), 0x400921FB54442D19u);
  EXPECT_EQ(bits_of(c.fnan), 0x7FC00000u);
  EXPECT_EQ(bits_of(c.finf), 0x7F800000u);
  EXPECT_EQ(bits_of(c.pif), 0x40490FDBu);
}

TEST(Constants, HostBitPatterns) { expect_documented(read_constants()); }

TEST(Constants, DeviceCopiesEqualHostCopies) {
  device_array<constant_values> out(1);
  zivirad::launch_kernel(read_constants_kf, 1, 1, out.get());
  ASSERT_TRUE(zivirad::test::kernel_succeeded());
  expect_documented(out.to_host()[0]);
}

TEST(Constants, PiIsOneUlpAboveTheNearestDouble) {
  char text[32];
  std::snprintf(text, sizeof text, "%1.16f", zivirad::pi);
  EXPECT_STREQ(text, "3.1415926535897936");
  EXPECT_EQ(bits_of(zivirad::pi) - bits_of(3.141592653589793), 1u);
  EXPECT_EQ(zivirad::pif, 3.14159265358979f);
}

TEST(Constants, SpecialValuesCompareAsIeee) {
  EXPECT_FALSE(zivirad::nan == zivirad::nan);
  EXPECT_FALSE(zivirad::fnan == zivirad::fnan);
  EXPECT_GT(zivirad::inf, DBL_MAX);
  EXPECT_GT(zivirad::finf, FLT_MAX);
  EXPECT_LT(-zivirad::inf, -DBL_MAX);
}

}  // namespace
