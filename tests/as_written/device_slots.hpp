// A fixture of int slots in device memory, zeroed for each test, that
// kernels write and a test reads back.
#pragma once

#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <vector>

class device_slots : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cudaMalloc(&out, slots * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemset(out, 0, slots * sizeof(int)), cudaSuccess);
  }
  void TearDown() override { cudaFree(out); }
  std::vector<int> result() {
    std::vector<int> host(slots);
    EXPECT_EQ(cudaMemcpy(host.data(), out, slots * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
  }
  static constexpr int slots = 32;
  int* out = nullptr;
};
