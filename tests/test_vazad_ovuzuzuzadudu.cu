// cuda_errortrap: silent without an error, one line and 1 with one, then clear.
#include "zivirad/zivirad.hpp"

#include "capture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using zivirad::test::capture_stdout;

ZIVIRAD_KERNEL void noop_kf(int) {}

int trap(const char* msg, std::string* out) {
  int rc = -1;
  *out = capture_stdout([&] { rc = zivirad::cuda_errortrap(msg); });
  return rc;
}

TEST(CudaErrortrap, SilentWithoutPendingError) {
  cudaGetLastError();
  std::string out;
  EXPECT_EQ(trap("dbg1", &out), 0);
  EXPECT_EQ(out, "");
}

TEST(CudaErrortrap, ReportsOnceThenClears) {
  int not_device_memory = 0;
  ASSERT_EQ(cudaFree(&not_device_memory), cudaErrorInvalidValue);
  std::string out;
  EXPECT_EQ(trap("dbg1", &out), 1);
  EXPECT_EQ(out, std::string("dbg1 :") + cudaGetErrorString(cudaErrorInvalidValue) + "\n");
  EXPECT_EQ(trap("dbg1", &out), 0);
  EXPECT_EQ(out, "");
}

TEST(CudaErrortrap, ReportsAFailedLaunch) {
  zivirad::launch_kernel(noop_kf, 0, 1, 7);
  std::string out;
  EXPECT_EQ(trap("launch", &out), 1);
  EXPECT_EQ(out, std::string("launch :") + cudaGetErrorString(cudaErrorInvalidConfiguration) + "\n");
}

}  // namespace
