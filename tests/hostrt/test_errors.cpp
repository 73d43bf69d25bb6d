// hostrt: error codes, their texts and the last error.
#include "support.hpp"

namespace {

using namespace hostrt_test;

TEST(HostrtErrors, CodesAndTextsAreTheRuntimes) {
  struct row {
    cudaError_t code;
    int value;
    const char* text;
  };
  for (const row& r : {row{cudaSuccess, 0, "no error"}, row{cudaErrorInvalidValue, 1, "invalid argument"},
                       row{cudaErrorMemoryAllocation, 2, "out of memory"},
                       row{cudaErrorInvalidConfiguration, 9, "invalid configuration argument"},
                       row{cudaErrorInvalidSymbol, 13, "invalid device symbol"},
                       row{cudaErrorInvalidMemcpyDirection, 21, "invalid copy direction for memcpy"},
                       row{cudaErrorInvalidDevice, 101, "invalid device ordinal"},
                       row{cudaErrorIllegalAddress, 700, "an illegal memory access was encountered"},
                       row{cudaErrorAssert, 710, "device-side assert triggered"},
                       row{cudaErrorLaunchFailure, 719, "unspecified launch failure"}}) {
    EXPECT_EQ(static_cast<int>(r.code), r.value);
    EXPECT_STREQ(cudaGetErrorString(r.code), r.text);
  }
  EXPECT_STREQ(cudaGetErrorString(static_cast<cudaError_t>(12345)), "unrecognized error code");
  EXPECT_STREQ(cudaGetErrorName(cudaErrorInvalidValue), "cudaErrorInvalidValue");
  EXPECT_STREQ(cudaGetErrorName(static_cast<cudaError_t>(12345)), "unrecognized error code");
}

TEST(HostrtErrors, LastErrorIsPerThreadAndClearedByGet) {
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaSetDevice(7), cudaErrorInvalidDevice);
  // Starts as an error, so the check below passes only if the other thread really read cudaSuccess
  // from its own state.
  cudaError_t other_thread = cudaErrorLaunchFailure;
  std::thread([&] { other_thread = cudaGetLastError(); }).join();
  EXPECT_EQ(other_thread, cudaSuccess);
  // The order matters: the peek leaves the error pending, the first get returns and clears it, and
  // the second get finds nothing.
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// A success does not reset the last error: the failed cudaSetDevice is still reported after a
// cudaMalloc that worked.
TEST(HostrtErrors, ASuccessfulCallKeepsThePendingError) {
  EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
  void* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 8), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
  cudaFree(p);
}

}  // namespace
